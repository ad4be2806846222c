#pragma once

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a stop from the system, a log-out) end
// the program the way a quit does: the exit request tells the device thread
// to stop at once, the loop ends, then the shut-down after it says goodbye
// to the device and joins the device thread. They are caught
// from the moment this is made until it goes: one that comes during start-up
// waits for the loop, one that comes during the shut-down cannot cut it
// short.

#include <memory>
#include <vector>

#include "shell/app_handle.hpp"

namespace shell::gtk {

class ExitSignals {
 public:
  ExitSignals();
  ~ExitSignals();
  ExitSignals(const ExitSignals&) = delete;
  ExitSignals& operator=(const ExitSignals&) = delete;

  // From now on a signal asks `app` to exit with status 0; one that came
  // before asks at once. Main thread.
  void forward_to(std::weak_ptr<AppHandle> app);

 private:
  void caught();

  std::vector<unsigned> sources_;
  std::weak_ptr<AppHandle> app_;
  bool pending_ = false;
};

}  // namespace shell::gtk
