/*
 * Drives the clock with a manual source, so weeks pass in one call, and checks the counts on both
 * sides of the 32-bit limit. A second test makes one addition that fits and one that leaves the
 * clock's range.
 */
#include "runtime/device_clock.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::chrono_literals;
using runtime::device_task::DeviceClock;
using runtime::device_task::Instant;

TEST(DeviceClockTest, CountsFromTheEpochInSixtyFourBitsWithAWrappingAndASaturatingThirtyTwoBitForm) {
  base::clock::ManualSteadyClock steady{Instant(std::chrono::hours(5))};
  DeviceClock clock(steady);
  steady.advance(10s);
  clock.start_epoch();
  EXPECT_EQ(clock.since_epoch(Instant(std::chrono::hours(5))), 0ms);  // before the epoch

  struct Case {
    std::chrono::milliseconds elapsed;
    std::uint32_t wrapping;
    std::uint32_t saturating;
  };
  constexpr std::int64_t WRAP = std::int64_t{1} << 32;
  const Case cases[] = {
      {0ms, 0, 0},
      {1500ms, 1500, 1500},
      {std::chrono::milliseconds(WRAP - 1), 0xFFFFFFFF, 0xFFFFFFFF},
      {std::chrono::milliseconds(WRAP), 0, 0xFFFFFFFF},
      {std::chrono::milliseconds(WRAP + 250), 250, 0xFFFFFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elapsed.count());
    // A new source and clock for each case keep the elapsed times from adding up.
    base::clock::ManualSteadyClock now{clock.epoch()};
    DeviceClock view(now);
    view.start_epoch();
    now.advance(c.elapsed);
    EXPECT_EQ(view.since_epoch(), c.elapsed);
    EXPECT_EQ(view.wrapping_ms(), c.wrapping);
    EXPECT_EQ(view.saturating_ms(), c.saturating);
  }
}

TEST(DeviceClockTest, AnInstantPastTheClocksRangeStopsTheProgram) {
  EXPECT_EQ(runtime::device_task::later(Instant(1s), 500ms), Instant(1500ms));
  // Ten ticks below the maximum: with any tick shorter than 0.1 ms, a delay of 1 ms no longer
  // fits.
  const Instant last(Instant::duration(std::numeric_limits<Instant::rep>::max() - 10));
  EXPECT_DEATH((void)runtime::device_task::later(last, 1ms), "overflow when adding durations");
}

}  // namespace
