/*
 * Drives a failed start against the simulated Mac: power registration is made to fail, and the
 * test then reads back the handle's state and the captured log.
 */
#include "runtime/host_events_handle.hpp"

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "platform/hostsim/testing.hpp"

namespace {

using platform::host_events::HostSignal;
using platform::hostsim::Call;
using platform::hostsim::sim;

using HostEventsHandleTest = platform::hostsim::SimulatedMacTest;

TEST_F(HostEventsHandleTest, AFailedStartIsAWarningAndNothingMore) {
  sim().inject(platform::hostsim::every_call_fails(Call::RegisterForSystemPower));
  // Must exist before start, which logs during the call.
  base::logging::Capture capture;
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  const auto handle = runtime::state::HostEventsHandle::start(std::move(sender));
  EXPECT_FALSE(handle.running());
  const auto records = capture.records();
  // Ends the test on a wrong count, since records[0] below needs an element.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::logging::Level::Warn);
  EXPECT_EQ(records[0].message, "host presence events are off");
  EXPECT_EQ(records[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"error", "IORegisterForSystemPower failed"}}));
  sim().clear_failures();
}

}  // namespace
