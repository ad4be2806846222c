/*
 * Hands out one shared instance of each system clock, built on first use.
 */
#include "runtime/clock.hpp"

namespace runtime::clock {

const SteadyClock& system_steady() {
  static const SystemSteadyClock clock;
  return clock;
}

const WallClock& system_wall() {
  static const SystemWallClock clock;
  return clock;
}

}  // namespace runtime::clock
