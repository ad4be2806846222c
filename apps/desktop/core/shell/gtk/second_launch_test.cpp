// The companion itself, started twice: the second launch hands its
// arguments to the first and exits; the first stops cleanly on SIGTERM.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_names.hpp"

namespace {

using namespace std::chrono_literals;
namespace process = platform::process;

// Everything the child writes, read while it runs so it never blocks.
class Output {
 public:
  void drain(process::Child& child, std::chrono::milliseconds wait) {
    pollfd entry{child.stderr_pipe().get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(wait.count())) <= 0) return;
    char buffer[4096];
    const ssize_t n = ::read(entry.fd, buffer, sizeof buffer);
    if (n > 0) text_.append(buffer, static_cast<std::size_t>(n));
  }
  bool wait_for(process::Child& child, std::string_view needle, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text_.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      drain(child, 50ms);
    }
    return true;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The limit on waits for what the program does: generous, as a loaded machine
// may take many times as long to start a web view.
constexpr std::chrono::seconds PATIENCE{60};

std::optional<process::ExitStatus> ends_within(process::Child& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    if (status && *status) return **status;
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

// This process's environment with a home of its own: data, settings, the
// login entry and the instance lock all stay inside it.
std::vector<std::string> isolated_environment(const std::filesystem::path& home) {
  std::filesystem::create_directories(home / "run");
  std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.starts_with("HOME=") || text.starts_with("XDG_")) continue;
    env.emplace_back(text);
  }
  env.push_back("HOME=" + home.string());
  env.push_back("XDG_RUNTIME_DIR=" + (home / "run").string());
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  return env;
}

TEST(SecondLaunch, HandsItsArgumentsToTheFirstAndExits) {
  morvel::test_support::TempDir home;
  const auto env = isolated_environment(home.path());

  auto first = process::spawn(process::Command{MORVEL_EXECUTABLE, {"--autostart"}, env, process::Stdio::Null,
                                               process::Stdio::Null, process::Stdio::Pipe});
  ASSERT_TRUE(first) << first.error().text;
  Output first_log;
  ASSERT_TRUE(first_log.wait_for(*first, "morvel companion started autostart=yes", PATIENCE)) << first_log.text();
  // Started at login, the window stays hidden: nothing of it is drawn.
  EXPECT_FALSE(first_log.wait_for(*first, "first paint", 3s)) << first_log.text();

  auto second = process::spawn(process::Command{MORVEL_EXECUTABLE, {"--from-test", "two words"}, env,
                                                process::Stdio::Null, process::Stdio::Null, process::Stdio::Pipe});
  ASSERT_TRUE(second) << second.error().text;
  Output second_log;
  const auto second_status = ends_within(*second, PATIENCE);
  second_log.drain(*second, 0ms);
  ASSERT_TRUE(second_status) << "the second launch did not exit";
  EXPECT_TRUE(second_status->success()) << second_log.text();
  EXPECT_THAT(second_log.text(), testing::HasSubstr("the companion is running already"));
  EXPECT_THAT(second_log.text(), testing::Not(testing::HasSubstr("morvel companion started")));

  ASSERT_TRUE(first_log.wait_for(*first, "another launch handed over", PATIENCE)) << first_log.text();
  EXPECT_THAT(first_log.text(), testing::HasSubstr("--from-test two words"));
  // The second launch brought the first one's window up.
  EXPECT_TRUE(first_log.wait_for(*first, "first paint window=main", PATIENCE)) << first_log.text();

  ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
  const auto first_status = ends_within(*first, PATIENCE);
  first_log.drain(*first, 100ms);
  ASSERT_TRUE(first_status) << "the first launch did not stop on SIGTERM";
  EXPECT_TRUE(first_status->success()) << first_log.text();
  ASSERT_TRUE(first_log.wait_for(*first, "morvel companion stopped", PATIENCE)) << first_log.text();
  EXPECT_FALSE(std::filesystem::exists(home.path() / "run" / "id.harvelt.morvel" / "instance.sock"));
}

TEST(SecondLaunch, CtrlCStopsTheCompanionCleanly) {
  morvel::test_support::TempDir home;
  auto running = process::spawn(process::Command{MORVEL_EXECUTABLE, {}, isolated_environment(home.path()),
                                                 process::Stdio::Null, process::Stdio::Null, process::Stdio::Pipe});
  ASSERT_TRUE(running) << running.error().text;
  Output log;
  ASSERT_TRUE(log.wait_for(*running, "first paint window=main", PATIENCE)) << log.text();
  // Updates are unsupported in this build: no updater thread runs.
  const auto threads = morvel::test_support::thread_names(std::to_string(running->pid()));
  EXPECT_TRUE(threads.contains("morvel-device"));
  EXPECT_FALSE(threads.contains("morvel-updater"));
  ASSERT_EQ(::kill(running->pid(), SIGINT), 0);
  const auto status = ends_within(*running, PATIENCE);
  ASSERT_TRUE(status) << "the companion did not stop on SIGINT";
  EXPECT_TRUE(status->success()) << log.text();
  EXPECT_TRUE(log.wait_for(*running, "morvel companion stopped", PATIENCE)) << log.text();
}

