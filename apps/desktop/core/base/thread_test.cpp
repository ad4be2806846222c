/*
 * Runs real threads through base::thread and checks their OS names, stack size, joining, logged
 * exceptions, the list of running threads, stoppable sleeps and failed starts. Bodies report
 * through locals captured by reference, and the tests read those only after the handle has been
 * joined or dropped. Where a thread has to stay alive for a check, a promise and a shared_future
 * form a gate that the test opens. The death tests expect the whole process to end, so the spawn
 * runs in a child process whose stderr is matched.
 */
#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>

#include "base/logging.hpp"

namespace {

using namespace std::chrono_literals;

// Only ends a hang: far longer than a loaded machine takes.
constexpr auto PATIENCE = 30s;

std::string current_os_name() {
  // Linux keeps at most 16 bytes of a thread name, terminator included, and pthread_getname_np
  // refuses a buffer too small for the name, so 64 leaves room.
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return "<unreadable>";
  return buffer;
}

TEST(ThreadName, IsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string os;
  };
  // The third and fourth names sit on either side of the limit: 16 bytes lose the last one, 15
  // stay whole.
  const Case cases[] = {
      {"morvel-device", "morvel-device"},
      {"morvel-actions", "morvel-actions"},
      {"morvel-exactly15", "morvel-exactly1"},
      {"morvel-exactly1", "morvel-exactly1"},
      {"morvel-media-reader", "morvel-media-re"},
      {"", ""},
      // "é" is two bytes at offsets 14 and 15: cutting at 15 would split it.
      {"morvel-abcdefgé", "morvel-abcdefg"},
  };
  for (const auto& c : cases) EXPECT_EQ(base::thread::os_name(c.name), c.os) << c.name;
}

TEST(Thread, RunsTheBodyUnderItsOsNameAndJoins) {
  std::string seen;
  auto handle = base::thread::spawn({.name = "morvel-media-reader"}, "spawn morvel-media-reader thread",
                                       [&] { seen = current_os_name(); });
  EXPECT_TRUE(handle.joinable());
  // The join also orders the body's write to `seen` before the read below.
  handle.join();
  EXPECT_FALSE(handle.joinable());
  EXPECT_EQ(seen, "morvel-media-re");
  handle.join();  // a second join does nothing
}

TEST(Thread, GetsTheStackSizeAskedFor) {
  // 8 << 20 is 8,388,608 bytes.
  constexpr std::size_t EIGHT_MIB = 8u << 20;
  std::size_t stack = 0;
  base::thread::spawn({.stack_size = EIGHT_MIB}, "unable to create thread with 8MiB stack", [&] {
    pthread_attr_t attr;
    // Asks for the attributes the running thread really has, not those requested. If the call
    // fails, `stack` stays 0 and the expectation below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  }).join();
  // At least, not exactly: the system may round a stack size up.
  EXPECT_GE(stack, EIGHT_MIB);
}

TEST(Thread, AnExceptionEndsOnlyThatThreadAndIsLogged) {
  // Set up before the spawn, so that it is in place when the thread logs.
  base::logging::Capture capture;
  base::thread::spawn({.name = "morvel-audio"}, "spawn morvel-audio thread",
                         [] { throw std::runtime_error("device vanished"); })
      .join();
  auto records = capture.with_message("thread ended by an exception");
  // Asserted rather than expected, because records[0] is read next and must exist.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::logging::Level::Error);
  EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"thread", "morvel-audio"}, {"error", "device vanished"}}));
}

TEST(Thread, ADroppedHandleWaitsForItsThread) {
  std::promise<void> go;
  std::shared_future<void> may_end = go.get_future().share();
  std::atomic<bool> ended{false};
  {
    // `may_end` is copied into the body, while `ended` is captured by reference and so has to be
    // declared outside the block that drops the handle.
    auto handle = base::thread::spawn({}, "spawn splash watcher thread", [may_end, &ended] {
      may_end.wait();
      // Still busy a while after it was let go on.
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();
      ended.store(true);
    });
    // Opens the gate just before the handle goes out of scope, so its destructor most likely meets
    // a thread still yielding. A destructor that did not wait would let the load below see false.
    go.set_value();
  }
  EXPECT_TRUE(ended.load()) << "the handle went while its thread ran on";
}

