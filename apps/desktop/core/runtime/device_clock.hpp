#pragma once

// Time as the device thread keeps it. Deadlines, back-offs and retry times are
// steady-clock instants and 64-bit millisecond counts since the thread's
// epoch, so they keep working however long the program runs. Two 32-bit
// forms exist for what needs them: a wrapping one for the heartbeat's echo and
// the mascot's schedule, which compare such values by wrapping distance, and a
// saturating one for figures shown to people.

#include <chrono>
#include <cstdint>

#include "base/clock.hpp"

namespace runtime::device_task {

using Instant = base::clock::SteadyTime;

// The instant `delay` after `at`. An instant that cannot be represented stops
// the program ("overflow when adding durations"); no real delay gets there.
Instant later(Instant at, std::chrono::milliseconds delay);

class DeviceClock {
 public:
  // The source must outlive the clock. Until start_epoch the epoch is the
  // moment of construction.
  explicit DeviceClock(const base::clock::SteadyClock& source);

  Instant now() const { return source_.now(); }

  // Marks the end of the thread's set-up: every millisecond count starts here.
  void start_epoch() { epoch_ = source_.now(); }
  Instant epoch() const { return epoch_; }

  // Whole milliseconds from the epoch to `at`; 0 for an instant before it.
  std::chrono::milliseconds since_epoch(Instant at) const;
  std::chrono::milliseconds since_epoch() const { return since_epoch(now()); }

  // The low 32 bits of since_epoch: wraps to 0 after 49.7 days.
  std::uint32_t wrapping_ms() const;
  // since_epoch held at 0xFFFFFFFF.
  std::uint32_t saturating_ms() const;

 private:
  const base::clock::SteadyClock& source_;
  Instant epoch_;
};

}  // namespace runtime::device_task
