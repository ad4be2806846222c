/*
 * Encodes input sources and phases as a variant index, followed by one extra value only for a
 * button or a step. Each read mirrors its write, so both must change together.
 */
#include "morvel-model/input.hpp"

namespace morvel_model::input {

void write(wire::Writer& w, const InputSource& source) {
  w.index(static_cast<std::uint32_t>(source.kind), 4);
  if (source.kind == InputSource::Kind::Button) w.u8(source.button);
}

void read(wire::Reader& r, InputSource& source) {
  // Resets the whole value first, so no button index survives from earlier contents.
  source = {static_cast<InputSource::Kind>(r.index(4)), 0};
  if (source.kind == InputSource::Kind::Button) source.button = r.u8();
}

void write(wire::Writer& w, const InputPhase& phase) {
  w.index(static_cast<std::uint32_t>(phase.kind), 6);
  if (phase.kind == InputPhase::Kind::Step) wire::write(w, phase.direction);
}

void read(wire::Reader& r, InputPhase& phase) {
  phase = {static_cast<InputPhase::Kind>(r.index(6)), Direction::Clockwise};
  if (phase.kind == InputPhase::Kind::Step) wire::read(r, phase.direction);
}

}  // namespace morvel_model::input
