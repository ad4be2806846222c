#pragma once

// A clock for a time limit that must run out only once a child has got as
// far as the test wants, however slowly the machine starts it: it stands
// still until `reached` holds, and from then on each reading is an hour past
// the one before. The wait may read its start before or after that point and
// still see the limit pass at its next look. Safe to read from any thread.

#include <chrono>
#include <functional>
#include <mutex>
#include <utility>

#include "base/clock.hpp"

namespace test_support {

class StillUntilClock final : public base::clock::SteadyClock {
 public:
  explicit StillUntilClock(std::function<bool()> reached) : reached_(std::move(reached)) {}

  base::clock::SteadyTime now() const override {
    std::lock_guard lock(mutex_);
    if (reached_()) time_ += std::chrono::hours(1);
    return time_;
  }

 private:
  std::function<bool()> reached_;
  mutable std::mutex mutex_;
  mutable base::clock::SteadyTime time_{};
};

}  // namespace test_support
