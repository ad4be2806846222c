#pragma once

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a stop from the system, a log-out) end
// the program the way a quit does: the exit request tells the device thread
// to stop, the loop ends, then the shut-down after it says goodbye to the
// device and joins the device thread.
//
// The device side hears of the stop as the signal comes, whatever the main
// thread is doing and however late the other threads are scheduled: the
// handler itself sets the application's exit flag, so from that moment the
// device thread opens no port, greets no device and starts no flashing tool.
// The request itself (and its log line) comes from a thread of its own
// ("morvel-signals"), so a main loop held by a long job (a busy web view can
// hold it for seconds) does not hold it back. Ending the loop stays with the
// main thread.
//
// The signals are caught by a handler, and blocked on the thread that makes
// ExitSignals (the main thread, which goes on to open the windows). The web
// engine launches its helper processes from that thread, and a launched
// process starts with its launcher's blocked signals: a Ctrl-C typed in the
// terminal, a hang-up or a log-out reaches every process of the companion's
// group or session, and a helper killed by it before it has told the engine
// its process id makes the engine end the whole program. Blocked, the stop
// is the companion's alone; its helpers are ended on its way out
// (engine_helpers.hpp). Every other thread the program starts takes the signals
// (base/thread.hpp), as do the children it starts itself, which begin with
// nothing blocked (platform/process.hpp).
//
// The handler only sets the flag and writes the signal's number into a pipe
// the signals thread reads; a signal that comes before there is an
// application to ask waits there, or stays pending while no thread takes it.
// From the moment ExitSignals is made no signal ends the process by itself:
// one that comes during the shut-down, or after it, cannot cut it short. A
// signal the program was started with ignored (under nohup, or in the
// background of a script) stays ignored: its user meant the program to
// outlive a hang-up or a Ctrl-C. It is blocked on the main thread all the
// same, so that the helpers outlive it too.

#include <functional>
#include <memory>

#include "base/thread.hpp"
#include "shell/app_handle.hpp"

namespace shell::gtk {

class ExitSignals {
 public:
  class Forwarding;

  // What the signals thread does with a signal before it answers it; nothing
  // in the program. Tests hold the thread there.
  using BeforeAnswer = std::function<void(int signal)>;

  // Catches the signals from now on, for the rest of the process, except those
  // the process already ignores, and blocks them all on the calling thread; what
  // an earlier one caught is dropped. Make it first, on the main thread:
  // until then a signal ends the process at once. One at a time.
  ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // From now on every signal sets `app`'s exit flag in its handler and asks
  // `app` to exit with status 0 from the signals thread; one that came
  // before (caught, or pending while no thread took it) asks here, on the
  // thread that made ExitSignals, before this returns (so a set-up after it
  // sees the request). Until the returned Forwarding goes: let it go before
  // your own reference to `app`.
  [[nodiscard]] Forwarding forward_to(std::shared_ptr<AppHandle> app, BeforeAnswer before_answer = {});
};

// The signals thread. Its end stops the handler's stores into the exit flag,
// stops and joins the thread, then lets go of the application on the thread
// that ends it; signals after that are left unanswered.
class ExitSignals::Forwarding {
 public:
  ~Forwarding();
  Forwarding(Forwarding&&) noexcept = default;
  Forwarding& operator=(Forwarding&&) = delete;

 private:
  friend class ExitSignals;
  Forwarding(std::shared_ptr<AppHandle> app, BeforeAnswer before_answer);

  std::shared_ptr<AppHandle> app_;
  base::thread::JoinHandle thread_;
};

}  // namespace shell::gtk
