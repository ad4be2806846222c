#pragma once

#include <cstdint>
#include <tuple>

#include "morvel-model/wire.hpp"

namespace morvel_model::presentation {

// The main look of a transient presentation. The companion uses Normal while
// it shows a value and WriteFailed when a volume write failed; the other two
// belong to the device.
enum class PrimaryState : std::uint8_t {
  Normal = 0,
  DeviceDefined1 = 1,
  WriteFailed = 2,
  DeviceDefined3 = 3,
};

constexpr std::uint32_t variant_count(PrimaryState) { return 4; }

// Where a shown volume value comes from.
enum class ValueSource : std::uint8_t {
  Written = 0,      // the value was written
  ReadBack = 1,     // read back when the rotation ended
  Unconfirmed = 2,  // written without confirmation
};

constexpr std::uint32_t variant_count(ValueSource) { return 3; }

// The value shown while the knob turns. On the wire it is an enumeration
// whose only variant (0) is the volume display.
struct ValueDisplay {
  std::uint8_t percent = 0;  // 0 to 100
  ValueSource source = ValueSource::Written;
  bool at_limit = false;  // the step left the value where it was, at 0 or 100

  bool operator==(const ValueDisplay&) const = default;
};

void write(wire::Writer& w, const ValueDisplay& value);
void read(wire::Reader& r, ValueDisplay& value);

}  // namespace morvel_model::presentation
