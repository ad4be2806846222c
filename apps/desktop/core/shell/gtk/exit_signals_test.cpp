// The stop signals before and after there is an application to stop, sent
// to this test's own process: one that comes during start-up is answered on
// the main thread as the application is handed over (before a set-up could
// start the device thread), one that comes once it is handed over sets its
// exit flag in the handler itself, before the signals thread asks for the
// exit, and one that comes once the answering has ended is neither answered
// nor able to end the process. The thread that made ExitSignals passes the
// signals on blocked to what it launches, the way the web engine launches its
// helpers, while the program's own children start with none blocked. A
// signal the program was started with ignored stays ignored: seen on a real
// child process, as signal dispositions belong to the whole process. While
// the main loop is busy, see stop_while_busy_test.cpp.

#include "shell/gtk/exit_signals.hpp"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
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

#include "base/thread.hpp"
#include "platform/process.hpp"
#include "shell/recording.hpp"
#include "support/patience.hpp"

namespace shell::gtk {
namespace {

using ::test_support::eventually;
using ::test_support::PATIENCE;
namespace process = platform::process;

// Whether the signal is in one of a process's sets (a line of its status
// file, "SigBlk", "SigIgn" or "SigCgt"); the file of a thread of this process
// is /proc/self/task/<tid>/status.
bool in_status_set(const std::string& status_file, std::string_view set, int signal) {
  std::ifstream status(status_file);
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(fmt::format("{}:", set))) {
      return ((std::stoull(line.substr(set.size() + 1), nullptr, 16) >> (signal - 1)) & 1U) != 0;
    }
  }
  ADD_FAILURE() << "no " << set << " in " << status_file;
  return false;
}

bool in_set(pid_t pid, std::string_view set, int signal) {
  return in_status_set(fmt::format("/proc/{}/status", pid), set, signal);
}

// The threads that made exit requests, in order.
std::shared_ptr<std::vector<std::thread::id>> note_requests(AppHandle& app) {
  auto askers = std::make_shared<std::vector<std::thread::id>>();
  app.set_exit_request_handler([askers] { askers->push_back(std::this_thread::get_id()); });
  return askers;
}

TEST(ExitSignals, OneThatCameDuringStartUpIsAnsweredOnTheMainThreadAsTheApplicationIsHandedOver) {
  // Where it waits: pending on the main thread, which blocks it; or in the
  // pipe, from the handler of a thread of the program's that took it. Sent to
  // one thread, so that no other thread (the web engine starts one before
  // the program's first line) takes it instead.
  struct Case {
    std::string_view name;
    bool taken_by_another_thread;
  };
  for (const auto& c : {Case{"pending", false}, Case{"caught by another thread", true}}) {
    SCOPED_TRACE(c.name);
    ExitSignals signals;
    if (c.taken_by_another_thread) {
      // Handled on that thread before pthread_kill returns there.
      base::thread::spawn({}, "spawn a thread", [] { ASSERT_EQ(::pthread_kill(::pthread_self(), SIGTERM), 0); })
          .join();
    } else {
      ASSERT_EQ(::raise(SIGTERM), 0);
    }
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
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    ASSERT_EQ(taken.get_future().wait_for(PATIENCE), std::future_status::ready) << "the thread never took the signal";
    // Nothing has asked yet: only the handler can have set the flag.
    EXPECT_TRUE(app->exit_flag()->load()) << "the device side waits for the signals thread to hear of the stop";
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
  // A thread of the program's still runs through the shut-down and takes them.
  std::promise<void> shut_down;
  auto late = base::thread::spawn({.name = "morvel-late"}, "spawn morvel-late thread",
                                  [done = shut_down.get_future()] { done.wait(); });
  // The shut-down is under way: a log-out's SIGHUP behind the SIGTERM.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(::kill(::getpid(), signal), 0);
  EXPECT_TRUE(eventually([] {
    sigset_t pending;
    sigpending(&pending);
    return !sigismember(&pending, SIGTERM) && !sigismember(&pending, SIGHUP) && !sigismember(&pending, SIGINT);
  })) << "the signals were never taken";
  shut_down.set_value();
  late.join();
  EXPECT_TRUE(askers->empty());
  EXPECT_FALSE(app->exit_flag()->load()) << "set by a signal that came after the answering ended";
}

// A program started from the thread that made ExitSignals the way the web
// engine starts its helpers (its launcher resets no mask) keeps the stop
// signals blocked, so that a Ctrl-C to the whole group cannot end one while
// it is being launched. A program the companion starts itself begins with
// none blocked or ignored, and so does a thread it starts: a stop reaches the
// device side as it comes.
TEST(ExitSignals, WhatTheMainThreadLaunchesKeepsTheStopsBlockedWhileTheProgramsOwnChildrenAndThreadsTakeThem) {
  constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
  ExitSignals signals;

  char program[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {program, seconds, nullptr};
  pid_t helper = 0;
  ASSERT_EQ(::posix_spawn(&helper, program, nullptr, nullptr, argv, environ), 0);
  const std::unique_ptr<pid_t, void (*)(pid_t*)> reaped(&helper, [](pid_t* pid) {
    ::kill(*pid, SIGKILL);
    ::waitpid(*pid, nullptr, 0);
  });
  auto own = process::spawn(process::Command{program, {seconds}, std::nullopt, process::Stdio::Null,
                                             process::Stdio::Null, process::Stdio::Null});
  ASSERT_TRUE(own) << own.error().text;
  std::promise<pid_t> thread_id;
  std::promise<void> looked;
  auto thread = base::thread::spawn({.name = "morvel-own"}, "spawn morvel-own thread",
                                    [&thread_id, done = looked.get_future()] {
                                      thread_id.set_value(::gettid());
                                      done.wait();
                                    });
  const std::string thread_status = fmt::format("/proc/self/task/{}/status", thread_id.get_future().get());

  for (const int signal : STOP_SIGNALS) {
    SCOPED_TRACE(sigabbrev_np(signal));
    EXPECT_TRUE(in_set(helper, "SigBlk", signal)) << "the helper";
    EXPECT_FALSE(in_set(own->pid(), "SigBlk", signal)) << "our child";
    EXPECT_FALSE(in_set(own->pid(), "SigIgn", signal)) << "our child";
    EXPECT_FALSE(in_status_set(thread_status, "SigBlk", signal)) << "our thread";
  }
  looked.set_value();
  thread.join();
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
// Its main thread blocks that one too, for the web engine's helpers it
// launches (stop_from_terminal_test.cpp sees them live through it).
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
      EXPECT_TRUE(in_set(pid, "SigBlk", signal)) << "SIG" << sigabbrev_np(signal) << " on the main thread";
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
