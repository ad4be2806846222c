#pragma once

// The knob's plain rotation as a system volume gesture, on the device thread.
// Every detent moves a pending value by 2 percentage points; a flush writes
// the pending value once, however many detents were added since the last
// write, and reports what the device should show. The end of the rotation
// reads the volume back and shows it.

#include <cstdint>
#include <optional>

#include "input/ingress.hpp"
#include "morvel-model/input.hpp"
#include "morvel-model/presentation.hpp"
#include "platform/services.hpp"

namespace action::gesture_value {

// What the device is shown after a write or at the end of a rotation.
struct VolumeReport {
  std::uint8_t percent = 0;
  morvel_model::presentation::ValueSource source = morvel_model::presentation::ValueSource::Written;
  // The step left the value where it was, at 0 or 100.
  bool at_limit = false;
  // The write failed; no value is shown.
  bool failed = false;

  static VolumeReport failure() { return VolumeReport{0, {}, false, true}; }

  bool operator==(const VolumeReport&) const = default;
};

class GestureValue {
 public:
  // Percentage points per detent.
  static constexpr std::uint8_t STEP = 2;

  // Start, step and end of the plain rotation, as the input gate accepted
  // them; a step is flushed at once and its report answered. Other inputs
  // do nothing.
  std::optional<VolumeReport> on_input(const ::input::AcceptedInput& input,
                                       const platform::VolumeBackend& volume);

  // Moves the pending value by one detent without writing, when the open
  // gesture is this one and not suppressed. The device loop adds up all the
  // detents of a turn this way and writes them with one flush.
  void step(std::uint16_t gesture, morvel_model::input::Direction direction);

  // Writes the pending value, if any.
  std::optional<VolumeReport> flush(const platform::VolumeBackend& volume);

  // A change notice of the output volume service. Our own writes are
  // ignored; someone else's change becomes the base while no rotation is
  // open; a new output device suppresses the open rotation (its remaining
  // steps and its end are ignored) and drops what is pending.
  void on_volume_change(const platform::VolumeChange& change);

  // The gesture id of the open rotation.
  std::optional<std::uint16_t> gesture() const { return gesture_; }
  bool suppressed() const { return suppressed_; }
  bool pending() const { return pending_state_ != Pending::Nothing; }
  // The last known volume percent.
  std::uint8_t base() const { return base_; }

 private:
  enum class Pending : std::uint8_t {
    Changed = 0,
    // The value waiting equals the one it was stepped from: the step hit 0 or 100.
    Unchanged = 1,
    Nothing = 2,
  };

  std::optional<std::uint16_t> gesture_;
  std::uint8_t pending_ = 0;
  Pending pending_state_ = Pending::Nothing;
  bool suppressed_ = false;
  std::uint8_t base_ = 0;
};

}  // namespace action::gesture_value
