// Power management on the simulated Mac: registrations for system power
// messages, delivered through notification ports on the registering thread's
// run loop, and sleeps that wait for every client to allow them.

#include <algorithm>

#include "platform/hostsim/state.hpp"
#include "platform/macsys/power.hpp"

namespace platform::hostsim {
namespace {

using detail::PowerRegistration;
using detail::state;
using namespace platform::macsys;

// Closing the root, deregistering the notifier and destroying the port each clear one of these. A
// client may do them in any order, and the first one done ends delivery.
bool receives(const PowerRegistration& r) { return r.root_open && r.notifier_live && r.port != nullptr; }

// Sends one message to every client and waits until each has allowed it or
// the limit has passed. The caller holds the lock.
std::pair<std::size_t, bool> ask_all(detail::State& s, std::unique_lock<std::mutex>& lock, natural_t message,
                                     std::chrono::steady_clock::time_point deadline) {
  // Holds the message numbers rather than references to registrations. The wait below lets go of
  // the lock, and a registration added meanwhile could move the vector's elements.
  std::vector<std::intptr_t> awaited;
  for (auto& r : s.registrations) {
    if (!receives(r)) continue;
    // A fresh number for each message. The client hands it back through IOAllowPowerChange, and
    // because answers stay in s.allowed until a reset, a reused number could be taken as answered
    // already.
    const std::intptr_t argument = s.next_power_argument++;
    r.port->pending.push_back({message, argument});
    awaited.push_back(argument);
  }
  // Messages are queued first, then the loops are woken to pick them up. The wait that follows
  // gives up the lock, which IOAllowPowerChange needs to record an answer. With no clients the
  // condition holds at once and the result is zero clients, all allowed.
  detail::wake_run_loops(s);
  const bool all = s.power_answer.wait_until(lock, deadline, [&] {
    return std::ranges::all_of(awaited, [&](std::intptr_t a) { return std::ranges::find(s.allowed, a) != s.allowed.end(); });
  });
  return {awaited.size(), all};
}

}  // namespace

// Each of the two questions has the full limit to itself, so a silent client can hold this up for
// twice the limit. The second message goes out even when the first was not allowed in time.
SleepReport Simulation::system_sleep(std::chrono::milliseconds limit) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  SleepReport report;
  const auto [clients, can_sleep] = ask_all(s, lock, kIOMessageCanSystemSleep, std::chrono::steady_clock::now() + limit);
  report.clients = clients;
  report.can_sleep_allowed = can_sleep;
  // Taken once and used for both the deadline and the measured wait, so a wait that runs out
  // measures at least the limit.
  const auto start = std::chrono::steady_clock::now();
  report.will_sleep_allowed = ask_all(s, lock, kIOMessageSystemWillSleep, start + limit).second;
  report.will_sleep_wait = std::chrono::steady_clock::now() - start;
  return report;
}

// Queues the message and returns without waiting. Waking needs no permission, so the argument is
// zero and no answer is looked for.
void Simulation::system_wake() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& r : s.registrations) {
    if (receives(r)) r.port->pending.push_back({kIOMessageSystemHasPoweredOn, 0});
  }
  detail::wake_run_loops(s);
}

std::size_t Simulation::power_registrations() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return static_cast<std::size_t>(std::ranges::count_if(s.registrations, receives));
}

}  // namespace platform::hostsim

namespace platform::macsys {

using hostsim::Call;
using hostsim::detail::state;

// Returns the root port, or 0 on failure with the outputs untouched. The caller ends up with three
// things to take down: the root, the notifier and the notification port.
io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* port, IOServiceInterestCallback callback,
                                      io_object_t* notifier) {
  if (port == nullptr || callback == nullptr || notifier == nullptr) return 0;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Taken before anything is made, so a refused registration leaves no objects behind.
  if (hostsim::detail::take_failure(s, Call::RegisterForSystemPower)) return 0;
  auto* new_port = hostsim::detail::make<OpaqueIONotificationPort>(s);
  // The port owns its source: release() lets go of the source when the port goes. The pointer back
  // from source to port takes no reference, so the two do not keep each other alive.
  new_port->source = hostsim::detail::make<OpaqueCFRunLoopSource>(s);
  new_port->source->port = new_port;
  hostsim::detail::PowerRegistration registration;
  // Root and notifier are drawn from one counter, so neither number can be mistaken for the other.
  registration.root = s.next_root++;
  registration.notifier = s.next_root++;
  registration.refcon = refcon;
  registration.callback = callback;
  registration.port = new_port;
  s.registrations.push_back(registration);
  *port = new_port;
  *notifier = registration.notifier;
  return registration.root;
}

// Marks the registration instead of erasing it, because its root may still be open. The caller's
// handle is zeroed, and a copy kept elsewhere is refused from then on.
IOReturn IODeregisterForSystemPower(io_object_t* notifier) {
  if (notifier == nullptr) return kIOReturnBadArgument;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& r : s.registrations) {
    if (r.notifier == *notifier && r.notifier_live) {
      r.notifier_live = false;
      *notifier = 0;
      return kIOReturnSuccess;
    }
  }
  return kIOReturnBadArgument;
}

// Needs only an open root, so a client that has already deregistered its notifier can still answer
// a message it received. Waking the waiter makes ask_all check its list again.
IOReturn IOAllowPowerChange(io_connect_t kernel_port, std::intptr_t notification_id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (const auto& r : s.registrations) {
    if (r.root == kernel_port && r.root_open) {
      s.allowed.push_back(notification_id);
      s.power_answer.notify_all();
      return kIOReturnSuccess;
    }
  }
  return kIOReturnBadArgument;
}

kern_return_t IOServiceClose(io_connect_t connect) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& r : s.registrations) {
    if (r.root == connect && r.root_open) {
      r.root_open = false;
      return kIOReturnSuccess;
    }
  }
  return kIOReturnNotOpen;
}

CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef port) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = hostsim::detail::as<OpaqueIONotificationPort>(s, port, Kind::NotificationPort,
                                                              "IONotificationPortGetRunLoopSource");
  return found == nullptr ? nullptr : found->source;
}

void IONotificationPortDestroy(IONotificationPortRef port) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  auto* found = hostsim::detail::as<OpaqueIONotificationPort>(s, port, Kind::NotificationPort,
                                                              "IONotificationPortDestroy");
  if (found == nullptr) return;
  // Attachments point at the source, which goes with the port, so they are removed before the
  // release. The registrations are cut loose for the same reason: ask_all would otherwise queue
  // messages on a deleted port.
  std::erase_if(s.attachments, [&](const hostsim::detail::Attachment& a) { return a.source == found->source; });
  for (auto& r : s.registrations) {
    if (r.port == found) r.port = nullptr;
  }
  hostsim::detail::release(s, found);
}

}  // namespace platform::macsys
