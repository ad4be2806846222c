// The stop signals before and after there is an application to stop, sent
// to this test's own process: one that comes during start-up is answered on
// the main thread as the application is handed over (before a set-up could
// start the device thread), one that comes once it is handed over sets its
// exit flag in the handler itself, before the signals thread asks for the
// exit, and one that comes once the answering has ended is neither answered
// nor able to end the process. A signal the program was started with ignored
// stays ignored: seen on a real child process, as signal dispositions belong
// to the whole process. While the main loop is busy, see
// stop_while_busy_test.cpp.

#include "shell/gtk/exit_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "shell/recording.hpp"
#include "support/patience.hpp"

namespace shell::gtk {
namespace {

using ::test_support::eventually;
using ::test_support::PATIENCE;
namespace process = platform::process;

// The threads that made exit requests, in order.
std::shared_ptr<std::vector<std::thread::id>> note_requests(AppHandle& app) {
  auto askers = std::make_shared<std::vector<std::thread::id>>();
  app.set_exit_request_handler([askers] { askers->push_back(std::this_thread::get_id()); });
  return askers;
}

TEST(ExitSignals, OneThatCameDuringStartUpIsAnsweredOnTheMainThreadAsTheApplicationIsHandedOver) {
  ExitSignals signals;
  // Handled on this thread before raise returns.
  ASSERT_EQ(::raise(SIGTERM), 0);
  auto app = std::make_shared<RecordingShell>();
  const auto askers = note_requests(*app);
  ASSERT_TRUE(askers->empty());
  {
    const auto forwarding = signals.forward_to(app);
    EXPECT_EQ(*askers, std::vector<std::thread::id>{std::this_thread::get_id()})
        << "not answered before the set-up could start";
    EXPECT_TRUE(app->exit_flag()->load());
  }
  EXPECT_EQ(askers->size(), 1U);
}

TEST(ExitSignals, OneThatComesSetsTheExitFlagItselfWhileTheSignalsThreadIsHeld) {
  ExitSignals signals;
  auto app = std::make_shared<RecordingShell>();
  const auto askers = note_requests(*app);
  std::promise<void> taken;
  std::promise<void> release;
  const auto released = release.get_future().share();
  {
    const auto forwarding = signals.forward_to(app, [&](int) {
      taken.set_value();
      released.wait();
    });
    // Handled on this thread before raise returns.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(app->exit_flag()->load()) << "the device side waits for the signals thread to hear of the stop";
    EXPECT_EQ(taken.get_future().wait_for(PATIENCE), std::future_status::ready) << "the thread never took the signal";
    EXPECT_EQ(app->exit_code(), std::nullopt) << "asked for while the thread was held";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return app->exit_code() == 0; })) << "the held thread never asked for the exit";
  }
  ASSERT_EQ(askers->size(), 1U);
  EXPECT_NE(askers->front(), std::this_thread::get_id()) << "asked for by the signals thread";
}

TEST(ExitSignals, OneThatComesOnceTheAnsweringHasEndedNeitherAsksNorEndsTheProcess) {
  ExitSignals signals;
  auto app = std::make_shared<RecordingShell>();
  const auto askers = note_requests(*app);
  std::optional<ExitSignals::Forwarding> forwarding(signals.forward_to(app));
  forwarding.reset();
  // The shut-down is under way: a log-out's SIGHUP behind the SIGTERM.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(::raise(signal), 0);
  EXPECT_TRUE(askers->empty());
  EXPECT_FALSE(app->exit_flag()->load()) << "set by a signal that came after the answering ended";
}

// Whether the signal is in the process's set (a line of /proc/<pid>/status,
// "SigIgn" or "SigCgt").
bool in_set(pid_t pid, std::string_view set, int signal) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(fmt::format("{}:", set))) {
      return ((std::stoull(line.substr(set.size() + 1), nullptr, 16) >> (signal - 1)) & 1U) != 0;
    }
  }
  ADD_FAILURE() << "no " << set << " for process " << pid;
  return false;
}

// What comes from the pipe until `done` says it is enough, or the pipe ends,
// or the time is up.
std::string read_from(process::UniqueFd& pipe, const std::function<bool(const std::string&)>& done) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{pipe.get(), POLLIN, 0};
    if (::poll(&entry, 1, 10) <= 0) continue;
    char buffer[512];
    const auto got = ::read(pipe.get(), buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// Started under nohup (SIGHUP ignored) or as a script's background job
// (SIGINT ignored), the program keeps that signal ignored: it goes on through
// a hang-up or a Ctrl-C, and the other stop signals still end it as usual.
TEST(ExitSignals, OneTheProgramWasStartedWithIgnoredStaysIgnored) {
  constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
  for (const int ignored : {SIGHUP, SIGINT}) {
    const std::string name = sigabbrev_np(ignored);
    SCOPED_TRACE("SIG" + name);
    // Ignored by the shell, then kept over its exec, as nohup does.
    auto child = process::spawn(process::Command{"/bin/sh",
                                                 {"-c", fmt::format("trap '' {}; exec \"$0\"", name),
                                                  MORVEL_SIGNALS_COMPANION},
                                                 std::nullopt, process::Stdio::Null, process::Stdio::Pipe,
                                                 process::Stdio::Pipe});
    ASSERT_TRUE(child) << child.error().text;
    const auto said = read_from(child->stdout_pipe(), [](const std::string& text) { return text.ends_with('\n'); });
    ASSERT_EQ(said, "ready\n");
    const pid_t pid = child->pid();
    EXPECT_TRUE(in_set(pid, "SigIgn", ignored));
    for (const int signal : STOP_SIGNALS) {
      EXPECT_EQ(in_set(pid, "SigCgt", signal), signal != ignored) << "SIG" << sigabbrev_np(signal);
    }

    // The ignored one first: caught, it would be the one that asks.
    ASSERT_EQ(::kill(pid, ignored), 0);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    std::optional<process::ExitStatus> ended;
    EXPECT_TRUE(eventually([&] {
      if (auto state = child->try_wait(); state && *state) ended = **state;
      return ended.has_value();
    })) << "a SIGTERM did not end it";
    const auto log = read_from(child->stderr_pipe(), [](const std::string&) { return false; });
    ASSERT_TRUE(ended);
    EXPECT_TRUE(ended->success()) << "ended by signal " << ended->value;
    EXPECT_NE(log.find("signal=SIGTERM"), std::string::npos) << log;
    EXPECT_EQ(log.find("signal=SIG" + name), std::string::npos) << log;
  }
}

}  // namespace
}  // namespace shell::gtk
