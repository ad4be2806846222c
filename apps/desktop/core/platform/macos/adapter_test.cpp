/*
 * Checks the adapter's folder search, command lines, watchdog and bounded runs, using real child
 * processes where one is needed. All but one test use AdapterFolder, whose override points
 * adapter_dir at a temporary folder; tests that need an adapter write a small Perl script there,
 * start it through run_adapter and learn what it did from the files it records. Waiting for a
 * record also synchronises: it proves the child got that far before the test closes a pipe or ends
 * it. The run_bounded tests use shell commands instead.
 */
#include "platform/macos/adapter.hpp"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/macos/adapter_fixture.hpp"
#include "support/children.hpp"

namespace platform::macos::media {
namespace {

using namespace std::chrono_literals;

TEST_F(AdapterFolder, AnOverrideDecidesTheFolderTheNewestFirst) {
  // The fixture already holds an override for dir(), so getting nothing below shows that this
  // newer entry hides it.
  AdapterDirOverride none(std::nullopt);
  {
    AdapterDirOverride fake(dir());
    EXPECT_EQ(adapter_dir(), dir());
  }
  EXPECT_EQ(adapter_dir(), std::nullopt);  // the newer override wins
}

TEST(AdapterDir, FindsTheAdapterTheBuildLaidOut) {
  // This test runs without the fixture and its override, so the real search answers.
  const auto dir = adapter_dir();
  ASSERT_TRUE(dir.has_value());
  EXPECT_TRUE(std::filesystem::is_regular_file(*dir / ADAPTER_SCRIPT));
  EXPECT_TRUE(std::filesystem::is_directory(*dir / ADAPTER_FRAMEWORK));
  const auto client = std::filesystem::status(*dir / ADAPTER_TEST_CLIENT).permissions();
  EXPECT_NE(client & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
  // Seen from the executable as an application bundle has it.
  char exe[4096] = {};
  // readlink adds no terminator; the zeroed buffer and the spared last byte provide it.
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(std::filesystem::weakly_canonical(*dir),
            std::filesystem::weakly_canonical(std::filesystem::path(exe).parent_path() / ADAPTER_BESIDE_EXECUTABLE));
}

TEST_F(AdapterFolder, CommandLinesAndEnvironmentOfEachMode) {
  const std::string d = dir().string();
  const auto check = run_adapter(dir(), AdapterMode::Check);
  EXPECT_EQ(check.program, "/usr/bin/perl");
  EXPECT_EQ(check.args, (std::vector<std::string>{d + "/mediaremote-adapter.pl", d + "/MediaRemoteAdapter.framework",
                                                  d + "/MediaRemoteAdapterTestClient", "test"}));
  EXPECT_EQ(check.env, (std::vector<std::string>{"PATH=/usr/bin:/bin"}));
  EXPECT_EQ(check.stdin_mode, process::Stdio::Null);
  EXPECT_EQ(check.stdout_mode, process::Stdio::Pipe);
  EXPECT_EQ(check.stderr_mode, process::Stdio::Null);

  const auto stream = run_adapter(dir(), AdapterMode::Stream);
  EXPECT_EQ(stream.program, "/usr/bin/perl");
  // The dashed options come after the script path, so they reach the script and are not read by
  // Perl as its own.
  EXPECT_EQ(stream.args,
            (std::vector<std::string>{"-e", std::string(WATCHDOG), d + "/mediaremote-adapter.pl",
                                      d + "/MediaRemoteAdapter.framework", "stream", "--no-diff", "--no-artwork",
                                      "--allow-missing-title"}));
  EXPECT_EQ(stream.env, (std::vector<std::string>{"PATH=/usr/bin:/bin"}));
  EXPECT_EQ(stream.stdin_mode, process::Stdio::Pipe);
  EXPECT_EQ(stream.stdout_mode, process::Stdio::Pipe);
  EXPECT_EQ(stream.stderr_mode, process::Stdio::Null);
}

TEST_F(AdapterFolder, TheAdapterSeesItsArgumentsAndOnlyPathUnderTheWatchdog) {
  write_adapter(R"(
    record("args", join("|", @ARGV));
    record("env", join("|", map { "$_=$ENV{$_}" } sort keys %ENV));
    record("stdin", defined(<STDIN>) ? "data" : "eof");
    exit 0;
  )");
  auto child = process::spawn(run_adapter(dir(), AdapterMode::Stream));
  ASSERT_TRUE(child);
  // Written before Reaped takes the child over. The pipe then stays open until the test ends, so
  // the "eof" below can only come from the null device, not from a closed pipe.
  [[maybe_unused]] const auto written = ::write(child->stdin_pipe().get(), "not for the adapter\n", 20);
  Reaped adapter(std::move(*child));
  const std::string d = dir().string();
  EXPECT_EQ(wait_for_record("args"),
            d + "/MediaRemoteAdapter.framework|stream|--no-diff|--no-artwork|--allow-missing-title");
  EXPECT_EQ(wait_for_record("env"), "PATH=/usr/bin:/bin");
  // The adapter reads nothing of what the service writes: the watcher has it.
  EXPECT_EQ(wait_for_record("stdin"), "eof");
}

TEST_F(AdapterFolder, ClosingTheAdaptersInputEndsAdapterAndWatcher) {
  write_adapter(R"(
    record("pid", $$);
    sleep 1 while 1;
  )");
  auto child = process::spawn(run_adapter(dir(), AdapterMode::Stream));
  ASSERT_TRUE(child);
  const pid_t adapter = std::stoi(wait_for_record("pid"));
  // The script runs inside the spawned process, not in a child of it, so the signal and the exit
  // status concern the same process.
  ASSERT_EQ(adapter, child->pid());
  // Looked up while the adapter lives: once it is gone the watcher has another parent and could
  // not be found this way.
  const auto watcher = children_of(adapter);
  ASSERT_EQ(watcher.size(), 1u);

  child->stdin_pipe().reset();
  // The adapter ends by SIGTERM from its watcher, which then ends too.
  const auto status = wait_with_limit(*child, 30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (process::ExitStatus{process::ExitStatus::Kind::Signaled, SIGTERM}));
  EXPECT_TRUE(test_support::ends_within(watcher[0], 30s));
}

TEST_F(AdapterFolder, ReapedEndsARunningChildGentlyOrByForce) {
  // Neither ends by itself: a return is the end of it, asked or forced.
  struct Case {
    const char* name;
    const char* body;
    std::chrono::milliseconds least;
    // Asked to end, it is gone before the grace is out.
    std::optional<std::chrono::milliseconds> most;
  };
  // The first child must be gone in under 500 ms; the second ignores the request, so at least
  // those 500 ms pass before SIGKILL.
  const Case cases[] = {
      {"ends on SIGTERM", "record('pid', $$); sleep 1 while 1;", 0ms, Reaped::GRACE},
      {"ignores SIGTERM", "$SIG{TERM} = 'IGNORE'; record('pid', $$); sleep 1 while 1;", Reaped::GRACE, std::nullopt},
  };
  for (const Case& c : cases) {
    write_adapter(c.body);
    auto child = process::spawn(run_adapter(dir(), AdapterMode::Stream));
    ASSERT_TRUE(child) << c.name;
    const pid_t pid = child->pid();
    // The script records its pid after setting its SIGTERM handling, so a signal sent from here on
    // cannot arrive too early.
    ASSERT_EQ(std::stoi(wait_for_record("pid")), pid) << c.name;
    const auto start = std::chrono::steady_clock::now();
    { Reaped adapter(std::move(*child)); }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, c.least) << c.name;
    if (c.most) {
      EXPECT_LT(took, *c.most) << c.name;
    }
    EXPECT_TRUE(test_support::ends_within(pid, 30s)) << c.name;
    // Otherwise the next case would read this child's pid at once.
    std::filesystem::remove(dir() / "pid");
  }
  EXPECT_TRUE(test_support::no_child_left());
}

TEST_F(AdapterFolder, RunBoundedAnswersTheOutputAndTheExitOfAChildThatEnds) {
  std::atomic<bool> stop{false};
  struct Case {
    const char* script;
    bool success;
    const char* out;
  };
  // An end of the child's own counts as a result: exit 3 keeps its partial output, and a signal it
  // sends itself still gives a value, with success false. The first case also shows that standard
  // error is left out.
  const Case cases[] = {
      {"printf 'one\\ntwo'; echo lost >&2", true, "one\ntwo"},
      {"printf partial; exit 3", false, "partial"},
      {"kill -TERM $$", false, ""},
  };
  for (const Case& c : cases) {
    const auto run = run_bounded(shell(c.script), 5s, stop);
    ASSERT_TRUE(run.has_value()) << c.script;
    EXPECT_EQ(run->success, c.success) << c.script;
    EXPECT_EQ(run->out, c.out) << c.script;
  }
  // A program that cannot start gives no result at all, unlike one that fails.
  process::Command missing;
  missing.program = (dir() / "no-such-program").string();
  EXPECT_FALSE(run_bounded(missing, 5s, stop).has_value());
}

TEST_F(AdapterFolder, RunBoundedReadsALargeOutputWhileTheChildRuns) {
  // Far more than a pipe holds: a run that read only after the exit would
  // leave the child blocked on its write until the limit.
  std::atomic<bool> stop{false};
  // The numbers and newlines come to 1,988,895 bytes, from 9 lines of 2 bytes up to 200,001 lines
  // of 7.
  const auto run = run_bounded(shell("seq 1 300000"), 60s, stop);
  ASSERT_TRUE(run.has_value()) << "blocked until the limit";
  EXPECT_TRUE(run->success);
  std::ostringstream expected;
  for (int i = 1; i <= 300000; ++i) expected << i << '\n';
  EXPECT_EQ(run->out, expected.str());
}

TEST_F(AdapterFolder, RunBoundedGivesNothingAtTheLimitOrWhenStopped) {
  std::atomic<bool> stop{false};
  auto start = std::chrono::steady_clock::now();
  // exec puts sleep in the shell's place, so the signal reaches the process that holds the output
  // open. The text already printed is not handed back.
  EXPECT_FALSE(run_bounded(shell("printf early; exec sleep 30"), 200ms, stop).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited for the child";

  // Set once the child runs, so that only the run's own look at the flag
  // can end it. The child writes its record whole, as record() does.
  std::thread setter([&] {
    EXPECT_EQ(wait_for_record("started"), "yes");
    stop.store(true, std::memory_order_release);
  });
  const std::string started = "'" + (dir() / "started").string() + "'";
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(run_bounded(shell("printf yes > " + started + ".part && mv " + started + ".part " + started +
                                 "; exec sleep 60"),
                           60s, stop)
                   .has_value());
  // Taken before the join so that only run_bounded is timed; the join then makes sure the thread
  // is done with `stop`.
  const auto took = std::chrono::steady_clock::now() - start;
  setter.join();
  EXPECT_LT(took, 60s) << "ended by the limit, not the stop";
  EXPECT_TRUE(test_support::no_child_left());
}

}  // namespace
}  // namespace platform::macos::media
