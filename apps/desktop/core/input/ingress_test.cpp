/*
 * Tests the ingress gate and the age rules with tables of inputs and expected answers. The gate
 * tests build events with `event`, pass them through `answer`, and compare either outcome as one
 * `Verdict`. The scripted session runs its rows in order on a single `InputIngress`, so a row
 * depends on the rotations that earlier rows left open. The age tests call functions without
 * state, so their rows stand alone and may be reordered.
 */
#include "input/ingress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace {

using input::AcceptedInput;
using input::InputIngress;
using input::InputKind;
using input::RejectReason;
using morvel_model::input::Direction;
using morvel_model::input::InputPhase;
using morvel_model::input::InputSource;
using morvel_protocol::message::InputEvent;
using namespace std::chrono_literals;

// The session id the tests serve, and the default of `event`, so only rows about a foreign session
// need to name one.
constexpr std::uint32_t SESSION = 0x51;

// The last field, the device time, stays 0 because `accept` doesn't read it; age is tested
// separately.
InputEvent event(InputSource source, InputPhase phase, std::uint16_t gesture = 0, std::uint32_t session = SESSION) {
  return {session, gesture, source, phase, 0};
}

const InputSource TURN = InputSource::rotary_turn();
const InputSource HELD = InputSource::held_rotary_turn();
const InputSource KNOB = InputSource::knob_button();
const InputPhase CW = InputPhase::step(Direction::Clockwise);
const InputPhase CCW = InputPhase::step(Direction::CounterClockwise);

using Verdict = std::variant<AcceptedInput, RejectReason>;

// Turns a verdict into text so that a failing row prints words instead of raw bytes. Kind, detail
// and gesture all go into the text, so a difference in one of them still fails the comparison.
std::string describe(const Verdict& answer) {
  if (const auto* reason = std::get_if<RejectReason>(&answer)) return "rejected: " + std::string(name(*reason));
  const auto& accepted = std::get<AcceptedInput>(answer);
  return std::string(name(accepted.kind)) + " detail " + std::to_string(accepted.detail) + " gesture " +
         std::to_string(accepted.gesture);
}

// Folds the two sides of `std::expected` into one variant, so that a test can compare an
// acceptance or a rejection in a single check.
Verdict answer(InputIngress& ingress, const InputEvent& e) {
  auto result = ingress.accept(e);
  if (result) return *result;
  return result.error();
}

