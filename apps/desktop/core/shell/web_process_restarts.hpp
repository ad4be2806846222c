#pragma once

// Whether a window whose web process ended gets its page loaded again. An
// engine crash or the out-of-memory killer now and then is survived by a
// reload; a process that ends again and again (a page that brings the engine
// down as it loads) would turn a reload into a loop, so after a few ends in a
// short while the window stops trying.

#include <chrono>
#include <cstddef>
#include <deque>

#include "base/clock.hpp"

namespace shell {

// A reload may take seconds on a loaded machine: the while is long enough
// that a loop of slow reloads still counts as one.
inline constexpr std::size_t MAX_WEB_PROCESS_RESTARTS = 3;
inline constexpr std::chrono::minutes WEB_PROCESS_RESTART_WINDOW{5};

class WebProcessRestarts {
 public:
  // The clock must outlive the object.
  explicit WebProcessRestarts(const base::clock::SteadyClock& clock) : clock_(&clock) {}

  // Counts an end of the web process, now; whether the page may be loaded
  // again. It may not once this end makes more than MAX_WEB_PROCESS_RESTARTS
  // within WEB_PROCESS_RESTART_WINDOW.
  bool may_restart();

 private:
  const base::clock::SteadyClock* clock_;
  // The ends within the window, oldest first.
  std::deque<base::clock::SteadyTime> ends_;
};

}  // namespace shell
