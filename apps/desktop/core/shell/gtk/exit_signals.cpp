#include "shell/gtk/exit_signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/fatal.hpp"
#include "base/logging.hpp"

namespace shell::gtk {
namespace {

constexpr std::string_view LOG_TARGET = "signals";
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Written by the Forwarding's end: no signal has the number 0.
constexpr unsigned char STOP_READING = 0;

// The pipe the handler reports to. It is made once and never closed, so a
// signal that comes at any time, even as the process ends, writes into an
// open pipe and never into a descriptor reused for something else.
struct SignalPipe {
  int read_end = -1;
  int write_end = -1;
};

const SignalPipe& signal_pipe() {
  static const SignalPipe made = [] {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      base::fatal(fmt::format("the stop signals cannot be caught: {}", std::strerror(errno)));
    }
    // The handler must never wait: a full pipe already wakes the reader.
    (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    return SignalPipe{ends[0], ends[1]};
  }();
  return made;
}

// Read by the handler, which may not touch the guard of a function-local
// static.
std::atomic<int> report_to{-1};
// The application's exit flag while a Forwarding holds the application; null
// before and after.
std::atomic<std::atomic<bool>*> exit_flag{nullptr};
// The stop signals this process catches (those it was not started ignoring);
// the thread that made ExitSignals blocks these and the ignored ones.
sigset_t caught_signals;

// Handlers between their look at exit_flag and their store into it. The
// Forwarding's end waits until none is, so no handler stores into a flag that
// may be gone.
std::atomic<int> handlers_setting{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "used inside a signal handler");

void on_signal(int signal) {
  const int saved = errno;
  // The device side stops now: waiting for the signals thread to be
  // scheduled can take tens of milliseconds on a loaded machine, time enough
  // to open a port or start the flashing tool.
  handlers_setting.fetch_add(1);
  if (auto* flag = exit_flag.load()) flag->store(true, std::memory_order_release);
  handlers_setting.fetch_sub(1);
  const auto number = static_cast<unsigned char>(signal);
  (void)!::write(report_to.load(std::memory_order_acquire), &number, 1);
  errno = saved;
}

// Whether the process ignores the signal: it was started so (nohup sets
// SIGHUP ignored, a script's background job SIGINT), as nothing here ignores
// a stop signal.
bool ignored(int signal) {
  struct sigaction current {};
  if (::sigaction(signal, nullptr, &current) != 0) return false;
  return (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
}

// One byte from the pipe; none once it is empty (`wait` false) or when it
// cannot be read.
std::optional<unsigned char> next_byte(bool wait) {
  const int fd = signal_pipe().read_end;
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, wait ? -1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    const auto got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1) return std::nullopt;
    return byte;
  }
}

// A caught signal pending for this process or this thread, taken without
// running the handler; none once there is none.
std::optional<int> next_pending() {
  const timespec now{};
  for (;;) {
    const int signal = ::sigtimedwait(&caught_signals, nullptr, &now);
    if (signal > 0) return signal;
    if (errno != EINTR) return std::nullopt;
  }
}

void answer(AppHandle& app, unsigned char signal) {
  const char* name = sigabbrev_np(signal);
  base::logging::info(LOG_TARGET, "stop signal",
                      {{"signal", name != nullptr ? fmt::format("SIG{}", name) : std::to_string(signal)}});
  app.request_exit(0);
}

}  // namespace

ExitSignals::ExitSignals() {
  // What an earlier one caught and left unanswered is not this one's.
  while (next_byte(false)) {
  }
  report_to.store(signal_pipe().write_end, std::memory_order_release);
  struct sigaction action {};
  action.sa_handler = &on_signal;
  // A system call the signal interrupts in another thread carries on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigemptyset(&caught_signals);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int signal : STOP_SIGNALS) {
    // An ignored one is blocked too: the engine's launcher puts an ignored
    // signal back to its default in a helper, but leaves a blocked one
    // blocked, and the hang-up the user meant the program to outlive would
    // kill its helpers. It stays out of the caught set: blocked, it stays
    // pending here, ignored or not, and is not a stop to answer.
    sigaddset(&blocked, signal);
    if (ignored(signal)) continue;
    if (::sigaction(signal, &action, nullptr) != 0) {
      base::fatal(fmt::format("the stop signal {} cannot be caught: {}", signal, std::strerror(errno)));
    }
    sigaddset(&caught_signals, signal);
  }
  // What the web engine launches from this thread starts with them blocked.
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &blocked, nullptr); error != 0) {
    base::fatal(fmt::format("the stop signals cannot be blocked: {}", std::strerror(error)));
  }
}

ExitSignals::Forwarding ExitSignals::forward_to(std::shared_ptr<AppHandle> app, BeforeAnswer before_answer) {
  return Forwarding(std::move(app), std::move(before_answer));
}

ExitSignals::Forwarding::Forwarding(std::shared_ptr<AppHandle> app, BeforeAnswer before_answer)
    : app_(std::move(app)) {
  // First, so that a signal from now on sets the flag itself; one that came
  // before is answered next.
  exit_flag.store(app_->exit_flag().get());
  while (const auto early = next_byte(false)) {
    if (*early != STOP_READING) answer(*app_, *early);
  }
  // One that came while every thread blocked it (before any of ours ran) is
  // still pending; from here on the signals thread takes those.
  while (const auto pending = next_pending()) answer(*app_, static_cast<unsigned char>(*pending));
  // The thread only borrows the application: this object holds it until the
  // thread has been joined.
  thread_ = base::thread::spawn(
      {.name = "morvel-signals"}, "spawn morvel-signals thread",
      [app = app_.get(), before_answer = std::move(before_answer)] {
        while (const auto signal = next_byte(true)) {
          if (*signal == STOP_READING) return;
          if (before_answer) before_answer(*signal);
          answer(*app, *signal);
        }
        base::logging::error(LOG_TARGET, "the stop signals can no longer be read", {{"error", std::strerror(errno)}});
      });
}

ExitSignals::Forwarding::~Forwarding() {
  if (!thread_.joinable()) return;  // moved from
  exit_flag.store(nullptr);
  // A handler that looked before the line above finishes its store within a
  // few instructions; none can start one now.
  while (handlers_setting.load() != 0) std::this_thread::yield();
  const int fd = signal_pipe().write_end;
  // The thread reads the pipe all the while, so room comes.
  while (::write(fd, &STOP_READING, 1) != 1) {
    if (errno != EAGAIN && errno != EINTR) {
      base::fatal(fmt::format("the signals thread cannot be stopped: {}", std::strerror(errno)));
    }
    pollfd entry{fd, POLLOUT, 0};
    (void)::poll(&entry, 1, -1);
  }
  thread_.join();
}

}  // namespace shell::gtk
