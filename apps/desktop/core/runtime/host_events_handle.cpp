/*
 * Turns the platform's start result into a handle the caller gets either way, so a failed start
 * never stops the caller.
 */
#include "runtime/host_events_handle.hpp"

#include "base/logging.hpp"
#include "platform/macos/host_events.hpp"

namespace runtime::state {

HostEventsHandle HostEventsHandle::start(base::channel::Sender<platform::host_events::HostSignal> sender) {
  HostEventsHandle handle;
  auto started = platform::macos::host_events::start(std::move(sender));
  if (started) {
    // Moving the guard in makes stop() reach these threads.
    handle.guard_.emplace(std::move(*started));
  } else {
    base::logging::warn("runtime::state", "host presence events are off", {{"error", started.error().message()}});
  }
  return handle;
}

}  // namespace runtime::state
