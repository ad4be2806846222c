#pragma once

// How long a test waits for what it expects: far more than it takes, as a
// loaded machine may be many times slower. A test that passes never waits it
// out; a limit that means something is written as its own.

#include <chrono>

namespace test_support {

inline constexpr std::chrono::milliseconds PATIENCE{30'000};

}  // namespace test_support