// The isolated environment without a runtime directory, the temporary
// directory being `tmpdir`: the instance folder goes there.
std::vector<std::string> without_runtime_directory(const std::filesystem::path& home, const std::string& tmpdir) {
  std::vector<std::string> env;
  for (auto& entry : isolated_environment(home)) {
    const bool dropped = entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("TMPDIR=") ||
                         entry.starts_with("TMP=") || entry.starts_with("TEMP=") || entry.starts_with("TEMPDIR=");
    if (!dropped) env.push_back(std::move(entry));
  }
  env.push_back("TMPDIR=" + tmpdir);
  return env;
}

// A launch that is expected to refuse to start: how it ended (none when it
// still ran after a minute) and what it wrote.
struct Refusal {
  std::optional<process::ExitStatus> status;
  std::string log;
};

Refusal launch_expecting_refusal(const std::vector<std::string>& env) {
  auto refused = process::spawn(process::Command{MORVEL_EXECUTABLE, {}, env, process::Stdio::Null,
                                                 process::Stdio::Null, process::Stdio::Pipe});
  if (!refused) return {std::nullopt, refused.error().text};
  Output log;
  const auto status = ends_within(*refused, PATIENCE);
  log.drain(*refused, 100ms);
  return {status, log.text()};
}

TEST(SecondLaunch, DoesNotStartOnAnInstanceFolderPlantedBySomeoneElse) {
  namespace fs = std::filesystem;
  morvel::test_support::TempDir home;
  // No runtime directory: the instance folder has a name anyone can guess in
  // the temporary directory.
  const auto env = without_runtime_directory(home.path(), (home.path() / "tmp").string());
  const fs::path planted = home.path() / "tmp" / fmt::format("id.harvelt.morvel-{}", ::getuid());
  fs::create_directories(planted);
  if (::geteuid() == 0) {
    // Another user's folder, private to them.
    fs::permissions(planted, fs::perms::owner_all);
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
  } else {
    fs::permissions(planted, fs::perms::all);
  }

  const auto refusal = launch_expecting_refusal(env);
  ASSERT_TRUE(refusal.status) << "the companion started on the planted folder";
  EXPECT_FALSE(refusal.status->success());
  EXPECT_THAT(refusal.log, testing::HasSubstr("morvel: the instance folder " + planted.string() + " "));
  EXPECT_THAT(refusal.log, testing::Not(testing::HasSubstr("morvel companion started")));
  EXPECT_TRUE(fs::is_empty(planted));
}

TEST(SecondLaunch, ATemporaryDirectoryThatCannotHoldTheInstanceFolderIsNamedAndRefused) {
  namespace fs = std::filesystem;
  morvel::test_support::TempDir home;
  std::ofstream(home.path() / "a-file") << "not a folder";
  // A relative path to a folder that exists from where the launch starts: it
  // is refused for being relative, not for being absent.
  fs::create_directories(home.path() / "relative");
  const std::string relative = fs::relative(home.path() / "relative", fs::current_path()).string();
  ASSERT_FALSE(relative.starts_with("/"));
  struct Row {
    std::string tmpdir;
    std::string says;
  };
  const Row rows[] = {
      {(home.path() / "missing").string(), "cannot be used: No such file or directory"},
      {relative, "is not an absolute path"},
      {(home.path() / "a-file").string(), "is not a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.tmpdir);
    const auto refusal = launch_expecting_refusal(without_runtime_directory(home.path(), row.tmpdir));
    if (!refusal.status) {
      ADD_FAILURE() << "the companion started";
      continue;
    }
    EXPECT_EQ(refusal.status->kind, process::ExitStatus::Kind::Exited) << refusal.log;
    EXPECT_EQ(refusal.status->value, 1) << refusal.log;
    EXPECT_THAT(refusal.log, testing::HasSubstr(fmt::format("morvel: the temporary folder \"{}\" (from TMPDIR) {}",
                                                            row.tmpdir, row.says)));
    EXPECT_THAT(refusal.log, testing::Not(testing::HasSubstr("morvel companion started")));
  }
  EXPECT_TRUE(fs::is_empty(home.path() / "relative"));
}

}  // namespace
