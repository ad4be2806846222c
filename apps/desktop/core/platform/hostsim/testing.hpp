#pragma once

// For tests only: a GoogleTest fixture for code that runs on the simulated Mac.

#include <gtest/gtest.h>

#include "platform/hostsim/simulation.hpp"

namespace platform::hostsim {

// A failure of every call of `call` until the test clears it.
inline Failure every_call_fails(Call call, OSStatus status = -1) {
  return Failure{
      .call = call, .object = {}, .selector = {}, .scope = {}, .status = status, .size = {}, .times = {}};
}

// Starts each test from a scenario and checks on the way out that the test
// left no listener, object, buffer or registration behind and never misused a
// call; then resets for the next test.
class SimulatedMacTest : public ::testing::Test {
 protected:
  virtual Scenario scenario() const { return Scenario::standard(); }

  void SetUp() override { sim().reset(scenario()); }

  void TearDown() override {
    sim().flush_notifications();
    const Leaks left = sim().leaks();
    EXPECT_TRUE(left.none()) << "left behind: " << left.describe();
    for (const auto& misuse : sim().misuse()) ADD_FAILURE() << "misused: " << misuse;
    sim().reset();
  }
};

}  // namespace platform::hostsim
