/*
 * Checks that the manual clocks move only as told, and how each takes a step back.
 */
#include "runtime/clock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ManualClocks, MoveOnlyWhenToldAndTheSteadyOneNeverGoesBack) {
  runtime::clock::ManualSteadyClock steady;
  const auto start = steady.now();
  steady.advance(250ms);
  steady.advance(-1s);
  // The negative step is ignored, not subtracted from the 250 ms.
  EXPECT_EQ(steady.now() - start, 250ms);

  runtime::clock::ManualWallClock wall(runtime::clock::WallTime(1'700'000'000s));
  wall.advance(-2s);
  EXPECT_EQ(wall.now().time_since_epoch(), 1'699'999'998s);
  wall.set(runtime::clock::WallTime(-5s));
  // Wall time may even lie before the epoch.
  EXPECT_EQ(wall.now().time_since_epoch(), -5s);
}

}  // namespace