// Compares with counts taken beforehand, so other threads of the same name in this process do not
// matter. The list holds the full 19-byte name, not the 15 bytes the OS keeps, and a thread
// spawned without a name appears as "unnamed".
TEST(Thread, AThreadCountsAsRunningUntilItsBodyHasReturned) {
  const auto count = [](const std::string& name) {
    return std::ranges::count(base::thread::running(), name);
  };
  const auto named_before = count("morvel-media-reader");
  const auto unnamed_before = count("unnamed");
  std::promise<void> go;
  std::shared_future<void> may_end = go.get_future().share();
  // Both bodies block on the gate, so neither can end before it is counted. Counting straight
  // after the spawns requires a thread to be listed by the time `spawn` returns.
  auto named = base::thread::spawn({.name = "morvel-media-reader"}, "spawn morvel-media-reader thread",
                                   [may_end] { may_end.wait(); });
  auto unnamed = base::thread::spawn({}, "spawn splash watcher thread", [may_end] { may_end.wait(); });
  EXPECT_EQ(count("morvel-media-reader"), named_before + 1);
  EXPECT_EQ(count("unnamed"), unnamed_before + 1);
  // One value releases both threads, since the copies of a shared_future share one state.
  go.set_value();
  named.join();
  unnamed.join();
  EXPECT_EQ(count("morvel-media-reader"), named_before);
  EXPECT_EQ(count("unnamed"), unnamed_before);
}

TEST(Thread, ASleepEndsAtTheStop) {
  // Asked for before the sleep, and during it: neither waits out the hour.
  std::stop_source stopped = base::thread::make_stop_source();
  stopped.request_stop();
  EXPECT_FALSE(base::thread::sleep_unless_stopped(stopped.get_token(), std::chrono::hours(1)));

  std::stop_source stop = base::thread::make_stop_source();
  // Runs in a thread of its own so the test can bound its wait with PATIENCE. Without
  // launch::async the call might be deferred, and wait_for would then never report ready.
  auto slept = std::async(std::launch::async, [token = stop.get_token()] {
    return base::thread::sleep_unless_stopped(token, std::chrono::hours(1));
  });
  stop.request_stop();
  ASSERT_EQ(slept.wait_for(PATIENCE), std::future_status::ready) << "the stop did not end the sleep";
  EXPECT_FALSE(slept.get());

  // Without a stop, the whole time passes.
  EXPECT_TRUE(base::thread::sleep_unless_stopped(base::thread::make_stop_source().get_token(), 1ms));
}

TEST(ThreadDeathTest, AnExceptionEscapingAThreadThatMustNotEndStopsTheProgramWithItsName) {
  // This style starts the test binary afresh for the dying statement instead of only forking,
  // which matters in a process that has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(base::thread::spawn({.name = "morvel-device", .must_not_end = true}, "spawn morvel-device thread",
                                   [] { throw std::runtime_error("port table gone"); })
                   .join(),
               "fatal: morvel-device thread ended by an exception: port table gone");
  // An int has no what(), so the message ends in "unknown" in place of an exception's text.
  EXPECT_DEATH(base::thread::spawn({.name = "morvel-device", .must_not_end = true}, "spawn morvel-device thread",
                                   [] { throw 7; })
                   .join(),
               "fatal: morvel-device thread ended by an exception: unknown");
}

TEST(ThreadDeathTest, AThreadThatCannotBeCreatedStopsTheProgramWithTheCallersText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No system maps a stack this size, so creating the thread fails.
  const std::size_t impossible = std::size_t{1} << 62;
  // The message carries the text given as the second argument, not one built from the thread's
  // name.
  EXPECT_DEATH(base::thread::spawn({.name = "morvel-device", .stack_size = impossible},
                                      "spawn morvel-device thread", [] {}),
               "fatal: spawn morvel-device thread");
}

TEST(Thread, TrySpawnAnswersAFailedStartAndDropsTheBodyUnrun) {
  const std::size_t impossible = std::size_t{1} << 62;
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  // The move leaves the body as the only owner of the int, so `watch` can expire only once the
  // body itself has been destroyed.
  auto handle = base::thread::try_spawn({.name = "morvel-actions", .stack_size = impossible},
                                        [owned = std::move(owned)] { ++*owned; });
  ASSERT_FALSE(handle.has_value());
  EXPECT_NE(handle.error(), 0);
  // What the body held is released: a worker relying on it sees the start fail.
  EXPECT_TRUE(watch.expired());

  std::atomic<bool> ran{false};
  // The counterpart with an ordinary stack: the same call yields a handle and the body does run.
  auto started = base::thread::try_spawn({.name = "morvel-actions"}, [&] { ran.store(true); });
  ASSERT_TRUE(started.has_value());
  started->join();
  EXPECT_TRUE(ran.load());
}

}  // namespace
