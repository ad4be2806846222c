/*
 * Turns successive CPU counter readings into a busy percentage and a high-load flag that is slower
 * to set than to clear, and converts a calendar time to clock fields. Each sample() measures the
 * span since the call before it.
 */
#include "platform/system.hpp"

#include <algorithm>
#include <limits>

namespace platform::system {
namespace {

// The busy share between two readings, rounded; none when the counters did
// not move forward consistently (a reset, a wrap, or no time passed).
std::optional<std::uint8_t> busy_percent(const CpuTimes& before, const CpuTimes& now) {
  if (now.total < before.total || now.idle < before.idle) return std::nullopt;
  const std::uint64_t total = now.total - before.total;
  const std::uint64_t idle = now.idle - before.idle;
  if (total == 0 || idle > total) return std::nullopt;
  // Adding half of `total` rounds to nearest: 1 busy of 8 gives (100 + 4) / 8 = 13. The 128-bit
  // type keeps the product from overflowing.
  const unsigned __int128 busy = static_cast<unsigned __int128>(total - idle) * 100 + total / 2;
  return static_cast<std::uint8_t>(std::min<unsigned __int128>(busy / total, 100));
}

}  // namespace

LocalTime local_time_of(const std::tm& t) {
  // A leap second, 60 in std::tm, becomes 59.
  return {static_cast<std::uint8_t>(std::clamp(t.tm_hour, 0, 23)), static_cast<std::uint8_t>(std::clamp(t.tm_min, 0, 59)),
          static_cast<std::uint8_t>(std::clamp(t.tm_sec, 0, 59))};
}

Sample SystemMonitor::sample() {
  const auto reading = probe_->cpu_times();
  std::optional<std::uint8_t> cpu;
  if (previous_ && reading) cpu = busy_percent(*previous_, *reading);
  // Stored even when the reading failed, so the next sample has no percentage either.
  previous_ = reading;

  if (!cpu) {
    high_ = false;
    streak_ = 0;
  } else if (*cpu >= HIGH_PERCENT) {
    if (streak_ < std::numeric_limits<std::uint8_t>::max()) ++streak_;
    if (streak_ >= HIGH_STREAK) high_ = true;
  } else if (*cpu >= CLEAR_BELOW_PERCENT) {
    // Between the two thresholds the streak restarts but `high_` keeps its value, so load hovering
    // near the limit does not make it flicker.
    streak_ = 0;
  } else {
    streak_ = 0;
    high_ = false;
  }
  return {cpu, probe_->ram_percent(), high_};
}

}  // namespace platform::system