// One session from a device as the device thread sees it: each row is an
// event, the answer it must get, and how many rotations are open afterwards.
TEST(InputIngress, ScriptedSessionGivesTheKindsAndReasons) {
  // `what` only labels the row in failure output. `open_after` catches an event that gets the
  // right answer but changes the open rotations wrongly.
  struct Row {
    const char* what;
    InputEvent event;
    Verdict expected;
    std::size_t open_after;
  };
  // Order matters here. Plain turns 3 and 6 are both open when held turn 4 starts; that start
  // removes both, so the count goes from 2 to 1, and the next step of turn 3 is unstarted. The
  // refused held start on 3 comes just before and must leave the count at 2, which shows that a
  // rejection closes nothing.
  const Row rows[] = {
      {"knob press", event(KNOB, InputPhase::press()), AcceptedInput{InputKind::KnobPress, 0, 0}, 0},
      {"knob hold", event(KNOB, InputPhase::hold(), 9), AcceptedInput{InputKind::KnobHold, 0, 9}, 0},
      {"knob double press", event(KNOB, InputPhase::double_press()), AcceptedInput{InputKind::KnobDoublePress, 0, 0},
       0},
      {"button 3 press", event(InputSource::button_at(2), InputPhase::press()),
       AcceptedInput{InputKind::ButtonPress, 2, 0}, 0},
      {"button 1 hold", event(InputSource::button_at(0), InputPhase::hold()),
       AcceptedInput{InputKind::ButtonHold, 0, 0}, 0},
      {"button index 3", event(InputSource::button_at(3), InputPhase::press()), RejectReason::Invalid, 0},
      {"button double press", event(InputSource::button_at(1), InputPhase::double_press()), RejectReason::Invalid, 0},
      {"button start", event(InputSource::button_at(1), InputPhase::start()), RejectReason::Invalid, 0},
      {"knob button step", event(KNOB, CW), RejectReason::Invalid, 0},
      {"turn with a press", event(TURN, InputPhase::press(), 3), RejectReason::Invalid, 0},
      {"step before a start", event(TURN, CW, 3), RejectReason::UnstartedGesture, 0},
      {"turn 3 starts", event(TURN, InputPhase::start(), 3), AcceptedInput{InputKind::RotationStart, 0, 3}, 1},
      {"turn 3 clockwise", event(TURN, CW, 3), AcceptedInput{InputKind::RotationStep, 0, 3}, 1},
      {"turn 3 counter-clockwise", event(TURN, CCW, 3), AcceptedInput{InputKind::RotationStep, 1, 3}, 1},
      {"held step on a plain turn", event(HELD, CW, 3), RejectReason::UnstartedGesture, 1},
      {"turn 3 started again", event(TURN, InputPhase::start(), 3), AcceptedInput{InputKind::RotationStart, 0, 3}, 1},
      {"turn 6 starts beside it", event(TURN, InputPhase::start(), 6), AcceptedInput{InputKind::RotationStart, 0, 6},
       2},
      {"held start on open plain 3", event(HELD, InputPhase::start(), 3), RejectReason::Invalid, 2},
      {"held turn 4 drops the plain turns", event(HELD, InputPhase::start(), 4),
       AcceptedInput{InputKind::HeldRotationStart, 0, 4}, 1},
      {"turn 3 is gone", event(TURN, CW, 3), RejectReason::UnstartedGesture, 1},
      {"held turn 4 steps", event(HELD, CCW, 4), AcceptedInput{InputKind::HeldRotationStep, 1, 4}, 1},
      {"plain start on open held 4", event(TURN, InputPhase::start(), 4), RejectReason::Invalid, 1},
      {"plain end of held 4", event(TURN, InputPhase::end(), 4), RejectReason::UnstartedGesture, 1},
      {"held turn 4 ends", event(HELD, InputPhase::end(), 4), AcceptedInput{InputKind::RotationEnd, 0, 4}, 0},
      {"step after the end", event(HELD, CW, 4), RejectReason::UnstartedGesture, 0},
      {"end after the end", event(HELD, InputPhase::end(), 4), RejectReason::UnstartedGesture, 0},
      {"previous session", event(KNOB, InputPhase::press(), 0, SESSION - 1), RejectReason::StaleSession, 0},
  };

  // One gate for the whole table: a new one for each row would lose the rotations that the later
  // rows rely on.
  InputIngress ingress;
  ingress.serve(SESSION);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(describe(answer(ingress, row.event)), describe(row.expected));
    EXPECT_EQ(ingress.open_gestures(), row.open_after);
  }
}

TEST(InputIngress, WithoutASessionEverythingIsRejectedAndNothingOpens) {
  InputIngress ingress;
  EXPECT_EQ(answer(ingress, event(KNOB, InputPhase::press())), Verdict(RejectReason::NoSession));
  // A start is the event that would add an entry, so it is the one to try for showing that nothing
  // opens without a session.
  EXPECT_EQ(answer(ingress, event(TURN, InputPhase::start(), 1)), Verdict(RejectReason::NoSession));
  EXPECT_EQ(ingress.open_gestures(), 0u);

  ingress.serve(SESSION);
  ASSERT_TRUE(ingress.accept(event(TURN, InputPhase::start(), 1)));
  // The held start drops plain turn 1, so gesture 2 is the only rotation left open, and it is
  // recorded as held.
  ASSERT_TRUE(ingress.accept(event(HELD, InputPhase::start(), 2)));
  EXPECT_EQ(ingress.open_as_held(2), true);

  // A session that ends takes its open rotations with it; a new one starts
  // with none, even under the same id.
  ingress.forget();
  EXPECT_EQ(ingress.session(), std::nullopt);
  EXPECT_EQ(ingress.open_gestures(), 0u);
  // The missing session is reported first, although the gesture isn't open any more either.
  EXPECT_EQ(answer(ingress, event(HELD, CW, 2)), Verdict(RejectReason::NoSession));
  ingress.serve(SESSION);
  // The id served is the same as before, so the session check passes and the answer shows that the
  // rotation itself was forgotten.
  EXPECT_EQ(answer(ingress, event(HELD, CW, 2)), Verdict(RejectReason::UnstartedGesture));
}

// Pins the pairing of reasons with entries: two reasons share each entry, so a mix-up would
// otherwise only show in the activity record.
TEST(InputIngress, RejectionsMapToTheirActivityEntries) {
  using activity::ActivityKind;
  EXPECT_EQ(rejection_activity(RejectReason::NoSession), ActivityKind::InputStaleSessionRejected);
  EXPECT_EQ(rejection_activity(RejectReason::StaleSession), ActivityKind::InputStaleSessionRejected);
  EXPECT_EQ(rejection_activity(RejectReason::UnstartedGesture), ActivityKind::InputUnstartedGestureRejected);
  EXPECT_EQ(rejection_activity(RejectReason::Invalid), ActivityKind::InputUnstartedGestureRejected);
}

