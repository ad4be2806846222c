/*
 * Checks the calendar arithmetic of iso_utc on fixed instants, then now_iso through a clock set by
 * hand, so no result depends on the real time.
 */
#include "activity/timestamp.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace std::chrono_literals;

TEST(ActivityTimestamp, IsUtcToTheSecondOnTheProlepticGregorianCalendar) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Neighbouring seconds pin the edges: 4107542399 and 4107542400 lie one second apart, yet step
  // from 28 February to 1 March, since 2100 has no leap day.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {1'700'000'000, "2023-11-14T22:13:20Z"},
      {1'709'208'000, "2024-02-29T12:00:00Z"},
      {1'709'251'199, "2024-02-29T23:59:59Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {4'107'542'399, "2100-02-28T23:59:59Z"},
      {4'107'542'400, "2100-03-01T00:00:00Z"},
      {253'402'300'799, "9999-12-31T23:59:59Z"},
      {253'402'300'800, "10000-01-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::max(), "292277026596-12-04T15:30:07Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {std::numeric_limits<std::int64_t>::min(), "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(activity::iso_utc(c.seconds), c.text) << c.seconds;
}

TEST(ActivityTimestamp, TakesWholeSecondsOfTheWallClock) {
  base::clock::ManualWallClock clock(base::clock::WallTime(1'700'000'000s + 999ms));
  EXPECT_EQ(activity::now_iso(clock), "2023-11-14T22:13:20Z");
  // -1.5 s floors to -2, which iso_utc then clamps to 0.
  clock.set(base::clock::WallTime(-1500ms));
  EXPECT_EQ(activity::now_iso(clock), "1970-01-01T00:00:00Z");
}

}  // namespace
