#include "shell/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace shell::single_instance {
namespace {

using namespace std::chrono_literals;

// What the first instance was handed, waited for across the listener thread.
class Launches {
 public:
  OnLaunch callback() {
    return [this](Arguments arguments) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(arguments));
      changed_.notify_all();
    };
  }
  std::vector<Arguments> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 5s, [&] { return seen_.size() >= count; });
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Arguments> seen_;
};

bool is_primary(const auto& acquired) {
  return acquired && std::holds_alternative<std::unique_ptr<Primary>>(*acquired);
}

TEST(SingleInstance, ALaterLaunchHandsItsArgumentsToTheFirst) {
  morvel::test_support::TempDir dir;
  Launches launches;
  auto first = acquire(dir.path() / "run", {"morvel"}, launches.callback());
  ASSERT_TRUE(is_primary(first)) << (first ? "" : first.error().message());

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
  EXPECT_EQ(launches.wait_for(handed.size()), handed);
}

TEST(SingleInstance, TheLockIsFreeAgainOnceTheFirstHasGone) {
  morvel::test_support::TempDir dir;
  {
    auto first = acquire(dir.path(), {"morvel"}, nullptr);
    ASSERT_TRUE(is_primary(first));
  }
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
  std::copy(path.begin(), path.end(), address.sun_path);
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
  const auto started = std::chrono::steady_clock::now();
  auto later = acquire(dir.path(), {"morvel"}, nullptr);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().kind(), InstanceError::Kind::HandOver);
  EXPECT_THAT(later.error().message(), testing::StartsWith("the arguments could not be handed to the running instance"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1s);
}

TEST(SingleInstance, AFolderThatCannotBeMadeIsAnError) {
  morvel::test_support::TempDir dir;
  std::ofstream(dir.path() / "file") << "";
  auto acquired = acquire(dir.path() / "file" / "run", {"morvel"}, nullptr);
  ASSERT_FALSE(acquired);
  EXPECT_EQ(acquired.error().kind(), InstanceError::Kind::Directory);
  EXPECT_NE(acquired.error().error_number(), 0);
}

}  // namespace
}  // namespace shell::single_instance
