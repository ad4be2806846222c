/*
 * Drives a GestureValue against a fake volume and checks two things: the report each input answers
 * and the list of percents the fake was asked to write. A rotation start has to come first in most
 * cases, because it opens the gesture and reads the base that later steps count from. Steps then
 * go either through on_input, which flushes at once, or through step and flush separately. Volume
 * notices are passed in directly. The last test calls execute_volume alone, without a gesture.
 */
#include "action/gesture_value.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "action/volume.hpp"
#include "support/fake_platform.hpp"

namespace action::gesture_value {
namespace {

using morvel_model::input::Direction;
using morvel_model::presentation::ValueSource;
using platform::ActionAvailability;
using platform::BackendError;
using platform::VolumeChange;
using platform::VolumeOrigin;
using test_support::FakeVolume;

constexpr std::uint16_t GESTURE = 7;

using input::AcceptedInput;
using input::InputKind;

AcceptedInput start(std::uint16_t gesture = GESTURE) { return {InputKind::RotationStart, 0, gesture}; }
AcceptedInput step(Direction direction, std::uint16_t gesture = GESTURE) {
  // The direction travels as the detail number. on_input reads 0 as clockwise and other numbers as
  // counterclockwise, so this cast relies on Direction::Clockwise being 0.
  return {InputKind::RotationStep, static_cast<std::uint8_t>(direction), gesture};
}
AcceptedInput end(std::uint16_t gesture = GESTURE) { return {InputKind::RotationEnd, 0, gesture}; }

// The report of a write that was also read back; without a read-back value flush would answer
// Unconfirmed instead.
VolumeReport written(std::uint8_t percent, bool at_limit = false) {
  return {percent, ValueSource::Written, at_limit, false};
}

class GestureValueTest : public ::testing::Test {
 protected:
  void set_volume(std::uint8_t percent) {
    volume.with([&](FakeVolume::State& s) { s.percent = percent; });
  }
  std::vector<std::uint8_t> writes() {
    return volume.with([](const FakeVolume::State& s) { return s.writes; });
  }

  FakeVolume volume;
  // Its base is 0 until a start reads the fake or a notice supplies a value.
  GestureValue value;
};

TEST_F(GestureValueTest, EachStepIsWrittenAndTheEndShowsTheVolumeReadBack) {
  set_volume(40);
  EXPECT_EQ(value.on_input(start(), volume), std::nullopt);
  // The start read 40, so one detent gives 40 + 2 = 42. The flush makes 42 the base, and the next
  // detent gives 44.
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), written(42));
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), written(44));
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), written(46));
  EXPECT_EQ(writes(), (std::vector<std::uint8_t>{42, 44, 46}));

  // Someone else moved the volume meanwhile: the end shows what is there.
  set_volume(45);
  // The fake changed without a notice, so the base is still 46 here; only the fresh read at the
  // end can produce 45.
  EXPECT_EQ(value.on_input(end(), volume), (VolumeReport{45, ValueSource::ReadBack, false, false}));
  EXPECT_EQ(value.gesture(), std::nullopt);
  EXPECT_EQ(value.base(), 45);
}

TEST_F(GestureValueTest, AStepAtEitherLimitIsWrittenAndReportedAtTheLimit) {
  struct Case {
    std::uint8_t from;
    Direction direction;
    VolumeReport report;
  };
  // The limit flag means that the step changed nothing, not that the value is 0 or 100. From 99
  // the step computes 101, is clamped to 100 and still moved, so the flag is false; from 100 it
  // computes 102, is clamped back to 100, and the flag is true.
  const Case cases[] = {
      {100, Direction::Clockwise, written(100, true)},
      {0, Direction::CounterClockwise, written(0, true)},
      {99, Direction::Clockwise, written(100, false)},
      {1, Direction::CounterClockwise, written(0, false)},
      {100, Direction::CounterClockwise, written(98, false)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << int(c.from) << " direction " << int(c.direction));
    // A new fake and a new gesture for each case keep the write list down to that case's single
    // write.
    FakeVolume fresh;
    fresh.with([&](FakeVolume::State& s) { s.percent = c.from; });
    GestureValue gesture;
    (void)gesture.on_input(start(), fresh);
    EXPECT_EQ(gesture.on_input(step(c.direction), fresh), c.report);
    EXPECT_EQ(fresh.with([](const FakeVolume::State& s) { return s.writes; }),
              std::vector<std::uint8_t>{c.report.percent});
  }
}

