#pragma once

// Activity time stamps: UTC to the second, "2024-03-05T07:04:09Z".

#include <cstdint>
#include <string>

#include "base/clock.hpp"

namespace activity {

// The text of an instant given in seconds since 1970-01-01T00:00:00Z. An
// instant before 1970 gives the text of 1970-01-01T00:00:00Z. Years past 9999
// get as many digits as they need.
std::string iso_utc(std::int64_t unix_seconds);

// The current time of the clock as such a text.
std::string now_iso(const base::clock::WallClock& clock = base::clock::system_wall());

}  // namespace activity
