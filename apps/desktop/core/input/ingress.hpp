#pragma once

// The gate every input event from the device passes before the desk acts on
// it, and the age rule applied to what passes. Used by the device thread only,
// so it takes no locks.
//
// `InputIngress` checks that an event belongs to the session the device
// thread serves, that its source and phase fit together, and that a rotation
// step or end belongs to a rotation that was started; it tracks the rotations
// open on the device. The age functions turn the device's time stamp into an
// age through the heartbeat's clock offset and decide whether the input is
// too old to act on and how much of its time is left.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string_view>

#include "activity/kind.hpp"
#include "morvel-protocol/message.hpp"

namespace input {

// What an accepted event is. The numbers are stable: logs and the activity
// metadata use them.
enum class InputKind : std::uint8_t {
  RotationStart = 0,
  HeldRotationStart = 1,
  RotationStep = 2,      // detail: the direction
  HeldRotationStep = 3,  // detail: the direction
  RotationEnd = 4,
  KnobPress = 5,
  KnobHold = 6,
  KnobDoublePress = 7,
  ButtonPress = 8,  // detail: the button index, 0 to 2
  ButtonHold = 9,   // detail: the button index, 0 to 2
};

std::string_view name(InputKind kind);

struct AcceptedInput {
  InputKind kind = InputKind::RotationStart;
  // The step direction (0 clockwise, 1 counter-clockwise) or the button
  // index; 0 for the other kinds.
  std::uint8_t detail = 0;
  std::uint16_t gesture = 0;

  bool operator==(const AcceptedInput&) const = default;
};

enum class RejectReason : std::uint8_t {
  // No session is being served.
  NoSession = 0,
  // The event carries another session's id.
  StaleSession = 1,
  // A step or end of a rotation that is not open, or is open with the other
  // held-ness.
  UnstartedGesture = 2,
  // Source and phase do not fit, the button index is past the last button,
  // or a start reuses the id of an open rotation of the other held-ness.
  Invalid = 3,
};

std::string_view name(RejectReason reason);

// The activity entry that records a rejection.
activity::ActivityKind rejection_activity(RejectReason reason);

class InputIngress {
 public:
  // Accepts or rejects one event. Only accepted starts and ends change the
  // open rotations.
  [[nodiscard]] std::expected<AcceptedInput, RejectReason> accept(
      const morvel_protocol::message::InputEvent& event);

  // Serves a newly established session: no rotation is open in it yet.
  void serve(std::uint32_t session_id);
  // The session ended or changed: nothing is served, nothing is open.
  void forget();

  std::optional<std::uint32_t> session() const { return session_; }
  // The number of rotations open on the device; while it is not zero the
  // user is in the middle of a gesture.
  std::size_t open_gestures() const { return open_.size(); }
  // Whether the rotation is open, and if so whether as a turn while held.
  std::optional<bool> open_as_held(std::uint16_t gesture) const;

 private:
  std::optional<std::uint32_t> session_;
  // Gesture id -> whether it is a turn while held.
  std::map<std::uint16_t, bool> open_;
};

// How long an input may take from the device to its action.
inline constexpr std::chrono::milliseconds INPUT_TIME_LIMIT{750};

// The input's age: the device clock estimated from the offset (device
// milliseconds minus companion milliseconds, wrapping) and the companion's
// millisecond clock, minus the event's device time, in wrapping 32-bit
// arithmetic read as signed; a time stamp from the future counts as age 0.
// Unknown while no offset has been measured.
std::optional<std::uint32_t> input_age_ms(std::optional<std::uint32_t> clock_offset, std::uint32_t now_ms,
                                          std::uint32_t device_ms);

// Whether an input of this kind is dropped when it is too old: presses,
// holds, double presses and steps of a turn while held are; starts, ends and
// plain rotation steps never are, so a rotation always stays whole.
bool dropped_when_stale(InputKind kind);

// The input was too old to act on.
struct StaleInput {
  std::uint32_t age_ms = 0;
  bool operator==(const StaleInput&) const = default;
};

// The time left for the input's action: all of INPUT_TIME_LIMIT when the age
// is unknown, else the limit minus the age, never below zero. A kind that is
// dropped when stale and is older than the limit answers StaleInput.
[[nodiscard]] std::expected<std::chrono::milliseconds, StaleInput> time_budget(InputKind kind,
                                                                              std::optional<std::uint32_t> age_ms);

}  // namespace input