TEST_F(GestureValueTest, StepsAddedWithoutFlushingAreWrittenOnce) {
  set_volume(50);
  (void)value.on_input(start(), volume);
  // Only the first step counts from the base; the others count from the pending value: 50, 52, 54,
  // 56, 58, 60.
  for (int i = 0; i < 5; ++i) value.step(GESTURE, Direction::Clockwise);
  EXPECT_TRUE(value.pending());
  EXPECT_EQ(value.flush(volume), written(60));
  EXPECT_EQ(value.flush(volume), std::nullopt);
  for (int i = 0; i < 5; ++i) value.step(GESTURE, Direction::CounterClockwise);
  // The first flush moved the base to 60, so five detents back end at 50.
  EXPECT_EQ(value.flush(volume), written(50));
  EXPECT_EQ(writes(), (std::vector<std::uint8_t>{60, 50}));

  // Up against the limit the merged value stays at 100 and says so.
  set_volume(98);
  (void)value.on_input(start(), volume);
  value.step(GESTURE, Direction::Clockwise);
  value.step(GESTURE, Direction::Clockwise);
  // The last step decides the flag: 98 to 100 is a change, 100 to 100 is not. The merged report is
  // therefore at the limit although the volume did move.
  EXPECT_EQ(value.flush(volume), written(100, true));
}

TEST_F(GestureValueTest, StepsOfAnotherRotationOrWithoutAStartMoveNothing) {
  set_volume(50);
  // With no open gesture the step leaves nothing pending, so the flush that follows has nothing to
  // write.
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), std::nullopt);
  (void)value.on_input(start(), volume);
  EXPECT_EQ(value.on_input(step(Direction::Clockwise, GESTURE + 1), volume), std::nullopt);
  EXPECT_EQ(value.on_input(end(GESTURE + 1), volume), std::nullopt);
  // The end of another rotation returns before the reset, so the open one stays open.
  EXPECT_EQ(value.gesture(), GESTURE);
  EXPECT_TRUE(writes().empty());
}

TEST_F(GestureValueTest, OtherInputsNeitherWriteNorReport) {
  set_volume(50);
  (void)value.on_input(start(), volume);
  for (auto kind : {InputKind::HeldRotationStart, InputKind::HeldRotationStep, InputKind::KnobPress,
                    InputKind::KnobHold, InputKind::KnobDoublePress, InputKind::ButtonPress,
                    InputKind::ButtonHold}) {
    EXPECT_EQ(value.on_input({kind, 0, GESTURE}, volume), std::nullopt);
  }
  EXPECT_EQ(value.gesture(), GESTURE);
  EXPECT_TRUE(writes().empty());
}

TEST_F(GestureValueTest, WriteOutcomesGiveTheirReports) {
  set_volume(50);
  (void)value.on_input(start(), volume);

  // Written but not read back: shown as unconfirmed, and the base follows.
  volume.with([](FakeVolume::State& s) { s.set_answers.push_back(std::unexpected(BackendError::unconfirmed())); });
  // The queued error means that the write was made but not read back, which flush treats as a
  // success without a confirmed value.
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume),
            (VolumeReport{52, ValueSource::Unconfirmed, false, false}));
  EXPECT_EQ(value.base(), 52);

  // A failed write shows no value and keeps the base, so the next step
  // starts again from the last value that was written.
  volume.with([](FakeVolume::State& s) { s.set_answers.push_back(std::unexpected(BackendError::no_output_device())); });
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), VolumeReport::failure());
  EXPECT_EQ(value.base(), 52);
  // The failed attempt at 54 left the base at 52 and nothing pending, so this step computes 54
  // again rather than 56.
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), written(54));

  // A service that cannot act fails without writing.
  volume.with([](FakeVolume::State& s) { s.availability = ActionAvailability::unknown(); });
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), VolumeReport::failure());
  // 54 appears twice because the fake records the failed attempt too. The last step would have
  // been 56, but availability is checked before the write.
  EXPECT_EQ(writes(), (std::vector<std::uint8_t>{52, 54, 54}));
}

TEST_F(GestureValueTest, FailedReadsKeepTheBaseAndShowNothingAtTheEnd) {
  set_volume(30);
  (void)value.on_input(start(), volume);
  (void)value.on_input(end(), volume);
  EXPECT_EQ(value.base(), 30);

  // From here on reads fail while writes still succeed.
  volume.with([](FakeVolume::State& s) { s.read_error = BackendError::failed("gone"); });
  (void)value.on_input(start(), volume);
  EXPECT_EQ(value.base(), 30);
  EXPECT_EQ(value.on_input(step(Direction::CounterClockwise), volume), written(28));
  EXPECT_EQ(value.on_input(end(), volume), std::nullopt);
  // The gesture is closed before the volume is read, so a failed read cannot leave the rotation
  // open.
  EXPECT_EQ(value.gesture(), std::nullopt);
}

