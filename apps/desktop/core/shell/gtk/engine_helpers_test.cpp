// Ending what is left below the program on its way out, seen on real
// processes below this test: one that will not end by itself is killed with
// what it started, one that ends by itself within the grace (once the main
// context has run) is let end, and nothing else is touched: not a process
// outside the tree, and not a child that has ended already, which is left for
// its own reaper.

#include "shell/gtk/engine_helpers.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/children.hpp"
#include "support/patience.hpp"

namespace shell::gtk::engine_helpers {
namespace {

using namespace std::chrono_literals;
using ::test_support::PATIENCE;
namespace process = platform::process;

// Whether the process has not ended: neither gone nor a zombie.
bool still_running(pid_t pid) { return !::test_support::ends_within(pid, 0ms); }

// A shell command below this process, its standard output piped.
process::Child start(const std::string& script, process::Stdio in = process::Stdio::Null) {
  auto child = process::spawn(process::Command{"/bin/sh", {"-c", script}, std::nullopt, in, process::Stdio::Pipe,
                                               process::Stdio::Null});
  EXPECT_TRUE(child) << child.error().text;
  return std::move(*child);
}

// The first line a child writes: a process number.
pid_t number_from(process::Child& child) {
  std::string text;
  char byte = 0;
  while (::read(child.stdout_pipe().get(), &byte, 1) == 1 && byte != '\n') text += byte;
  return static_cast<pid_t>(std::stoi(text));
}

bool holds(const std::vector<pid_t>& pids, pid_t pid) { return std::ranges::find(pids, pid) != pids.end(); }

TEST(EngineHelpers, OneThatWillNotEndIsKilledWithWhatItStartedAndNothingElseIsTouched) {
  // Deaf to SIGTERM, as a helper that blocks the stop signals is, and with a
  // process of its own below it.
  auto helper = start("trap '' TERM; sleep 600 & echo $!; exec sleep 600");
  const pid_t helper_pid = helper.pid();
  const pid_t below_helper = number_from(helper);
  // Handed to another parent as its starter ends: no longer below this one.
  auto starter = start("sleep 600 & echo $!");
  const pid_t outsider = number_from(starter);
  ASSERT_TRUE(starter.wait());
  // Ended, and not reaped yet: its reaper is someone else's code.
  auto ended = start("exit 7");
  ASSERT_TRUE(::test_support::ends_within(ended.pid(), PATIENCE));
  ASSERT_TRUE(still_running(helper_pid) && still_running(below_helper) && still_running(outsider));

  const auto result = end_all({.grace = 0ms, .after_kill = PATIENCE});
  ASSERT_TRUE(result) << result.error();

  // Ended by the time it returns, not some time later.
  const auto helper_end = helper.try_wait();
  ASSERT_TRUE(helper_end) << helper_end.error();
  EXPECT_EQ(*helper_end, (process::ExitStatus{process::ExitStatus::Kind::Signaled, SIGKILL}));
  EXPECT_FALSE(still_running(below_helper));
  EXPECT_TRUE(holds(result->killed, helper_pid) && holds(result->killed, below_helper))
      << fmt::format("killed: {}", fmt::join(result->killed, ","));
  EXPECT_TRUE(result->by_themselves.empty());

  EXPECT_TRUE(still_running(outsider)) << "a process outside the tree was killed";
  EXPECT_EQ(ended.try_wait().value_or(std::nullopt), (process::ExitStatus{process::ExitStatus::Kind::Exited, 7}))
      << "an ended child was reaped behind its reaper's back";
  (void)::kill(outsider, SIGKILL);
  // Handed here as its parent was killed; reaped, unless it went to another.
  (void)::waitpid(below_helper, nullptr, WNOHANG);
}

TEST(EngineHelpers, OneThatEndsByItselfWithinTheGraceIsLetEndWhileTheMainContextRuns) {
  // Ends once its link closes, and only the main context closes it, as the
  // engine does once its web context is gone.
  auto helper = start("read line; exit 3", process::Stdio::Pipe);
  const pid_t helper_pid = helper.pid();
  g_idle_add_once([](gpointer link) { static_cast<process::UniqueFd*>(link)->reset(); }, &helper.stdin_pipe());

  const auto result = end_all({.grace = PATIENCE, .after_kill = PATIENCE, .run_main_context = true});
  ASSERT_TRUE(result) << result.error();
  const auto end = helper.try_wait();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, (process::ExitStatus{process::ExitStatus::Kind::Exited, 3})) << "not let end by itself";
  EXPECT_EQ(result->by_themselves, std::vector<pid_t>{helper_pid});
  EXPECT_TRUE(result->killed.empty());
}

}  // namespace
}  // namespace shell::gtk::engine_helpers
