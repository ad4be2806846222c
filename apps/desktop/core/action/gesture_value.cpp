#include "action/gesture_value.hpp"

#include <algorithm>

#include "action/volume.hpp"

namespace action::gesture_value {

using morvel_model::input::Direction;
using morvel_model::presentation::ValueSource;

std::optional<VolumeReport> GestureValue::on_input(const ::input::AcceptedInput& input,
                                                   const platform::VolumeBackend& volume) {
  switch (input.kind) {
    case ::input::InputKind::RotationStart:
      gesture_ = input.gesture;
      suppressed_ = false;
      // A failed read keeps the last known value as the base.
      if (auto percent = volume.read()) base_ = *percent;
      return std::nullopt;

    case ::input::InputKind::RotationStep:
      step(input.gesture, input.detail == 0 ? Direction::Clockwise : Direction::CounterClockwise);
      // Flushed even when the step was not ours: a value left pending by
      // an earlier step must not wait for the next one.
      return flush(volume);

    case ::input::InputKind::RotationEnd: {
      if (gesture_ != input.gesture) return std::nullopt;
      gesture_.reset();
      if (suppressed_) {
        suppressed_ = false;
        return std::nullopt;
      }
      auto percent = volume.read();
      if (!percent) return std::nullopt;
      base_ = *percent;
      return VolumeReport{*percent, ValueSource::ReadBack, false, false};
    }

    case ::input::InputKind::HeldRotationStart:
    case ::input::InputKind::HeldRotationStep:
    case ::input::InputKind::KnobPress:
    case ::input::InputKind::KnobHold:
    case ::input::InputKind::KnobDoublePress:
    case ::input::InputKind::ButtonPress:
    case ::input::InputKind::ButtonHold: return std::nullopt;
  }
  return std::nullopt;
}

void GestureValue::step(std::uint16_t gesture, Direction direction) {
  if (gesture_ != gesture || suppressed_) return;
  const int from = pending_state_ == Pending::Nothing ? base_ : pending_;
  const int moved = direction == Direction::Clockwise ? from + STEP : from - STEP;
  pending_ = static_cast<std::uint8_t>(std::clamp(moved, 0, 100));
  pending_state_ = pending_ == from ? Pending::Unchanged : Pending::Changed;
}

std::optional<VolumeReport> GestureValue::flush(const platform::VolumeBackend& volume) {
  if (pending_state_ == Pending::Nothing) return std::nullopt;
  const bool at_limit = pending_state_ == Pending::Unchanged;
  pending_state_ = Pending::Nothing;
  // A value at 0 or 100 is written all the same: the device shows the
  // limit from the answer, and the write confirms where the volume is.
  auto written = execute_volume(volume, pending_);
  if (!written) return VolumeReport::failure();
  base_ = pending_;
  const ValueSource source = written->read_back ? ValueSource::Written : ValueSource::Unconfirmed;
  return VolumeReport{pending_, source, at_limit, false};
}

void GestureValue::on_volume_change(const platform::VolumeChange& change) {
  switch (change.origin) {
    case platform::VolumeOrigin::OwnWrite: return;
    case platform::VolumeOrigin::External:
      if (!gesture_) base_ = change.volume;
      return;
    case platform::VolumeOrigin::OutputChanged:
      if (gesture_) suppressed_ = true;
      pending_state_ = Pending::Nothing;
      base_ = change.volume;
      return;
  }
}

}  // namespace action::gesture_value