TEST_F(GestureValueTest, VolumeNoticesMoveTheBaseOnlyWhileNoRotationIsOpen) {
  value.on_volume_change(VolumeChange{70, false, VolumeOrigin::External});
  EXPECT_EQ(value.base(), 70);
  value.on_volume_change(VolumeChange{10, false, VolumeOrigin::OwnWrite});
  EXPECT_EQ(value.base(), 70);

  // A successful read at the start would replace the base of 70 and hide whether the later notice
  // was ignored.
  volume.with([](FakeVolume::State& s) { s.read_error = BackendError::failed("gone"); });
  (void)value.on_input(start(), volume);
  value.on_volume_change(VolumeChange{20, false, VolumeOrigin::External});
  EXPECT_EQ(value.base(), 70);
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), written(72));
}

TEST_F(GestureValueTest, ANewOutputDeviceSuppressesTheOpenRotation) {
  set_volume(50);
  (void)value.on_input(start(), volume);
  // Leaves 52 pending without a write, so the notice has something to drop.
  value.step(GESTURE, Direction::Clockwise);
  value.on_volume_change(VolumeChange{30, false, VolumeOrigin::OutputChanged});
  EXPECT_TRUE(value.suppressed());
  EXPECT_FALSE(value.pending());
  EXPECT_EQ(value.base(), 30);

  // Its remaining steps and its end are ignored.
  EXPECT_EQ(value.on_input(step(Direction::Clockwise), volume), std::nullopt);
  EXPECT_EQ(value.on_input(end(), volume), std::nullopt);
  // The ignored end still clears the suppression along with the gesture.
  EXPECT_FALSE(value.suppressed());
  EXPECT_TRUE(writes().empty());

  // The next rotation works again.
  (void)value.on_input(start(GESTURE + 1), volume);
  // The fake still holds 50, and the new start reads it over the base of 30 from the notice: the
  // step gives 52, not 32.
  EXPECT_EQ(value.on_input(step(Direction::Clockwise, GESTURE + 1), volume), written(52));
}

TEST(ExecuteVolume, AnswersTheWriteOrWhyItCouldNotBeMade) {
  struct Case {
    const char* name;
    ActionAvailability availability;
    std::optional<BackendError> error;
    std::expected<VolumeWritten, std::string> expected;
  };
  // An unconfirmed write is the one backend error that counts as written, with no read-back value.
  // The rows that are not available expect the reason as text.
  const Case cases[] = {
      {"written", ActionAvailability::available(0), std::nullopt, VolumeWritten{64}},
      {"unconfirmed", ActionAvailability::available(0), BackendError::unconfirmed(), VolumeWritten{std::nullopt}},
      {"no device", ActionAvailability::available(0), BackendError::no_output_device(),
       std::unexpected("no default render endpoint")},
      {"failed", ActionAvailability::available(0), BackendError::failed("set volume failed (OSStatus -50)"),
       std::unexpected("set volume failed (OSStatus -50)")},
      {"planned", ActionAvailability::planned("linux"), std::nullopt,
       std::unexpected("no volume backend implemented for linux")},
      {"unsupported", ActionAvailability::unsupported("not here"), std::nullopt, std::unexpected("not here")},
      {"unavailable", ActionAvailability::unavailable("no device"), std::nullopt, std::unexpected("no device")},
      {"unknown", ActionAvailability::unknown(), std::nullopt, std::unexpected("backend availability unknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVolume volume;
    volume.with([&](FakeVolume::State& s) {
      s.availability = c.availability;
      // Without a queued error the fake answers the write with the percent itself, hence the 64 in
      // the first row.
      if (c.error) s.set_answers.push_back(std::unexpected(*c.error));
    });
    EXPECT_EQ(execute_volume(volume, 64), c.expected);
    const std::size_t writes = volume.with([](const FakeVolume::State& s) { return s.writes.size(); });
    // A write that fails still counts as one attempt; an unavailable service must see none.
    EXPECT_EQ(writes, c.availability.is_available() ? 1u : 0u);
  }
}

}  // namespace
}  // namespace action::gesture_value
