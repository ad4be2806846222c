#pragma once

// Real time that a test can stop and push on. A thread given this clock runs
// as it would on the system's, until the test holds it still, so that no
// limit of that thread runs out behind the test's back however slowly the
// machine runs, or moves it on, so that a moment passes without waiting for
// it. It never goes back. Safe to read from any thread.

#include <chrono>
#include <mutex>
#include <optional>

#include "base/clock.hpp"

namespace test_support {

class SteeredClock final : public base::clock::SteadyClock {
 public:
  base::clock::SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    return (held_at_ ? *held_at_ : std::chrono::steady_clock::now()) + ahead_;
  }

  // Stops the clock where it stands.
  void hold() {
    std::lock_guard lock(mutex_);
    if (!held_at_) held_at_ = std::chrono::steady_clock::now();
  }

  // Lets it run on from where it stands, without catching up the time it
  // stood still.
  void release() {
    std::lock_guard lock(mutex_);
    if (!held_at_) return;
    ahead_ -= std::chrono::steady_clock::now() - *held_at_;
    held_at_.reset();
  }

  // Moves it on at once, held or not; a negative step is ignored.
  void advance(base::clock::SteadyTime::duration step) {
    std::lock_guard lock(mutex_);
    if (step > base::clock::SteadyTime::duration::zero()) ahead_ += step;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<base::clock::SteadyTime> held_at_;
  // Added to the real time (or the time it was held at): pushes on, less the
  // time it stood still.
  base::clock::SteadyTime::duration ahead_{};
};

}  // namespace test_support
