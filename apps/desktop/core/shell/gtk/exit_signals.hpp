#pragma once

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a stop from the system, a log-out) end
// the program the way a quit does: the exit request tells the device thread
// to stop, the loop ends, then the shut-down after it says goodbye to the
// device and joins the device thread.
//
// The request is made as the signal comes, whatever the main thread is
// doing: a thread of its own ("morvel-signals") makes it, so a main loop
// held by a long job (a busy web view can hold it for seconds) cannot let
// the device thread open a port, greet a device or start the flashing tool
// after the signal. Ending the loop stays with the main thread.
//
// The signals are caught, not blocked: a blocked signal stays blocked in
// every program started from a thread that blocks it, and the web engine
// starts its helper processes from threads of its own. The handler only
// writes the signal's number into a pipe the signals thread reads; a signal
// that comes before there is an application to ask waits there. From the
// moment ExitSignals is made no signal ends the process by itself: one that
// comes during the shut-down, or after it, cannot cut it short.

#include <memory>

#include "base/thread.hpp"
#include "shell/app_handle.hpp"

namespace shell::gtk {

class ExitSignals {
 public:
  class Forwarding;

  // Catches the signals from now on, for the rest of the process; what an
  // earlier one caught is dropped. Make it first: until then a signal ends
  // the process at once. One at a time.
  ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // From now on every signal asks `app` to exit with status 0, from the
  // signals thread; one that came before asks here, on the calling thread,
  // before this returns (so a set-up after it sees the request). Until the
  // returned Forwarding goes: let it go before your own reference to `app`.
  [[nodiscard]] Forwarding forward_to(std::shared_ptr<AppHandle> app);
};

// The signals thread. Its end stops and joins the thread, then lets go of
// the application on the thread that ends it; signals after that are left
// unanswered.
class ExitSignals::Forwarding {
 public:
  ~Forwarding();
  Forwarding(Forwarding&&) noexcept = default;
  Forwarding& operator=(Forwarding&&) = delete;

 private:
  friend class ExitSignals;
  explicit Forwarding(std::shared_ptr<AppHandle> app);

  std::shared_ptr<AppHandle> app_;
  base::thread::JoinHandle thread_;
};

}  // namespace shell::gtk
