#pragma once

// Time as the program's rules see it. Code with a time rule (timeouts,
// back-off, stale input, time stamps) takes one of these interfaces instead of
// asking the system, so tests drive time with the manual clocks rather than
// sleeping.

#include <atomic>
#include <chrono>

namespace base::clock {

using SteadyTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

// Monotonic time, for measuring intervals.
class SteadyClock {
 public:
  virtual ~SteadyClock() = default;
  virtual SteadyTime now() const = 0;
};

// Calendar time, for time stamps; may jump when the user sets the clock.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual WallTime now() const = 0;
};

class SystemSteadyClock final : public SteadyClock {
 public:
  SteadyTime now() const override { return std::chrono::steady_clock::now(); }
};

class SystemWallClock final : public WallClock {
 public:
  WallTime now() const override { return std::chrono::system_clock::now(); }
};

// The process's real clocks.
const SteadyClock& system_steady();
const WallClock& system_wall();

// A steady clock that moves only when told to; safe to read from any thread.
class ManualSteadyClock final : public SteadyClock {
 public:
  explicit ManualSteadyClock(SteadyTime start = SteadyTime{}) : ticks_(start.time_since_epoch().count()) {}

  SteadyTime now() const override { return SteadyTime(SteadyTime::duration(ticks_.load())); }

  // A steady clock never goes back: a negative step is ignored.
  void advance(SteadyTime::duration step) {
    if (step > SteadyTime::duration::zero()) ticks_.fetch_add(step.count());
  }

 private:
  std::atomic<SteadyTime::rep> ticks_;
};

// A wall clock that tests set and move, also backwards.
class ManualWallClock final : public WallClock {
 public:
  explicit ManualWallClock(WallTime start = WallTime{}) : ticks_(start.time_since_epoch().count()) {}

  WallTime now() const override { return WallTime(WallTime::duration(ticks_.load())); }
  void set(WallTime time) { ticks_.store(time.time_since_epoch().count()); }
  void advance(WallTime::duration step) { ticks_.fetch_add(step.count()); }

 private:
  std::atomic<WallTime::rep> ticks_;
};

}  // namespace base::clock
