#include "morvel-model/self_play.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using morvel_model::mascot::MascotAction;
using morvel_model::mascot::MascotPersonality;
using morvel_model::mascot::SelfPlay;
using morvel_model::mascot::SelfPlayAction;
using morvel_model::state::CompanionState;

TEST(SelfPlay, FirstScheduleComesFromOneGeneratorStep) {
  const SelfPlay play(MascotPersonality::Cozy, true, 0, 0);
  EXPECT_EQ(play.rng(), 1013904223U);
  EXPECT_EQ(play.due_ms(), 9501U);  // 8000 + 1013904223 % 8001
}

TEST(SelfPlay, ActsExactlyAtTheDueTime) {
  SelfPlay play(MascotPersonality::Cozy, true, 0, 0);

  EXPECT_EQ(play.poll(9500, CompanionState::Idle), std::nullopt);
  EXPECT_EQ(play.rng(), 1013904223U);
  EXPECT_EQ(play.due_ms(), 9501U);

  // Three steps from 1013904223: the first picks the action, the second is the
  // seed, the third schedules the next action.
  EXPECT_EQ(play.poll(9501, CompanionState::Idle), (SelfPlayAction{MascotAction::Tickle, 3519870697U}));
  EXPECT_EQ(play.rng(), 2868466484U);
  EXPECT_EQ(play.due_ms(), 21472U);
}

TEST(SelfPlay, OnlyAnIdleOrHappyMascotActs) {
  struct Case {
    CompanionState state;
    bool acts;
  };
  const Case cases[] = {{CompanionState::Booting, false}, {CompanionState::Idle, true},
                        {CompanionState::Happy, true},    {CompanionState::Busy, false},
                        {CompanionState::Sleeping, false}, {CompanionState::Offline, false}};
  for (const Case& c : cases) {
    SelfPlay play(MascotPersonality::Cozy, true, 0, 0);
    const auto action = play.poll(9501, c.state);
    EXPECT_EQ(action.has_value(), c.acts) << static_cast<int>(c.state);
    if (!c.acts) {
      // A skipped action costs one generator step and a fresh delay from now.
      EXPECT_EQ(play.rng(), 1196435762U);
      EXPECT_EQ(play.due_ms(), 9501U + 8000U + 1196435762U % 8001U);
    }
  }
}

TEST(SelfPlay, DueTimeBeforeTheClockWrapsIsStillReached) {
  // Find a start that puts the first due time in the last few seconds before
  // the wrap, then poll with the clock already past it.
  const std::uint32_t start = 0xFFFFFFFFU - 16000U;
  SelfPlay play(MascotPersonality::Cozy, true, 0, start);
  ASSERT_GT(play.due_ms(), start);
  EXPECT_EQ(play.poll(play.due_ms() - 1, CompanionState::Idle), std::nullopt);
  EXPECT_TRUE(play.poll(5, CompanionState::Idle).has_value());
  // The next due time lies past the wrap, a normal delay after 5.
  EXPECT_GE(play.due_ms(), 5U + 8000U);
  EXPECT_LE(play.due_ms(), 5U + 16000U);

  // And a due time that itself wrapped is not taken as passed by a clock
  // still short of the wrap.
  SelfPlay late(MascotPersonality::Calm, true, 7, 0xFFFFFFFFU - 100U);
  ASSERT_LT(late.due_ms(), 30000U);
  EXPECT_EQ(late.poll(0xFFFFFFFFU, CompanionState::Idle), std::nullopt);
}

TEST(SelfPlay, DelaysStayWithinThePersonalitysRangeBothEndsIncluded) {
  struct Case {
    MascotPersonality personality;
    std::uint32_t min_ms;
    std::uint32_t max_ms;
  };
  const Case cases[] = {{MascotPersonality::Cozy, 8000, 16000},
                        {MascotPersonality::Playful, 4000, 8000},
                        {MascotPersonality::Calm, 18000, 30000}};
  for (const Case& c : cases) {
    SelfPlay play(c.personality, true, 12345, 0);
    std::uint32_t now = 0;
    for (int i = 0; i < 2000; ++i) {
      const std::uint32_t delay = play.due_ms() - now;
      ASSERT_GE(delay, c.min_ms);
      ASSERT_LE(delay, c.max_ms);
      now = play.due_ms();
      ASSERT_TRUE(play.poll(now, CompanionState::Happy).has_value());
    }
  }
}

TEST(SelfPlay, SettersRescheduleFromTheirOwnTime) {
  SelfPlay play(MascotPersonality::Cozy, false, 0, 0);
  // Disabled: even long past its due time nothing happens and nothing moves.
  const std::uint32_t due = play.due_ms();
  EXPECT_EQ(play.poll(100000, CompanionState::Idle), std::nullopt);
  EXPECT_EQ(play.due_ms(), due);

  play.set_enabled(true, 100000);
  EXPECT_GE(play.due_ms(), 108000U);
  EXPECT_LE(play.due_ms(), 116000U);
  EXPECT_EQ(play.poll(107999, CompanionState::Idle), std::nullopt);

  play.set_personality(MascotPersonality::Playful, 200000);
  EXPECT_GE(play.due_ms(), 204000U);
  EXPECT_LE(play.due_ms(), 208000U);

  const std::uint32_t rng_before = play.rng();
  play.set_enabled(false, 300000);  // disabling reschedules too
  EXPECT_NE(play.rng(), rng_before);
  EXPECT_GE(play.due_ms(), 304000U);
}

TEST(SelfPlay, SameArgumentsGiveTheSameSequence) {
  SelfPlay a(MascotPersonality::Playful, true, 0x4D4F5256U, 0);
  SelfPlay b(MascotPersonality::Playful, true, 0x4D4F5256U, 0);
  std::vector<SelfPlayAction> seen;
  for (std::uint32_t now = 0; now < 200000; now += 50) {
    const auto x = a.poll(now, CompanionState::Idle);
    const auto y = b.poll(now, CompanionState::Idle);
    ASSERT_EQ(x, y);
    if (x) seen.push_back(*x);
  }
  // Enough actions to show that all five kinds come up.
  std::vector<bool> kinds(5, false);
  for (const auto& action : seen) kinds[static_cast<int>(action.action)] = true;
  EXPECT_GT(seen.size(), 20U);
  EXPECT_EQ(kinds, std::vector<bool>(5, true));
}

// A seed taken by hand moves the generator on but leaves the schedule alone;
// the next action continues from the advanced state.
TEST(SelfPlay, AdvanceStepsTheGeneratorWithoutRescheduling) {
  SelfPlay play(MascotPersonality::Cozy, true, 0, 0);
  EXPECT_EQ(play.advance(), 1196435762U);
  EXPECT_EQ(play.advance(), 3519870697U);
  EXPECT_EQ(play.rng(), 3519870697U);
  EXPECT_EQ(play.due_ms(), 9501U);
  EXPECT_EQ(play.poll(9500, CompanionState::Idle), std::nullopt);
  EXPECT_TRUE(play.poll(9501, CompanionState::Idle).has_value());
}

}  // namespace
