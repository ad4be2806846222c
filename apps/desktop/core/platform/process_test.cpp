#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/children.hpp"
#include "support/still_until_clock.hpp"

namespace platform::process {
namespace {

using namespace std::chrono_literals;
using Ending = RunResult::Ending;

Command shell(std::string script, Stdio out = Stdio::Null, Stdio err = Stdio::Null) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", std::move(script)};
  c.stdout_mode = out;
  c.stderr_mode = err;
  return c;
}

// The children here that run on sleep this long unless stopped: a call that
// returns sooner stopped them.
constexpr auto ITS_OWN_END = 30s;

// The limit on waits for what a child does: generous, as a loaded machine
// may start a shell slowly.
constexpr auto CHILD_PATIENCE = 20s;

pid_t read_pid(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + CHILD_PATIENCE;
  do {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return 0;
}

// Whether a script has got as far as making the file.
bool appears(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + CHILD_PATIENCE;
  while (!std::filesystem::exists(file)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A time limit that runs out only once the child has got as far as making
// the file.
test_support::StillUntilClock still_until_made(const std::filesystem::path& file) {
  return test_support::StillUntilClock([file] { return std::filesystem::exists(file); });
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("morvel-process-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }

  // Whatever a test started has been reaped by the time it ends.
  void TearDown() override {
    EXPECT_TRUE(test_support::no_child_left()) << "a child was left unreaped";
    std::filesystem::remove_all(dir_);
  }

  std::filesystem::path dir_;
};

TEST_F(ProcessTest, EndingsOfTheChildAreReportedWithTheirCode) {
  struct Case {
    const char* script;
    Ending ending;
    int code;
  };
  const Case cases[] = {
      {"exit 0", Ending::Exited, 0},
      {"exit 3", Ending::Exited, 3},
      {"exit 255", Ending::Exited, 255},
      {"kill -TERM $$", Ending::Signaled, SIGTERM},
      {"kill -KILL $$", Ending::Signaled, SIGKILL},
      {"kill -USR1 $$", Ending::Signaled, SIGUSR1},
  };
  for (const Case& c : cases) {
    auto result = run(shell(c.script));
    ASSERT_TRUE(result) << c.script;
    EXPECT_EQ(result->ending, c.ending) << c.script;
    EXPECT_EQ(result->code, c.code) << c.script;
    EXPECT_EQ(result->success(), c.ending == Ending::Exited && c.code == 0) << c.script;
  }
}

TEST_F(ProcessTest, ArgumentsAndEnvironmentReachTheChildExactly) {
  Command c;
  c.program = "/bin/sh";
  c.args = {"-c", "printf '%s|' \"$#\" \"$@\"; printf '%s|%s' \"$ALPHA\" \"${HOME-unset}\"", "name", "two words", "",
            "--flag=*"};
  c.env = std::vector<std::string>{"ALPHA=one=two", "PATH=/usr/bin:/bin"};
  c.stdout_mode = Stdio::Pipe;
  auto result = run(c);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "3|two words||--flag=*|one=two|unset");
}

TEST_F(ProcessTest, WithoutAnEnvironmentTheChildInheritsOurs) {
  ::setenv("MORVEL_PROCESS_TEST_VALUE", "inherited", 1);
  auto result = run(shell("printf %s \"$MORVEL_PROCESS_TEST_VALUE\"", Stdio::Pipe));
  ::unsetenv("MORVEL_PROCESS_TEST_VALUE");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "inherited");
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAnErrorWithItsReason) {
  Command missing;
  missing.program = (dir_ / "no-such-tool").string();
  auto r1 = run(missing);
  ASSERT_FALSE(r1);
  EXPECT_EQ(r1.error().code, ENOENT);
  EXPECT_EQ(r1.error().text, "could not start " + missing.program + ": No such file or directory");

  Command directory;
  directory.program = dir_.string();
  auto r2 = run(directory);
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().code, EACCES);
}

TEST_F(ProcessTest, OutputLargerThanAPipeIsReadWhileTheChildRuns) {
  // Standard error first: a parent that read only standard output, or only
  // after the exit, would leave the child blocked and report a time-out.
  auto result = run(shell("seq 1 200000 >&2; seq 1 200000", Stdio::Pipe, Stdio::Pipe),
                    RunOptions{.time_limit = 20s, .stderr_tail = 8192});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::Exited);
  std::ostringstream expected;
  for (int i = 1; i <= 200000; ++i) expected << i << '\n';
  const std::string all = expected.str();
  EXPECT_EQ(result->out, all);
  EXPECT_EQ(result->err, all.substr(all.size() - 8192));
}

TEST_F(ProcessTest, TheTimeLimitKillsAChildThatDoesNotEnd) {
  const auto started = dir_ / "started";
  auto clock = still_until_made(started);
  RunOptions options{.time_limit = 200ms, .poll_interval = 20ms};
  options.clock = &clock;
  auto result = run(shell("printf started >&2; : > " + quoted(started) + "; exec sleep 30", Stdio::Null, Stdio::Pipe),
                    options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::TimedOut);
  EXPECT_EQ(result->err, "started");  // what came before the kill is kept
}

TEST_F(ProcessTest, TheTimeLimitCountsRealTimeByDefault) {
  auto start = std::chrono::steady_clock::now();
  auto result = run(shell("exec sleep 30"), RunOptions{.time_limit = 200ms, .poll_interval = 20ms});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::TimedOut);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, ITS_OWN_END);
}

