/*
 * Runs the presence tracker through a sequence of signals and checks that the guard stops and
 * joins its threads when dropped. Effects are compared as their debug strings, which tests that
 * text as well.
 */
#include "platform/host_events.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

namespace {

using platform::host_events::HostPresenceTracker;
using platform::host_events::HostSignalKind;
using platform::host_events::PresenceEffect;
using Kind = HostSignalKind;

// Feeds one signal to the tracker, changing its flags, and keeps the order of the effects.
std::vector<std::string> effects(HostPresenceTracker& tracker, Kind kind) {
  std::vector<std::string> out;
  for (const auto& effect : tracker.on_event(kind)) out.push_back(debug_string(effect));
  return out;
}

// A run of signals as the device thread receives them: repeats and signals
// out of order have no effect, every change has its effects in order.
TEST(HostPresenceTracker, SignalsTakeEffectOncePerChange) {
  using Effects = std::vector<std::string>;
  struct Row {
    Kind kind;
    Effects expected;
    bool suspended_after;
    bool locked_after;
  };
  const Row rows[] = {
      {Kind::Resumed, {}, false, false},  // a wake without a sleep
      {Kind::Unlocked, {}, false, false},
      {Kind::Locked, {"OverrideState(3)", "PauseSelfPlay(true)"}, false, true},
      {Kind::Locked, {}, false, true},
      {Kind::Suspending, {"CloseSession", "ReleasePort"}, true, true},
      {Kind::Suspending, {}, true, true},  // a second sleep before the wake
      {Kind::Resumed, {"ForgetBackoffs"}, false, true},
      {Kind::Resumed, {}, false, true},
      {Kind::Unlocked, {"OverrideState(none)", "PauseSelfPlay(false)"}, false, false},
      {Kind::Unlocked, {}, false, false},
      {Kind::Suspending, {"CloseSession", "ReleasePort"}, true, false},
  };
  // One tracker serves all rows, so each row starts from the flags the previous one left; moving
  // or inserting a row changes what later ones should expect.
  HostPresenceTracker tracker;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(name(row.kind)));
    EXPECT_EQ(effects(tracker, row.kind), row.expected);
    EXPECT_EQ(tracker.suspended(), row.suspended_after);
    EXPECT_EQ(tracker.locked(), row.locked_after);
  }
}

TEST(HostEventsGuard, DroppingItStopsItsThreadsAndWaitsForThem) {
  std::stop_source stop = base::thread::make_stop_source();
  // Declared outside the block because the threads hold a reference to it and must be joined
  // before it goes.
  std::atomic<int> ended{0};
  {
    // Copies of a stop source share one state, so the test can watch through its own copy what the
    // guard requests.
    platform::host_events::HostEventsGuard guard(stop);
    for (int i = 0; i < 2; ++i) {
      guard.adopt(base::thread::spawn({}, "spawn test thread", [token = stop.get_token(), &ended] {
        (void)base::thread::sleep_unless_stopped(token, std::chrono::hours(1));
        ++ended;
      }));
    }
    // The move takes over both threads and the stop state, leaving the first guard nothing to stop
    // or join. At the block's end the new guard is destroyed first and does the work.
    platform::host_events::HostEventsGuard moved = std::move(guard);
    EXPECT_FALSE(stop.stop_requested());
    // The move itself must not stop the threads, which would otherwise sleep for an hour.
    EXPECT_EQ(ended.load(), 0);
  }
  EXPECT_TRUE(stop.stop_requested());
  // No waiting is needed: the guard's destructor has joined both threads, so both increments are
  // done.
  EXPECT_EQ(ended.load(), 2);
}

}  // namespace
