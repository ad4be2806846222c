/*
 * These tests run first and later launches inside one process by calling acquire repeatedly on the
 * same temporary folder. That works because an flock belongs to each separate open of the lock
 * file, so a second acquire conflicts with the first just as another process would. Launches
 * collects what the listener thread receives and lets the test thread wait for it. The remaining
 * tests plant stale files, missing sockets or unsuitable folders and check the error that results.
 */
#include "shell/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "shell/private_folder.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

namespace shell::single_instance {
namespace {

using namespace std::chrono_literals;

// What the first instance was handed, waited for across the listener thread.
class Launches {
 public:
  // The callback refers to this object from the listener thread, so a Launches must outlive the
  // Primary using it. The tests declare it first, which destroys it last.
  OnLaunch callback() {
    return [this](Arguments arguments) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(arguments));
      changed_.notify_all();
    };
  }
  // On a timeout it returns whatever has arrived, so a lost launch shows up as a failed comparison
  // and not as a hang.
  std::vector<Arguments> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, test_support::PATIENCE, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Arguments> seen_;
};

// An error is tested for first, since the variant may only be read when acquire succeeded.
bool is_primary(const auto& acquired) {
  return acquired && std::holds_alternative<std::unique_ptr<Primary>>(*acquired);
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
  morvel::test_support::TempDir dir;
  Launches launches;
  auto first = acquire(dir.path() / "run", {"morvel"}, launches.callback());
  ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error().message());

  // The last row covers what a text-based separator would break: a space, a line break, non-ASCII
  // bytes and an empty final argument.
  const std::vector<Arguments> handed{
      {"morvel", "--autostart"},
      {"morvel"},
      {"morvel", "two words", "line\nbreak", "ünïcode", ""},
  };
  for (const auto& arguments : handed) {
    auto later = acquire(dir.path() / "run", arguments, [](Arguments) { ADD_FAILURE() << "not the first"; });
    ASSERT_TRUE(later) << later.error().message();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  }
  // acquire returns once the arguments are received, possibly before the callback has stored them,
  // hence the wait. Each launch finishes before the next starts, so the order is fixed.
  EXPECT_EQ(launches.wait_for(handed.size()), handed);
}

TEST(SingleInstance, TheLockIsFreeAgainOnceTheFirstHasGone) {
  morvel::test_support::TempDir dir;
  {
    auto first = acquire(dir.path(), {"morvel"}, nullptr);
    ASSERT_TRUE(is_primary(first));
  }
  // The socket file is removed by the destructor; the second acquire then shows that the lock was
  // released with it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "instance.sock"));
  auto again = acquire(dir.path(), {"morvel"}, nullptr);
  EXPECT_TRUE(is_primary(again));
}

TEST(SingleInstance, ASocketLeftByAnInstanceThatDiedIsReplaced) {
  morvel::test_support::TempDir dir;
  // A bound socket nobody listens on, and a lock file nobody holds.
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "instance.sock").string();
  // The path is copied without its terminator; the zero-initialised address supplies it.
  std::copy(path.begin(), path.end(), address.sun_path);
  // Binding creates the socket file, and closing the descriptor does not remove it, just as after
  // a crash. Without the unlink in acquire, the new bind would fail because the name is taken.
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(stale);
  std::ofstream(dir.path() / "instance.lock") << "";

  Launches launches;
  auto first = acquire(dir.path(), {"morvel"}, launches.callback());
  ASSERT_TRUE(is_primary(first));
  auto later = acquire(dir.path(), {"morvel", "again"}, nullptr);
  ASSERT_TRUE(later);
  EXPECT_EQ(launches.wait_for(1).at(0), (Arguments{"morvel", "again"}));
}

