/*
 * Hands out the process's real clocks, each built on first use and then shared by later callers.
 */
#include "base/clock.hpp"

namespace base::clock {

const SteadyClock& system_steady() {
  static const SystemSteadyClock clock;
  return clock;
}

const WallClock& system_wall() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace base::clock