TEST_F(ProcessTest, TheTimeLimitFollowsTheInjectedClock) {
  // A clock that moves a minute per reading: a 90 s limit passes at the second
  // check although the child has only just started.
  struct MinutePerReading final : base::clock::SteadyClock {
    mutable base::clock::SteadyTime t{};
    base::clock::SteadyTime now() const override { return t += 60s; }
  } clock;
  RunOptions options{.time_limit = 90s, .poll_interval = 10ms};
  options.clock = &clock;
  auto start = std::chrono::steady_clock::now();
  auto result = run(shell("exec sleep 30"), options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, ITS_OWN_END);
}

TEST_F(ProcessTest, TheCancelFlagKillsTheChild) {
  // Set once the child runs, so that only the wait's own look at the flag
  // can end it.
  const auto started = dir_ / "started";
  std::atomic<bool> cancel{false};
  std::thread setter([&] {
    EXPECT_TRUE(appears(started));
    cancel.store(true, std::memory_order_release);
  });
  auto start = std::chrono::steady_clock::now();
  auto result =
      run(shell(": > " + quoted(started) + "; exec sleep 30"), RunOptions{.cancel = &cancel, .poll_interval = 20ms});
  setter.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, ITS_OWN_END);
}

TEST_F(ProcessTest, ACancelFlagAlreadySetWinsOverAChildThatEndsAtOnce) {
  std::atomic<bool> cancel{true};
  auto result = run(shell("exit 0"), RunOptions{.cancel = &cancel});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::Cancelled);
}

TEST_F(ProcessTest, ACancelFlagAlreadySetStartsNothing) {
  // A program that cannot start shows whether a start was tried: it would
  // be an error, however quickly a started child would have been killed.
  std::atomic<bool> cancel{true};
  Command missing;
  missing.program = (dir_ / "no-such-program").string();
  auto result = run(missing, RunOptions{.cancel = &cancel});
  ASSERT_TRUE(result) << "a start was tried: " << result.error().text;
  EXPECT_EQ(result->ending, Ending::Cancelled);
}

TEST_F(ProcessTest, AGrandchildHoldingThePipeIsKilledWithTheGroupOnTimeOut) {
  const auto pid_file = dir_ / "grandchild";
  auto start = std::chrono::steady_clock::now();
  auto result = run(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; sleep 30", Stdio::Pipe, Stdio::Pipe),
                    RunOptions{.time_limit = 300ms, .poll_interval = 20ms});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, ITS_OWN_END);
  pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(test_support::ends_within(grandchild, CHILD_PATIENCE));
}

TEST_F(ProcessTest, AGrandchildLeftBehindCannotHoldTheCallAfterANormalExit) {
  auto start = std::chrono::steady_clock::now();
  auto result = run(shell("sleep 30 & echo $!; exit 4", Stdio::Pipe, Stdio::Pipe),
                    RunOptions{.time_limit = 20s, .poll_interval = 20ms});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::Exited);
  EXPECT_EQ(result->code, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, ITS_OWN_END);
  pid_t grandchild = std::stoi(result->out);
  EXPECT_TRUE(test_support::ends_within(grandchild, CHILD_PATIENCE));
}

TEST_F(ProcessTest, ADescendantThatLeftTheGroupDelaysTheCallOnlyBriefly) {
  // setsid puts the holder outside the group, where the kill cannot reach it;
  // the call stops reading instead of waiting for it.
  const auto pid_file = dir_ / "escaped";
  auto start = std::chrono::steady_clock::now();
  const std::string file = "'" + pid_file.string() + "'";
  auto result = run(shell("setsid sh -c 'echo $$ > \"$0\"; exec sleep 30' " + file + " & "
                          "while [ ! -s " + file + " ]; do sleep 0.01; done; exit 0",
                          Stdio::Null, Stdio::Pipe),
                    RunOptions{.time_limit = 20s, .poll_interval = 20ms});
  auto took = std::chrono::steady_clock::now() - start;
  pid_t escaped = read_pid(pid_file);
  ASSERT_GT(escaped, 0);
  ::kill(escaped, SIGKILL);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::Exited);
  EXPECT_LT(took, ITS_OWN_END);
}

