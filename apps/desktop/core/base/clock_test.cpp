/*
 * Checks that the manual clocks hold still until told to move, and that only the wall clock can go
 * back.
 */
#include "base/clock.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(ManualClocks, MoveOnlyWhenToldAndTheSteadyOneNeverGoesBack) {
  base::clock::ManualSteadyClock steady;
  const auto start = steady.now();
  steady.advance(250ms);
  // The negative step is dropped, so 250ms stays 250ms instead of becoming -750ms.
  steady.advance(-1s);
  EXPECT_EQ(steady.now() - start, 250ms);

  base::clock::ManualWallClock wall(base::clock::WallTime(1'700'000'000s));
  wall.advance(-2s);
  EXPECT_EQ(wall.now().time_since_epoch(), 1'699'999'998s);
  wall.set(base::clock::WallTime(-5s));
  EXPECT_EQ(wall.now().time_since_epoch(), -5s);
}

}  // namespace
