#pragma once

// Keeps the host's sleep, wake and screen-lock signals coming until the
// application's shut-down stops them. Without them the companion works all
// the same; it only no longer lets go of the device before the Mac sleeps.

#include <optional>

#include "base/channel.hpp"
#include "platform/host_events.hpp"

namespace runtime::state {

class HostEventsHandle {
 public:
  // Starts the power and screen-lock threads sending on `sender`, whose
  // receiver the device thread drains. A failure is logged as the warning
  // "host presence events are off" with the error text and leaves the handle
  // empty.
  static HostEventsHandle start(base::channel::Sender<platform::host_events::HostSignal> sender);

  bool running() const { return guard_.has_value(); }

  // Stops the power and screen-lock threads and waits for them. Safe to call
  // again; one caller at a time.
  void stop() {
    if (guard_) guard_->stop();
  }

 private:
  std::optional<platform::host_events::HostEventsGuard> guard_;
};

}  // namespace runtime::state