TEST_F(ProcessTest, AChildReapedBehindOurBackIsLostAndNeverSignalled) {
  // With SIGCHLD ignored the system reaps children itself; the id may then name
  // another process, and signalling it (or, worse, -1) would hit a stranger.
  auto old = ::signal(SIGCHLD, SIG_IGN);
  auto result = run(shell("sleep 0.05"), RunOptions{.time_limit = 10s, .poll_interval = 10ms});
  ::signal(SIGCHLD, old);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::Lost);
}

TEST_F(ProcessTest, NoDescriptorOfOursLeaksIntoTheChild) {
  int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 3);
  // ls replaces the shell, so no pipe of a pipeline can be among what it lists.
  auto result = run(shell("[ -e /proc/$$/fd/" + std::to_string(stray) + " ] && echo leaked; exec ls /proc/self/fd",
                          Stdio::Pipe));
  ::close(stray);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->out, "0\n1\n2\n3\n");  // the three standard streams, and the folder ls reads
}

TEST_F(ProcessTest, AChildStartsWithNoSignalBlockedOrIgnored) {
  // Whatever the spawning thread holds back or ignores (the program's
  // threads and libraries may do both), a tool must still end on SIGTERM
  // and see its pipes break.
  sigset_t held;
  sigemptyset(&held);
  sigaddset(&held, SIGTERM);
  sigaddset(&held, SIGHUP);
  sigset_t before;
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &held, &before), 0);
  auto ignored = ::signal(SIGPIPE, SIG_IGN);
  // Read by the child itself: a shell would clear its mask on starting.
  Command sets_of_the_child;
  sets_of_the_child.program = "/bin/sed";
  sets_of_the_child.args = {"-n", "s/^Sig\\(Blk\\|Ign\\):\\t*//p", "/proc/self/status"};
  sets_of_the_child.stdout_mode = Stdio::Pipe;
  auto result = run(sets_of_the_child);
  ::signal(SIGPIPE, ignored);
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ASSERT_TRUE(result);
  std::istringstream sets(result->out);
  std::uint64_t blocked = 0;
  std::uint64_t ignored_by_child = 0;
  ASSERT_TRUE(sets >> std::hex >> blocked >> ignored_by_child) << result->out;
  // Signals 1 to 31: the C library keeps some above them for itself.
  constexpr std::uint64_t STANDARD = (std::uint64_t{1} << 31) - 1;
  EXPECT_EQ(blocked & STANDARD, 0U) << std::hex << blocked;
  EXPECT_EQ(ignored_by_child & STANDARD, 0U) << std::hex << ignored_by_child;
}

TEST_F(ProcessTest, ASpawnedChildTalksThroughItsPipes) {
  Command c;
  c.program = "/bin/cat";
  c.stdin_mode = Stdio::Pipe;
  c.stdout_mode = Stdio::Pipe;
  auto child = spawn(c);
  ASSERT_TRUE(child);
  ASSERT_EQ(::write(child->stdin_pipe().get(), "hello", 5), 5);
  child->stdin_pipe().reset();
  std::string got;
  char buffer[64];
  ssize_t n;
  while ((n = ::read(child->stdout_pipe().get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
  EXPECT_EQ(got, "hello");
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::Exited, 0}));
  EXPECT_TRUE(child->reaped());
  EXPECT_FALSE(child->signal_group(SIGTERM));  // a reaped child's id is no longer ours
}

TEST_F(ProcessTest, TryWaitReportsARunningChildThenItsEnd) {
  auto child = spawn(shell("exec sleep 30"));
  ASSERT_TRUE(child);
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_TRUE(child->signal_group(SIGTERM));
  std::optional<ExitStatus> ended;
  for (const auto deadline = std::chrono::steady_clock::now() + CHILD_PATIENCE;
       !ended && std::chrono::steady_clock::now() < deadline;) {
    auto state = child->try_wait();
    ASSERT_TRUE(state);
    ended = *state;
    if (!ended) std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, (ExitStatus{ExitStatus::Kind::Signaled, SIGTERM}));
}

