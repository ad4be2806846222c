#include "base/thread.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "base/logging.hpp"

namespace {

std::string current_os_name() {
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return "<unreadable>";
  return buffer;
}

TEST(ThreadName, IsCutToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string os;
  };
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
  handle.join();
  EXPECT_FALSE(handle.joinable());
  EXPECT_EQ(seen, "morvel-media-re");
  handle.join();  // a second join does nothing
}

TEST(Thread, GetsTheStackSizeAskedFor) {
  constexpr std::size_t EIGHT_MIB = 8u << 20;
  std::size_t stack = 0;
  base::thread::spawn({.stack_size = EIGHT_MIB}, "unable to create thread with 8MiB stack", [&] {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
  }).join();
  EXPECT_GE(stack, EIGHT_MIB);
}

TEST(Thread, AnExceptionEndsOnlyThatThreadAndIsLogged) {
  base::logging::Capture capture;
  base::thread::spawn({.name = "morvel-audio"}, "spawn morvel-audio thread",
                         [] { throw std::runtime_error("device vanished"); })
      .join();
  auto records = capture.with_message("thread ended by an exception");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, base::logging::Level::Error);
  EXPECT_EQ(records[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                   {"thread", "morvel-audio"}, {"error", "device vanished"}}));
}

TEST(Thread, ADroppedHandleLetsTheThreadRunOn) {
  std::atomic<bool> done{false};
  {
    auto handle = base::thread::spawn({}, "spawn splash watcher", [&] { done.store(true); });
  }
  // Waited for far longer than a loaded machine takes to run it.
  for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       !done.load() && std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(done.load());
}

TEST(ThreadDeathTest, AnExceptionEscapingAThreadThatMustNotEndStopsTheProgramWithItsName) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(base::thread::spawn({.name = "morvel-device", .must_not_end = true}, "spawn morvel-device thread",
                                   [] { throw std::runtime_error("port table gone"); })
                   .join(),
               "fatal: morvel-device thread ended by an exception: port table gone");
  EXPECT_DEATH(base::thread::spawn({.name = "morvel-device", .must_not_end = true}, "spawn morvel-device thread",
                                   [] { throw 7; })
                   .join(),
               "fatal: morvel-device thread ended by an exception: unknown");
}

TEST(ThreadDeathTest, AThreadThatCannotBeCreatedStopsTheProgramWithTheCallersText) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No system maps a stack this size, so creating the thread fails.
  const std::size_t impossible = std::size_t{1} << 62;
  EXPECT_DEATH(base::thread::spawn({.name = "morvel-device", .stack_size = impossible},
                                      "spawn morvel-device thread", [] {}),
               "fatal: spawn morvel-device thread");
}

TEST(Thread, TrySpawnAnswersAFailedStartAndDropsTheBodyUnrun) {
  const std::size_t impossible = std::size_t{1} << 62;
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  auto handle = base::thread::try_spawn({.name = "morvel-actions", .stack_size = impossible},
                                        [owned = std::move(owned)] { ++*owned; });
  ASSERT_FALSE(handle.has_value());
  EXPECT_NE(handle.error(), 0);
  // What the body held is released: a worker relying on it sees the start fail.
  EXPECT_TRUE(watch.expired());

  std::atomic<bool> ran{false};
  auto started = base::thread::try_spawn({.name = "morvel-actions"}, [&] { ran.store(true); });
  ASSERT_TRUE(started.has_value());
  started->join();
  EXPECT_TRUE(ran.load());
}

}  // namespace
