#pragma once

// What the device thread's tests share: nonces that count up, the simulated
// device on an in-memory port with allow-listed USB ids, and readers for what
// the thread recorded.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "activity/log.hpp"
#include "desk/services.hpp"
#include "device/discovery.hpp"
#include "device/nonce.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/device_task.hpp"
#include "support/device_sim_client.hpp"
#include "support/patience.hpp"
#include "support/sim_port.hpp"

namespace device_task_test {

using namespace std::chrono_literals;
using activity::ActivityKind;

// Each nonce one more than the last, or failures while told to fail.
class CountingNonces final : public device::nonce::NonceSource {
 public:
  explicit CountingNonces(std::shared_ptr<bool> fail = std::make_shared<bool>(false)) : fail_(std::move(fail)) {}

  std::expected<std::uint32_t, device::nonce::NonceError> next_nonce() override {
    if (*fail_) return std::unexpected(device::nonce::NonceError{5, "no entropy"});
    return next_++;
  }

 private:
  std::shared_ptr<bool> fail_;
  std::uint32_t next_ = 0x1000;
};

using test_support::eventually;
using test_support::PATIENCE;

// What the simulator prints for each frame of control labels it is shown.
inline constexpr const char* LABELS = "event message ControlLabels";

// Whether the device thread has run a whole turn begun after the call, up to
// and including its offer and the host services it publishes near the end
// of every turn: it writes them into `services` whenever the slot holds
// something else, so a slot emptied here is filled again by the turn under
// way, and emptied again, by the next.
inline ::testing::AssertionResult turn_passed(desk::catalog::ServicesSlot& services) {
  for (int end = 1; end <= 2; ++end) {
    services.with_locked([](std::optional<desk::catalog::Services>& value) { value.reset(); });
    if (!eventually([&] { return services.with_locked([](const auto& value) { return value.has_value(); }); },
                    PATIENCE)) {
      return ::testing::AssertionFailure() << "the device thread stopped turning";
    }
  }
  return ::testing::AssertionSuccess();
}

// The same, and all the thread sent the device up to the end of that turn is
// in the simulator's log, before the line that reports a request for the
// device's internals made afterwards (`request`; the thread sends it in a
// later turn, to a device in session whose identity it has heard). Lines
// before it stay unread.
inline ::testing::AssertionResult turn_passed(desk::catalog::ServicesSlot& services, test_support::DeviceSim& sim,
                                              const std::function<void()>& request) {
  if (auto passed = turn_passed(services); !passed) return passed;
  request();
  if (!sim.wait_for("event internals-request", PATIENCE)) {
    return ::testing::AssertionFailure() << "the request for the internals never reached the device, which saw "
                                         << ::testing::PrintToString(sim.unread());
  }
  return ::testing::AssertionSuccess();
}

inline catalog::UsbId allowed_usb_id() { return device::discovery::default_allowlist().front(); }

inline test_support::SimPort make_port(std::string path = "/dev/ttyACM7") {
  const auto id = allowed_usb_id();
  return test_support::SimPort(std::move(path), id.vendor, id.product);
}

// Ports listed and opened through the simulated port.
inline runtime::device_task::PortAccess access_to(test_support::SimPort& port) {
  return runtime::device_task::PortAccess{
      [&port] { return port.list(); },
      [&port](const std::string& path)
          -> std::expected<runtime::device_task::PortAccess::Link, device::transport::LinkError> {
        if (path != port.path()) {
          return std::unexpected(device::transport::LinkError{device::transport::LinkErrorKind::Io, 2, "no such port"});
        }
        return port.open();
      }};
}

// The thread's surroundings on the manual clock and the simulated port: its
// waits only move the clock on.
inline runtime::device_task::Environment manual_environment(base::clock::ManualSteadyClock& steady,
                                                           test_support::SimPort& port) {
  runtime::device_task::Environment environment;
  environment.clock = &steady;
  environment.ports = access_to(port);
  environment.nonces = std::make_unique<CountingNonces>();
  environment.sleep = [&steady](std::chrono::milliseconds d) { steady.advance(d); };
  return environment;
}

// One turn; a wait on an open link returns at once here, so the turn's 50 ms
// are added when the turn itself let no time pass.
inline void run_turn(runtime::device_task::DeviceTask& task, base::clock::ManualSteadyClock& steady) {
  const auto before = steady.now();
  task.turn();
  if (steady.now() == before) steady.advance(50ms);
}

// Turns until `done` holds after one, or the clock has moved `limit` on.
inline bool run_turns_until(runtime::device_task::DeviceTask& task, base::clock::ManualSteadyClock& steady,
                            const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto start = steady.now();
  while (steady.now() - start < limit) {
    run_turn(task, steady);
    if (done()) return true;
  }
  return false;
}

inline std::vector<ActivityKind> kinds(const activity::ActivityLog& log) {
  std::vector<ActivityKind> out;
  for (const auto& event : log.recent(activity::ACTIVITY_LOG_CAPACITY)) out.push_back(event.kind);
  return out;
}

inline std::size_t count_of(const std::vector<ActivityKind>& list, ActivityKind kind) {
  return static_cast<std::size_t>(std::count(list.begin(), list.end(), kind));
}

inline std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

}  // namespace device_task_test
