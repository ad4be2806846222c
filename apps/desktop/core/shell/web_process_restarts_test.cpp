/*
 * Plays scripted sequences of web process ends against the restart limit. A manual clock stands in
 * for real time, so five-minute windows pass without waiting. Each case gets a fresh clock and
 * counter, and the gaps between its ends add up as they are played in order.
 */
#include "shell/web_process_restarts.hpp"

#include <chrono>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using base::clock::SteadyTime;

TEST(WebProcessRestarts, ReloadsUntilTooManyEndsComeWithinTheWhile) {
  struct End {
    // Since the end before (or since the start, for the first).
    SteadyTime::duration after;
    bool restarted;
  };
  struct Case {
    std::string_view name;
    std::vector<End> ends;
  };
  // In whole minutes WHILE / 3 would truncate to 1 min; in milliseconds it is exactly 100 s, so
  // three thirds fill the window and `- 1ms` lands just inside it.
  constexpr std::chrono::milliseconds WHILE = shell::WEB_PROCESS_RESTART_WINDOW;
  const Case cases[] = {
      {"one after the other", {{0s, true}, {0s, true}, {0s, true}, {0s, false}}},
      {"slow reloads, the last end just inside the while",
       {{0s, true}, {WHILE / 3, true}, {WHILE / 3, true}, {WHILE / 3 - 1ms, false}}},
      {"the first end just out of the while as the fourth comes",
       {{0s, true}, {WHILE / 3, true}, {WHILE / 3, true}, {WHILE / 3, true}, {0s, false}}},
      {"an end now and then, for ever",
       {{0s, true}, {WHILE, true}, {WHILE, true}, {WHILE, true}, {WHILE, true}, {WHILE, true}}},
      {"a burst, a quiet while, a burst",
       {{0s, true}, {1s, true}, {1s, true}, {WHILE, true}, {1s, true}, {1s, true}, {0s, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::clock::ManualSteadyClock clock;
    shell::WebProcessRestarts restarts(clock);
    for (std::size_t index = 0; index < c.ends.size(); ++index) {
      clock.advance(c.ends[index].after);
      EXPECT_EQ(restarts.may_restart(), c.ends[index].restarted) << "end " << index + 1;
    }
  }
}

}  // namespace
