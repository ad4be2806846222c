// Ending what is left below the program on its way out, seen on real
// processes below this test: one that will not end by itself is killed with
// what it started, one that ends by itself within the grace (once the main
// context has run) is let end, and nothing else is touched: not a process
// outside the tree, not a child that has ended already, which is left for its
// own reaper, and not a child the program was handed as it started, nor what
// that one started, which are neither waited for nor ended. Which processes
// are the program's own is told apart on made-up process lists too: numbers
// given again to other processes, and orphans handed to the program.

#include "shell/gtk/engine_helpers.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  const auto handed = Inherited::note();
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

  const auto result = end_all({.grace = 0ms, .after_kill = PATIENCE}, handed);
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

TEST(EngineHelpers, OneThatEndsByItselfIsLetEndAndWhatTheProgramWasHandedIsNeitherWaitedForNorEnded) {
  // What the program was handed as it started, as a launcher's shell leaves
  // its background job to the program it hands over to; with a process of
  // its own. None of it ends by itself.
  auto launchers_job = start("sleep 600 & echo $!; exec sleep 600");
  const pid_t below_launchers_job = number_from(launchers_job);
  const auto handed = Inherited::note();
  // Ends once its link closes, and only the main context closes it, as the
  // engine does once its web context is gone.
  auto helper = start("read line; exit 3", process::Stdio::Pipe);
  const pid_t helper_pid = helper.pid();
  g_idle_add_once([](gpointer link) { static_cast<process::UniqueFd*>(link)->reset(); }, &helper.stdin_pipe());

  const Limits limits{.grace = PATIENCE, .after_kill = PATIENCE, .run_main_context = true};
  const auto began = std::chrono::steady_clock::now();
  const auto result = end_all(limits, handed);
  const auto took = std::chrono::steady_clock::now() - began;
  ASSERT_TRUE(result) << result.error();
  const auto end = helper.try_wait();
  ASSERT_TRUE(end) << end.error();
  EXPECT_EQ(*end, (process::ExitStatus{process::ExitStatus::Kind::Exited, 3})) << "not let end by itself";
  EXPECT_EQ(result->by_themselves, std::vector<pid_t>{helper_pid});
  EXPECT_TRUE(result->killed.empty()) << fmt::format("killed: {}", fmt::join(result->killed, ","));
  // Its helper ended well within the grace: a grace that ran out waited for
  // what it was not to.
  EXPECT_LT(took, limits.grace) << "the grace waited for what the program was handed";
  EXPECT_TRUE(still_running(launchers_job.pid()) && still_running(below_launchers_job))
      << "what the program was handed was ended";
  // Dropped, the job is killed with its group and reaped.
}

// A made-up process below the program, whose number is 1.
constexpr pid_t PROGRAM = 1;
Process running_below(pid_t pid, pid_t parent, unsigned long long start) {
  return {.pid = pid, .parent = parent, .state = 'S', .start = start};
}

TEST(EngineHelpers, TheProgramsOwnAreWhatItStartedAndWhatThoseStartedWhereverTheyAreFound) {
  // Each row lists the processes as the way out finds them at one look or
  // more, with what the program was handed as it started, and the pids that
  // are the program's own at the last look.
  struct Row {
    std::string_view name;
    std::vector<Identity> handed;
    std::vector<std::vector<Process>> looks;
    std::vector<pid_t> own;
  };
  const Row rows[] = {
      {"its children and theirs, each after its parent, and nothing outside",
       {},
       {{running_below(20, 10, 5), running_below(10, PROGRAM, 4), running_below(30, 99, 4),
         running_below(11, PROGRAM, 4)}},
       {10, 11, 20}},
      {"a child it was handed is left with what that one started, however deep",
       {{10, 3}},
       {{running_below(10, PROGRAM, 3), running_below(20, 10, 5), running_below(30, 20, 6),
         running_below(11, PROGRAM, 4), running_below(21, 11, 7)}},
       {11, 21}},
      {"an ended process and what was below it are skipped",
       {},
       {{{.pid = 10, .parent = PROGRAM, .state = 'Z', .start = 4}, running_below(20, 10, 5),
         running_below(11, PROGRAM, 4)}},
       {11}},
      {"a child with the number a child it was handed had, and another start, is its own",
       {{10, 3}},
       {{running_below(10, PROGRAM, 8)}},
       {10}},
      {"what its handed child started, handed to it as an orphan, is still theirs",
       {{10, 3}},
       {{running_below(10, PROGRAM, 3), running_below(20, 10, 5), running_below(30, 20, 6)},
        {running_below(20, PROGRAM, 5), running_below(30, 20, 6), running_below(11, PROGRAM, 9)}},
       {11}},
      {"a number of theirs that another of its own has since is its own",
       {{10, 3}},
       {{running_below(10, PROGRAM, 3), running_below(20, 10, 5)},
        {running_below(10, PROGRAM, 3), running_below(11, PROGRAM, 9), running_below(20, 11, 12)}},
       {11, 20}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::set<Identity> theirs(row.handed.begin(), row.handed.end());
    std::vector<Process> own;
    for (const auto& look : row.looks) own = own_below(PROGRAM, look, theirs);
    std::vector<pid_t> pids;
    for (const auto& process : own) pids.push_back(process.pid);
    EXPECT_EQ(pids, row.own);
    // Each after its parent.
    for (std::size_t i = 0; i < own.size(); ++i) {
      EXPECT_TRUE(own[i].parent == PROGRAM ||
                  std::ranges::any_of(own.begin(), own.begin() + static_cast<long>(i),
                                      [&](const Process& before) { return before.pid == own[i].parent; }))
          << own[i].pid << " before its parent";
    }
  }
}

TEST(EngineHelpers, NothingIsEndedWhenWhatTheProgramWasHandedIsNotKnown) {
  auto child = start("exec sleep 600");
  const auto result = end_all({.grace = 0ms, .after_kill = PATIENCE}, Inherited({}, false));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the processes the program was handed as it started are not known");
  EXPECT_TRUE(still_running(child.pid()));
}

}  // namespace
}  // namespace shell::gtk::engine_helpers
