#include "platform/macos/host_events.hpp"

#include <memory>
#include <optional>
#include <string>
#include <stop_token>
#include <system_error>

#include "base/thread.hpp"
#include "platform/macos/foreground.hpp"
#include "platform/macsys/core_foundation.hpp"

namespace platform::macos::host_events {
namespace {

using namespace platform::macsys;
using platform::host_events::Ack;
using platform::host_events::HostSignalKind;

constexpr std::string_view POWER_THREAD = "morvel-power";
constexpr std::string_view LOCK_THREAD = "morvel-lock";
constexpr std::string_view REGISTER_FAILED = "IORegisterForSystemPower failed";
constexpr std::string_view POWER_THREAD_EXITED = "power thread exited";

// Empty: the power thread is registered and running.
using Ready = std::optional<std::string>;

void power_thread(base::channel::Sender<HostSignal> sender, const std::stop_token& stop,
                  base::channel::ReplySender<Ready> ready) {
  PowerContext context{std::move(sender)};
  IONotificationPortRef port = nullptr;
  io_object_t notifier = 0;
  const io_connect_t root = IORegisterForSystemPower(&context, &port, on_power_message, &notifier);
  if (root == 0 || port == nullptr) {
    (void)std::move(ready).send(Ready(std::string(REGISTER_FAILED)));
    return;
  }
  context.root.store(root);
  CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port);
  CFRunLoopRef loop = CFRunLoopGetCurrent();
  CFRunLoopAddSource(loop, source, kCFRunLoopCommonModes);
  (void)std::move(ready).send(Ready());

  {
    // The stop ends the run under way; and with the source gone from the
    // loop, a run that begins after the stop returns at once, as a stop on a
    // loop not yet running counts for nothing.
    const std::stop_callback end_run(stop, [loop, source] {
      CFRunLoopRemoveSource(loop, source, kCFRunLoopCommonModes);
      CFRunLoopStop(loop);
    });
    const double slice = std::chrono::duration<double>(RUN_LOOP_SLICE).count();
    while (!stop.stop_requested()) CFRunLoopRunInMode(kCFRunLoopDefaultMode, slice, false);
  }

  CFRunLoopRemoveSource(loop, source, kCFRunLoopCommonModes);
  (void)IODeregisterForSystemPower(&notifier);
  (void)IOServiceClose(root);
  IONotificationPortDestroy(port);
}

}  // namespace

void poll_screen_lock(base::channel::Sender<HostSignal> sender, const std::stop_token& stop,
                      std::chrono::milliseconds every) {
  bool locked = false;
  while (!stop.stop_requested()) {
    const bool now_locked = foreground::screen_locked();
    if (now_locked != locked) {
      locked = now_locked;
      const HostSignalKind kind = locked ? HostSignalKind::Locked : HostSignalKind::Unlocked;
      // The device thread is gone: nobody is left to tell.
      if (!sender.send(HostSignal{std::nullopt, kind})) return;
    }
    if (!base::thread::sleep_unless_stopped(stop, every)) return;
  }
}

void on_power_message(void* refcon, io_service_t, natural_t message_type, void* message_argument) {
  auto* context = static_cast<PowerContext*>(refcon);
  const auto argument = reinterpret_cast<std::intptr_t>(message_argument);
  switch (message_type) {
    case kIOMessageCanSystemSleep:
      (void)IOAllowPowerChange(context->root.load(), argument);
      return;
    case kIOMessageSystemWillSleep: {
      auto [ack, acked] = base::channel::oneshot<Ack>();
      // Sent: wait for the device thread to let go of the device, or for it to
      // drop the signal unanswered. Not sent: nobody to wait for.
      if (context->sender.send(HostSignal{std::move(ack), HostSignalKind::Suspending})) {
        (void)acked.recv_for(ACK_WAIT);
      }
      (void)IOAllowPowerChange(context->root.load(), argument);
      return;
    }
    case kIOMessageSystemHasPoweredOn:
      (void)context->sender.send(HostSignal{std::nullopt, HostSignalKind::Resumed});
      return;
    default:
      return;
  }
}

std::expected<HostEventsGuard, HostEventsError> start(base::channel::Sender<HostSignal> sender) {
  std::stop_source stop = base::thread::make_stop_source();
  auto [ready_sender, ready] = base::channel::oneshot<Ready>();

  auto power = base::thread::try_spawn(
      {.name = std::string(POWER_THREAD)},
      [sender, stop = stop.get_token(), ready_sender = std::move(ready_sender)]() mutable {
        power_thread(std::move(sender), stop, std::move(ready_sender));
      });
  if (!power) return std::unexpected(HostEventsError(std::generic_category().message(power.error())));
  // From here on, a failure stops and waits for what was started.
  HostEventsGuard guard(stop);
  guard.adopt(std::move(*power));

  auto answer = ready.recv();
  if (!answer) return std::unexpected(HostEventsError(std::string(POWER_THREAD_EXITED)));
  if (*answer) return std::unexpected(HostEventsError(std::move(**answer)));

  auto lock = base::thread::try_spawn({.name = std::string(LOCK_THREAD)},
                                      [sender = std::move(sender), stop = stop.get_token()]() mutable {
                                        poll_screen_lock(std::move(sender), stop);
                                      });
  if (!lock) return std::unexpected(HostEventsError(std::generic_category().message(lock.error())));
  guard.adopt(std::move(*lock));
  return guard;
}

}  // namespace platform::macos::host_events
