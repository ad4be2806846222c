#pragma once

// For the audio service tests: forced failures and the notices a service sent.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "platform/hostsim/testing.hpp"

#include "platform/hostsim/simulation.hpp"

namespace platform::macos::testing {

// A forced failure of `call` on one property of one object; `size` makes
// the call succeed with that size instead, `times` limits how often it hits.
struct FailureOf {
  hostsim::Call call;
  macsys::AudioObjectID object;
  macsys::AudioObjectPropertySelector selector;
  std::optional<macsys::AudioObjectPropertyScope> scope = std::nullopt;

  hostsim::Failure status(macsys::OSStatus status, std::optional<int> times = std::nullopt) const {
    return {call, object, selector, scope, status, std::nullopt, times};
  }
  hostsim::Failure size(std::uint32_t size) const {
    return {call, object, selector, scope, macsys::noErr, size, std::nullopt};
  }
};

// Every notice the service has sent so far. `sync` is a call that goes
// through the service thread: once the simulation has delivered its pending
// notifications (each posts a command) and `sync` has been answered, every
// command posted before has been served.
template <class Service, class Sync>
auto notices(const Service& service, Sync sync) {
  hostsim::sim().flush_notifications();
  (void)sync();
  std::vector<typename decltype(service.try_recv_change())::value_type> all;
  while (auto change = service.try_recv_change()) all.push_back(std::move(*change));
  return all;
}

// A simulated Mac and a manual clock for the services a test starts.
template <class Service>
class ServiceTest : public hostsim::SimulatedMacTest {
 protected:
  explicit ServiceTest(const std::atomic<std::uintptr_t>& next_token) : next_token_(next_token) {}

  // A service on the manual clock; token_ is the one it took.
  std::unique_ptr<Service> start() {
    auto service = std::make_unique<Service>(clock_);
    token_ = next_token_.load() - 1;
    return service;
  }

  std::shared_ptr<base::clock::ManualSteadyClock> clock_ = std::make_shared<base::clock::ManualSteadyClock>();
  std::uintptr_t token_ = 0;

 private:
  const std::atomic<std::uintptr_t>& next_token_;
};

}  // namespace platform::macos::testing
