/*
 * Adds delays to steady-clock instants and turns instants into millisecond counts from an epoch.
 * Both 32-bit forms are cut from the same 64-bit count, so they agree until it passes 0xFFFFFFFF.
 */
#include "runtime/device_clock.hpp"

#include <limits>

#include "base/fatal.hpp"

namespace runtime::device_task {

Instant later(Instant at, std::chrono::milliseconds delay) {
  using Ticks = Instant::duration;
  const auto step = std::chrono::duration_cast<Ticks>(delay);
  const auto since = at.time_since_epoch().count();
  const auto add = step.count();
  // The delay is taken from the limit instead of added to the instant, so the range test itself
  // cannot overflow.
  if ((add > 0 && since > std::numeric_limits<Ticks::rep>::max() - add) ||
      (add < 0 && since < std::numeric_limits<Ticks::rep>::min() - add) ||
      std::chrono::duration_cast<std::chrono::milliseconds>(step) != delay) {
    base::fatal("overflow when adding durations");
  }
  return at + step;
}

DeviceClock::DeviceClock(const base::clock::SteadyClock& source) : source_(source), epoch_(source.now()) {}

std::chrono::milliseconds DeviceClock::since_epoch(Instant at) const {
  if (at <= epoch_) return std::chrono::milliseconds(0);
  return std::chrono::duration_cast<std::chrono::milliseconds>(at - epoch_);
}

std::uint32_t DeviceClock::wrapping_ms() const {
  // Narrowing keeps the count modulo 2^32: 4294967546 ms comes out as 250.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(since_epoch().count()));
}

std::uint32_t DeviceClock::saturating_ms() const {
  const auto count = since_epoch().count();
  constexpr auto CEILING = std::numeric_limits<std::uint32_t>::max();
  return count >= static_cast<std::int64_t>(CEILING) ? CEILING : static_cast<std::uint32_t>(count);
}

}  // namespace runtime::device_task
