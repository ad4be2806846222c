#pragma once

#include <cstdint>

#include "morvel-model/wire.hpp"

namespace morvel_model::input {

// Which way a knob step went.
enum class Direction : std::uint8_t {
  Clockwise = 0,         // raises a value
  CounterClockwise = 1,  // lowers it
};

constexpr std::uint32_t variant_count(Direction) { return 2; }

// Where an input event came from. Only a button carries more: its index.
struct InputSource {
  enum class Kind : std::uint8_t {
    RotaryTurn = 0,
    KnobButton = 1,
    Button = 2,
    HeldRotaryTurn = 3,  // a turn while the knob is held down
  };

  Kind kind = Kind::RotaryTurn;
  std::uint8_t button = 0;  // meaningful for Kind::Button only

  static constexpr InputSource rotary_turn() { return {Kind::RotaryTurn, 0}; }
  static constexpr InputSource knob_button() { return {Kind::KnobButton, 0}; }
  static constexpr InputSource button_at(std::uint8_t index) { return {Kind::Button, index}; }
  static constexpr InputSource held_rotary_turn() { return {Kind::HeldRotaryTurn, 0}; }

  // The button index counts only for a button.
  constexpr bool operator==(const InputSource& other) const {
    return kind == other.kind && (kind != Kind::Button || button == other.button);
  }
};

// What the event says happened. Only a step carries more: its direction.
struct InputPhase {
  enum class Kind : std::uint8_t {
    Start = 0,
    Step = 1,
    End = 2,
    Press = 3,
    Hold = 4,
    DoublePress = 5,
  };

  Kind kind = Kind::Start;
  Direction direction = Direction::Clockwise;  // meaningful for Kind::Step only

  static constexpr InputPhase start() { return {Kind::Start, Direction::Clockwise}; }
  static constexpr InputPhase step(Direction direction) { return {Kind::Step, direction}; }
  static constexpr InputPhase end() { return {Kind::End, Direction::Clockwise}; }
  static constexpr InputPhase press() { return {Kind::Press, Direction::Clockwise}; }
  static constexpr InputPhase hold() { return {Kind::Hold, Direction::Clockwise}; }
  static constexpr InputPhase double_press() { return {Kind::DoublePress, Direction::Clockwise}; }

  // The direction counts only for a step.
  constexpr bool operator==(const InputPhase& other) const {
    return kind == other.kind && (kind != Kind::Step || direction == other.direction);
  }
};

void write(wire::Writer& w, const InputSource& source);
void read(wire::Reader& r, InputSource& source);
void write(wire::Writer& w, const InputPhase& phase);
void read(wire::Reader& r, InputPhase& phase);

}  // namespace morvel_model::input
