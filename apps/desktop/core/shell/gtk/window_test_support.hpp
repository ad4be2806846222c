#pragma once

// What the window tests share: the built-in context and a main loop run
// until a condition holds.

#include <chrono>
#include <cstdlib>
#include <functional>

#include <glib.h>

#include "application_context/context.hpp"

namespace shell::gtk::test_support {

inline const application_context::Context& context() {
  static const application_context::Context assembled = [] {
    auto made = application_context::inner();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return assembled;
}

// Runs the main loop until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

}  // namespace shell::gtk::test_support
