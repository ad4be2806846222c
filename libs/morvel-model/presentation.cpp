/*
 * Encodes the value display as a variant index followed by percent, source and limit flag, and
 * reads them back in the same order.
 */
#include "morvel-model/presentation.hpp"

namespace morvel_model::presentation {

namespace {
constexpr std::uint32_t VOLUME_DISPLAY = 0;
constexpr std::uint32_t VALUE_DISPLAY_VARIANTS = 1;
}  // namespace

void write(wire::Writer& w, const ValueDisplay& value) {
  w.index(VOLUME_DISPLAY, VALUE_DISPLAY_VARIANTS);
  w.u8(value.percent);
  wire::write(w, value.source);
  w.boolean(value.at_limit);
}

void read(wire::Reader& r, ValueDisplay& value) {
  // Still consumes and checks the index, though only 0 is valid.
  r.index(VALUE_DISPLAY_VARIANTS);
  value.percent = r.u8();
  wire::read(r, value.source);
  value.at_limit = r.boolean();
}

}  // namespace morvel_model::presentation
