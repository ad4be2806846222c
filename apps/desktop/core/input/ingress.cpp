/*
 * Decides whether a device event may be acted on, and how much time its action has left. `accept`
 * narrows in steps: session, buttons, fit of source and phase, knob button, and last the
 * rotations, whose starts, steps and ends are checked against `open_`. `serve` has to run before
 * an event can pass, and both it and `forget` clear `open_`, so a rotation can't outlive its
 * session. The free functions at the end hold no state: the age from `input_age_ms` goes into
 * `time_budget`, which gives the remaining time or refuses the input.
 */
#include "input/ingress.hpp"

#include <algorithm>
#include <array>

namespace input {
namespace {

using morvel_model::input::InputPhase;
using morvel_model::input::InputSource;
using morvel_protocol::message::InputEvent;

// The last button the device has, counted from 0.
constexpr std::uint8_t LAST_BUTTON = 2;

// Indexed by the value of `InputKind`, so the order has to follow the enum's numbers: `ButtonHold`
// is 9 and reads the tenth name.
constexpr std::array<std::string_view, 10> KIND_NAMES{
    "rotation start", "held rotation start", "rotation step", "held rotation step", "rotation end",
    "knob press",     "knob hold",           "knob double press", "button press",   "button hold"};

constexpr std::array<std::string_view, 4> REASON_NAMES{"no session", "stale session", "unstarted gesture",
                                                       "invalid"};

bool is_turn(InputSource::Kind kind) {
  return kind == InputSource::Kind::RotaryTurn || kind == InputSource::Kind::HeldRotaryTurn;
}

bool is_press_like(InputPhase::Kind kind) {
  return kind == InputPhase::Kind::Press || kind == InputPhase::Kind::Hold || kind == InputPhase::Kind::DoublePress;
}

AcceptedInput accepted(InputKind kind, const InputEvent& event, std::uint8_t detail = 0) {
  return {kind, detail, event.gesture_id};
}

}  // namespace

// `at` checks the index, so a value outside the enum throws instead of reading past the table.
std::string_view name(InputKind kind) { return KIND_NAMES.at(static_cast<std::size_t>(kind)); }

std::string_view name(RejectReason reason) { return REASON_NAMES.at(static_cast<std::size_t>(reason)); }

// Four reasons fold into two entries, so the entry alone doesn't tell `Invalid` from
// `UnstartedGesture`, or a missing session from a stale one.
activity::ActivityKind rejection_activity(RejectReason reason) {
  switch (reason) {
    case RejectReason::NoSession:
    case RejectReason::StaleSession:
      return activity::ActivityKind::InputStaleSessionRejected;
    case RejectReason::UnstartedGesture:
    case RejectReason::Invalid:
      return activity::ActivityKind::InputUnstartedGestureRejected;
  }
  return activity::ActivityKind::InputUnstartedGestureRejected;
}

std::expected<AcceptedInput, RejectReason> InputIngress::accept(const InputEvent& event) {
  if (!session_) return std::unexpected(RejectReason::NoSession);
  // Comes before any look at `open_`: an event of another session may carry the same gesture id as
  // a rotation that is open now.
  if (event.session_id != *session_) return std::unexpected(RejectReason::StaleSession);

  const InputSource::Kind source = event.source.kind;
  const InputPhase::Kind phase = event.phase.kind;

  // Button events are settled inside this block. The check after it would refuse their presses,
  // since it takes press-like phases from the knob button only.
  if (source == InputSource::Kind::Button) {
    const std::uint8_t index = event.source.button;
    if (index > LAST_BUTTON) return std::unexpected(RejectReason::Invalid);
    if (phase == InputPhase::Kind::Press) return accepted(InputKind::ButtonPress, event, index);
    if (phase == InputPhase::Kind::Hold) return accepted(InputKind::ButtonHold, event, index);
    return std::unexpected(RejectReason::Invalid);
  }

  // Presses belong to the knob button, rotation phases to the turns.
  if (is_press_like(phase) != (source == InputSource::Kind::KnobButton)) {
    return std::unexpected(RejectReason::Invalid);
  }
  if (!is_turn(source)) {
    switch (phase) {
      case InputPhase::Kind::Press:
        return accepted(InputKind::KnobPress, event);
      case InputPhase::Kind::Hold:
        return accepted(InputKind::KnobHold, event);
      // The fit check leaves the knob button only press-like phases, so what remains here is
      // `DoublePress`.
      default:
        return accepted(InputKind::KnobDoublePress, event);
    }
  }

  const bool held = source == InputSource::Kind::HeldRotaryTurn;
  const auto open = open_.find(event.gesture_id);
  // With plain turn 3 open, a held step for 3 finds the id but not the held-ness, so this is false
  // and the step counts as unstarted.
  const bool open_alike = open != open_.end() && open->second == held;
  switch (phase) {
    case InputPhase::Kind::Start:
      // Refused before the erase below, so a bad start closes nothing. A repeated start with the
      // same held-ness passes and leaves one entry for the id.
      if (open != open_.end() && !open_alike) return std::unexpected(RejectReason::Invalid);
      // The device turns the knob one way at a time: a plain turn ends any
      // turn while held still on record, and the other way round.
      std::erase_if(open_, [&](const auto& entry) { return entry.second != held; });
      open_[event.gesture_id] = held;
      return accepted(held ? InputKind::HeldRotationStart : InputKind::RotationStart, event);
    case InputPhase::Kind::Step:
      if (!open_alike) return std::unexpected(RejectReason::UnstartedGesture);
      return accepted(held ? InputKind::HeldRotationStep : InputKind::RotationStep, event,
                      static_cast<std::uint8_t>(event.phase.direction));
    case InputPhase::Kind::End:
      if (!open_alike) return std::unexpected(RejectReason::UnstartedGesture);
      open_.erase(open);
      return accepted(InputKind::RotationEnd, event);
    default:
      return std::unexpected(RejectReason::Invalid);
  }
}

void InputIngress::serve(std::uint32_t session_id) {
  session_ = session_id;
  open_.clear();
}

void InputIngress::forget() {
  session_.reset();
  open_.clear();
}

std::optional<bool> InputIngress::open_as_held(std::uint16_t gesture) const {
  const auto open = open_.find(gesture);
  if (open == open_.end()) return std::nullopt;
  return open->second;
}

std::optional<std::uint32_t> input_age_ms(std::optional<std::uint32_t> clock_offset, std::uint32_t now_ms,
                                          std::uint32_t device_ms) {
  if (!clock_offset) return std::nullopt;
  // Both clocks wrap after 49.7 days; the difference read as signed is right
  // across a wrap as long as the age itself is below 24.8 days.
  const std::uint32_t difference = now_ms + *clock_offset - device_ms;
  const auto signed_age = static_cast<std::int32_t>(difference);
  // An estimate of 5000 against a stamp of 5020 wraps to 4294967276, which reads as -20 and gives
  // 0.
  return signed_age < 0 ? 0u : static_cast<std::uint32_t>(signed_age);
}

bool dropped_when_stale(InputKind kind) {
  switch (kind) {
    case InputKind::RotationStart:
    case InputKind::HeldRotationStart:
    case InputKind::RotationStep:
    case InputKind::RotationEnd:
      return false;
    case InputKind::HeldRotationStep:
    case InputKind::KnobPress:
    case InputKind::KnobHold:
    case InputKind::KnobDoublePress:
    case InputKind::ButtonPress:
    case InputKind::ButtonHold:
      return true;
  }
  return true;
}

std::expected<std::chrono::milliseconds, StaleInput> time_budget(InputKind kind,
                                                                 std::optional<std::uint32_t> age_ms) {
  if (!age_ms) return INPUT_TIME_LIMIT;
  const std::chrono::milliseconds age{*age_ms};
  // The limit itself still passes: a press aged 750 ms gets a budget of 0, one aged 751 ms is
  // refused.
  if (age > INPUT_TIME_LIMIT && dropped_when_stale(kind)) return std::unexpected(StaleInput{*age_ms});
  // Milliseconds are signed, so a rotation step aged 2000 ms gives -1250 here, which is raised to
  // 0.
  return std::max(INPUT_TIME_LIMIT - age, std::chrono::milliseconds::zero());
}

}  // namespace input