TEST_F(ProcessTest, DroppingAChildKillsItsGroupAndReapsIt) {
  const auto pid_file = dir_ / "grandchild";
  {
    auto child = spawn(shell("sleep 30 & echo $! > '" + pid_file.string() + "'; exec sleep 30"));
    ASSERT_TRUE(child);
    ASSERT_GT(read_pid(pid_file), 0);
  }
  EXPECT_TRUE(test_support::ends_within(read_pid(pid_file), CHILD_PATIENCE));
  // TearDown checks that nothing was left unreaped.
}

TEST_F(ProcessTest, TerminateAsksFirstAndKillsOnlyAfterTheGrace) {
  // A grace far longer than ending takes: a child that ends when asked is done
  // long before it runs out.
  constexpr auto LONG_GRACE = ITS_OWN_END;
  struct Case {
    std::string script;  // makes the file "ready" once it is set up
    std::chrono::milliseconds grace;
    std::chrono::milliseconds least;  // the shortest the call may take
  };
  const auto ready = dir_ / "ready";
  const std::string made = ": > " + quoted(ready) + "; ";
  const Case cases[] = {
      // Ends on SIGTERM at once.
      {made + "exec sleep 30", LONG_GRACE, 0ms},
      // Ignores SIGTERM: killed once the grace is over.
      {"trap '' TERM; " + made + "while :; do sleep 0.05; done", 300ms, 300ms},
      // Already over: nothing to ask.
      {made + "exit 0", LONG_GRACE, 0ms},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(ready);
    auto child = spawn(shell(c.script));
    ASSERT_TRUE(child) << c.script;
    ASSERT_TRUE(appears(ready)) << c.script;
    const auto start = std::chrono::steady_clock::now();
    child->terminate(c.grace, 10ms);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(child->reaped()) << c.script;
    EXPECT_GE(took, c.least) << c.script;
    EXPECT_LT(took, LONG_GRACE) << c.script;
  }
}

TEST_F(ProcessTest, WithAGraceAStoppedChildMaySayGoodbyeButKeepsTheStoppingEnding) {
  // On SIGTERM the child writes once more and ends by itself; the run still
  // reports the time-out that stopped it, with the last words read.
  // The time runs out once the trap is set; the grace is long, as the child
  // ends as soon as its shell gets to the trap.
  const auto ready = dir_ / "ready";
  auto clock = still_until_made(ready);
  RunOptions options{.time_limit = 200ms, .poll_interval = 20ms, .term_grace = ITS_OWN_END};
  options.clock = &clock;
  auto result = run(shell("trap 'printf bye; exit 0' TERM; printf hello; : > " + quoted(ready) +
                          "; while :; do sleep 0.02; done",
                          Stdio::Pipe),
                    options);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->ending, Ending::TimedOut);
  EXPECT_EQ(result->out, "hellobye");

  // A child that ignores SIGTERM is killed once the grace is over.
  std::filesystem::remove(ready);
  std::atomic<bool> cancel{false};
  std::chrono::steady_clock::time_point cancelled_at;
  bool trap_set = false;
  std::thread setter([&] {
    trap_set = appears(ready);
    cancelled_at = std::chrono::steady_clock::now();
    cancel.store(true, std::memory_order_release);
  });
  auto stubborn = run(shell("trap '' TERM; : > " + quoted(ready) + "; while :; do sleep 0.02; done"),
                      RunOptions{.cancel = &cancel, .poll_interval = 20ms, .term_grace = 300ms});
  setter.join();
  EXPECT_TRUE(trap_set);
  ASSERT_TRUE(stubborn);
  EXPECT_EQ(stubborn->ending, Ending::Cancelled);
  EXPECT_GE(std::chrono::steady_clock::now() - cancelled_at, 300ms);
}

TEST(TailBuffer, KeepsTheLastBytesAcrossAppends) {
  struct Case {
    std::optional<std::size_t> limit;
    std::vector<std::string> pieces;
    std::string kept;
  };
  const Case cases[] = {
      {4, {"ab", "cdef", "g"}, "defg"},
      {4, {"abcdefgh"}, "efgh"},
      {4, {"ab", "cd"}, "abcd"},
      {4, {"abcd", ""}, "abcd"},
      {0, {"abc"}, ""},
      {std::nullopt, {"ab", "cdef", "g"}, "abcdefg"},
  };
  for (const Case& c : cases) {
    TailBuffer tail(c.limit);
    for (const std::string& p : c.pieces) tail.append(p.data(), p.size());
    EXPECT_EQ(tail.bytes(), c.kept);
  }
}

}  // namespace
}  // namespace platform::process
