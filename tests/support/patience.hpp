#pragma once

// How long a test waits for what it expects: far more than it takes, as a
// loaded machine may be many times slower. A test that passes never waits it
// out; a limit that means something is written as its own.

#include <chrono>
#include <functional>
#include <thread>

namespace test_support {

inline constexpr std::chrono::milliseconds PATIENCE{30'000};

// Whether `done` holds within the time, asked every few milliseconds on the
// real clock; once more at the end, so a limit that passed while the machine
// was busy elsewhere still sees what happened meanwhile.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

}  // namespace test_support