// The offset is device minus companion milliseconds, both clocks wrapping at
// 2^32; the age must come out right whichever of them has wrapped.
TEST(InputAge, WrappingClocks) {
  // The largest 32-bit value, one below the wrap. `MAX - 999` therefore acts as an offset of
  // -1000, and `MAX - 49` is a clock 50 ms before it wraps.
  constexpr std::uint32_t MAX = 0xFFFF'FFFF;
  struct Row {
    const char* what;
    std::uint32_t offset;
    std::uint32_t now_ms;
    std::uint32_t device_ms;
    std::optional<std::uint32_t> age;
  };
  // In the row where the device clock wrapped since the event, now is 50 short of the wrap, so
  // adding the offset of 100 gives 50. The event was stamped 256 before the wrap, and 50 + 256 is
  // 306. The last two rows sit at the edges of the signed reading: a difference of -0x7FFFFFFF
  // gives 0, while +0x7FFFFFFF is the largest age that can still be told.
  const Row rows[] = {
      {"plain", 1000, 5000, 5700, 300},
      {"device behind the companion", MAX - 999, 5000, 3700, 300},  // offset -1000
      {"device clock wrapped since the event", 100, MAX - 49, 0xFFFF'FF00u, 306},
      {"device clock wrapped, event after the wrap", 100, MAX - 49, 20, 30},
      {"device far ahead of the companion", 0xF000'0000u, 1000, 0xF000'0000u + 700, 300},
      {"sum wraps exactly to the event", MAX, 1, 0, 0},
      {"event 20 ms in the future", 0, 5000, 5020, 0},
      {"event far in the future", 0, 5000, 5000u + 0x7FFF'FFFFu, 0},
      {"half the clock's range back", 0, 0x8000'0000u, 1, 0x7FFF'FFFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(input::input_age_ms(row.offset, row.now_ms, row.device_ms), row.age);
  }
  // Without an offset the answer has to be unknown rather than 0, because an age of 0 would claim
  // that the input is fresh.
  EXPECT_EQ(input::input_age_ms(std::nullopt, 5000, 4000), std::nullopt);
}

// Compares whole results, so a refusal must also carry the exact age that was passed in.
TEST(InputAge, StaleRuleAndBudget) {
  using Budget = std::expected<std::chrono::milliseconds, input::StaleInput>;
  struct Row {
    InputKind kind;
    std::optional<std::uint32_t> age;
    Budget expected;
  };
  // 300 leaves 750 - 300 = 450 ms. The rows at 750 and 751 fix the boundary: the limit itself is
  // accepted with nothing left, and one more millisecond is refused. An unknown age and an age of
  // 0 both give the full limit.
  const Row rows[] = {
      {InputKind::KnobPress, 300, 450ms},
      {InputKind::KnobPress, 750, 0ms},
      {InputKind::KnobPress, 751, std::unexpected(input::StaleInput{751})},
      {InputKind::KnobPress, std::nullopt, 750ms},
      {InputKind::KnobPress, 0, 750ms},
      {InputKind::KnobHold, 800, std::unexpected(input::StaleInput{800})},
      {InputKind::KnobDoublePress, 800, std::unexpected(input::StaleInput{800})},
      {InputKind::ButtonPress, 800, std::unexpected(input::StaleInput{800})},
      {InputKind::ButtonHold, 800, std::unexpected(input::StaleInput{800})},
      {InputKind::HeldRotationStep, 800, std::unexpected(input::StaleInput{800})},
      // A rotation stays whole however late its parts arrive.
      {InputKind::RotationStep, 2000, 0ms},
      {InputKind::RotationStart, 2000, 0ms},
      {InputKind::HeldRotationStart, 2000, 0ms},
      {InputKind::RotationEnd, 0xFFFF'FFFF, 0ms},
      {InputKind::RotationStep, 100, 650ms},
  };
  for (const auto& row : rows) {
    // These rows have no label of their own, so the trace is built from kind and age.
    SCOPED_TRACE(std::string(name(row.kind)) + " aged " + (row.age ? std::to_string(*row.age) : "unknown"));
    EXPECT_EQ(input::time_budget(row.kind, row.age), row.expected);
  }
}

}  // namespace
