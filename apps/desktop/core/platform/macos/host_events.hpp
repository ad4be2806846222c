#pragma once

// Starts the threads "morvel-power" and "morvel-lock", which tell the device
// thread when the Mac goes to sleep, wakes up, or has its screen locked or
// unlocked. Both only send `HostSignal`s on the channel they are given.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <stop_token>

#include "base/channel.hpp"
#include "platform/host_events.hpp"
#include "platform/macsys/power.hpp"

namespace platform::macos::host_events {

using platform::host_events::HostEventsError;
using platform::host_events::HostEventsGuard;
using platform::host_events::HostSignal;

// The longest the power thread holds up a sleep waiting for the device
// thread to say it has let go of the device.
inline constexpr std::chrono::milliseconds ACK_WAIT{500};
// How often the screen-lock thread reads the lock state.
inline constexpr std::chrono::milliseconds LOCK_POLL{250};
// How long the power thread runs its run loop at a time; a stop ends the run
// at once.
inline constexpr std::chrono::milliseconds RUN_LOOP_SLICE{250};

// What the power callback works with, on the power thread.
struct PowerContext {
  base::channel::Sender<HostSignal> sender;
  // The root power connection; written once after registration, before the
  // callback can run.
  std::atomic<macsys::io_connect_t> root{0};
};

// Starts both threads; answers once the power thread has registered for
// power messages. On failure no thread is left running. The guard stops and
// joins both.
[[nodiscard]] std::expected<HostEventsGuard, HostEventsError> start(base::channel::Sender<HostSignal> sender);

// The screen-lock thread's body: reads the lock state at once and then every
// `every`, and sends Locked or Unlocked on each change, until the stop (which
// ends a wait at once) or until nobody is left to tell.
void poll_screen_lock(base::channel::Sender<HostSignal> sender, const std::stop_token& stop,
                      std::chrono::milliseconds every = LOCK_POLL);

// The power callback: `refcon` is the power thread's PowerContext.
void on_power_message(void* refcon, macsys::io_service_t service, macsys::natural_t message_type,
                      void* message_argument);

}  // namespace platform::macos::host_events
