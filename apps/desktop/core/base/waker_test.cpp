/*
 * Checks against the real clock that a wake-up ends a wait, that several merge into one, and that
 * taking them leaves the descriptor unreadable.
 */
#include "base/waker.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool readable(const base::Waker& waker) {
  // A zero timeout only looks: it neither blocks nor takes the wake-up.
  pollfd entry{waker.fd(), POLLIN, 0};
  return ::poll(&entry, 1, 0) == 1;
}

TEST(Waker, WakeEndsTheWaitAtOnceAndIsTakenByIt) {
  base::Waker waker;
  ASSERT_GE(waker.fd(), 0);

  std::thread other([&waker] {
    std::this_thread::sleep_for(5ms);
    waker.wake();
  });
  auto start = Clock::now();
  waker.wait(10s);
  // The wide gap between 5 s and the 10 s timeout tells a wake-up from a timeout even on a slow
  // machine.
  EXPECT_LT(Clock::now() - start, 5s) << "ended by the wake-up, not the time";
  other.join();
  EXPECT_FALSE(readable(waker)) << "the wait took it";

  // With nothing to take, the wait lasts its time.
  start = Clock::now();
  waker.wait(20ms);
  EXPECT_GE(Clock::now() - start, 20ms);
}

TEST(Waker, WakeUpsWhileNobodyWaitsAreKeptAsOneForTheNextWait) {
  base::Waker waker;
  waker.wake();
  waker.wake();
  EXPECT_TRUE(readable(waker)) << "a poll on the descriptor sees it";

  const auto start = Clock::now();
  waker.wait(10s);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_FALSE(waker.take()) << "both were taken together";

  waker.wake();
  EXPECT_TRUE(waker.take());
  EXPECT_FALSE(readable(waker));
}

}  // namespace