TEST(SingleInstance, AHolderThatDoesNotListenFailsTheHandOver) {
  morvel::test_support::TempDir dir;
  auto first = acquire(dir.path(), {"morvel"}, nullptr);
  ASSERT_TRUE(is_primary(first));
  // The socket disappears while the lock stays held.
  ::unlink((dir.path() / "instance.sock").c_str());
  // Each connect fails while the socket file is missing, so hand_over keeps trying for its 2 s.
  // The check for at least 1 s proves that it retried, with room for timing differences.
  const auto started = std::chrono::steady_clock::now();
  auto later = acquire(dir.path(), {"morvel"}, nullptr);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), InstanceError::Kind::HandOver);
  EXPECT_THAT(later.error().message(), testing::StartsWith("the arguments could not be handed to the running instance"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

// What may lie at the folder's name before the program starts, put there by
// someone else or left in the shared temporary directory.
struct Planted {
  std::string what;
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& elsewhere)> plant;
  private_folder::FolderError::Kind kind;
  std::string says;
};

TEST(SingleInstance, AFolderThatIsNotThisUsersPrivateFolderIsRefusedAndLeftAlone) {
  namespace fs = std::filesystem;
  std::vector<Planted> planted{
      {"a folder others may enter", [](const fs::path& at, const fs::path&) { fs::create_directory(at); fs::permissions(at, fs::perms(0755)); },
       private_folder::FolderError::Kind::OpenToOthers, "is open to other users (permissions 0755, 0700 wanted)"},
      {"a folder open to all", [](const fs::path& at, const fs::path&) { fs::create_directory(at); fs::permissions(at, fs::perms(01777)); },
       private_folder::FolderError::Kind::OpenToOthers, "(permissions 1777, 0700 wanted)"},
      {"a link to a private folder elsewhere", [](const fs::path& at, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, at); },
       private_folder::FolderError::Kind::SymbolicLink, "is a symbolic link"},
      {"a file", [](const fs::path& at, const fs::path&) { std::ofstream(at) << "planted"; },
       private_folder::FolderError::Kind::NotAFolder, "is not a folder"},
  };
  // Only root can give a folder away; as another user this case cannot be made.
  if (::geteuid() == 0) {
    // The permissions are the wanted 0700, so the owner is the only thing left to refuse. A failed
    // ASSERT_EQ here leaves just the lambda, not the test.
    planted.push_back({"another user's private folder", [](const fs::path& at, const fs::path&) {
                         fs::create_directory(at);
                         fs::permissions(at, fs::perms(0700));
                         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
                       },
                       private_folder::FolderError::Kind::OtherOwner, "belongs to another user (user id 65534)"});
  }
  for (const auto& row : planted) {
    SCOPED_TRACE(row.what);
    // Each row gets a new directory, so an obstacle from one row cannot affect the next.
    morvel::test_support::TempDir dir;
    const fs::path at = dir.path() / "id.harvelt.morvel-0";
    const fs::path elsewhere = dir.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::permissions(elsewhere, fs::perms(0700));
    row.plant(at, elsewhere);

    auto acquired = acquire(at, {"morvel", "--secret"}, nullptr);
    ASSERT_FALSE(acquired);
    EXPECT_EQ(acquired.error().kind(), InstanceError::Kind::Directory);
    EXPECT_THAT(acquired.error().message(), testing::StartsWith("the instance folder " + at.string() + " "));
    EXPECT_THAT(acquired.error().message(), testing::HasSubstr(row.says));
    // Nothing was made there or where a link points.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // symlink_status does not follow links, so the planted link and the planted file skip this
    // check; the link's target is covered by the check on `elsewhere`.
    if (fs::is_directory(fs::symlink_status(at))) {
      EXPECT_TRUE(fs::is_empty(at));
    }
    // acquire reports each of these cases as Directory, so the precise kind is read by asking
    // private_folder directly. It also shows that the refused acquire did not repair the folder.
    const auto checked = private_folder::ensure(at);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind(), row.kind);
  }
}

TEST(SingleInstance, TheFolderIsMadePrivateWhateverTheCreationMask) {
  // The mask 0277 is the hard case: it takes the owner's write bit away, so a plain mkdir with
  // 0700 would give 0500.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    morvel::test_support::TempDir dir;
    // The mask belongs to the whole process, so it is put back straight after acquire, before an
    // assertion can leave the test.
    const mode_t before = ::umask(mask);
    auto first = acquire(dir.path() / "run", {"morvel"}, nullptr);
    ::umask(before);
    ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error().message());
    EXPECT_EQ(std::filesystem::status(dir.path() / "run").permissions(), std::filesystem::perms::owner_all);
  }
}

TEST(SingleInstance, AFolderThatCannotBeMadeIsAnError) {
  morvel::test_support::TempDir dir;
  // A regular file as the parent makes creation fail for root as well, which a folder without
  // write permission would not.
  std::ofstream(dir.path() / "file") << "";
  auto acquired = acquire(dir.path() / "file" / "run", {"morvel"}, nullptr);
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error().kind(), InstanceError::Kind::Directory);
  EXPECT_NE(acquired.error().error_number(), 0);
  EXPECT_THAT(acquired.error().message(),
              testing::StartsWith("the instance folder " + (dir.path() / "file" / "run").string() + " cannot be made: "));
}

}  // namespace
}  // namespace shell::single_instance
