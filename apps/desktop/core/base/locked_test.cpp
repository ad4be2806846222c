/*
 * Exercises the lock holder from both sides: sections that finish normally exclude each other and
 * pass results out, while a section left by an exception poisons the holder. The death tests first
 * cause that poisoning and then take the lock again, expecting the process to stop with the lock's
 * name on stderr.
 */
#include "base/locked.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Pair {
  long first = 0;
  long second = 0;
};

TEST(Locked, CriticalSectionsExcludeEachOther) {
  // Each section breaks the invariant first == second for a moment; a second
  // thread inside at the same time would see it broken.
  base::Locked<Pair> pair("status lock");
  constexpr int THREADS = 8;
  constexpr int ROUNDS = 2000;
  std::vector<std::thread> threads;
  std::atomic<int> broken{0};
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        pair.with_locked([&](Pair& p) {
          if (p.first != p.second) broken.fetch_add(1);
          ++p.first;
          // Yielding between the two increments, every 64th round, gives other threads a chance to
          // run while the pair is unequal.
          if (i % 64 == 0) std::this_thread::yield();
          ++p.second;
        });
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(broken.load(), 0);
  // No increment may be lost: 8 threads times 2000 rounds must give 16000.
  EXPECT_EQ(pair.with_locked([](const Pair& p) { return p.first; }), THREADS * ROUNDS);
}

TEST(Locked, ReturnsWhatTheSectionReturnsAndKeepsItsChanges) {
  // The const holder goes through the const overload, which hands the section a const reference.
  const base::Locked<std::vector<int>> numbers("desk status lock", std::vector<int>{1, 2, 3});
  EXPECT_EQ(numbers.name(), "desk status lock");
  EXPECT_EQ(numbers.with_locked([](const std::vector<int>& v) { return v.size(); }), 3u);

  base::Locked<std::string> text("config lock", "a");
  text.with_locked([](std::string& s) { s += "b"; });
  EXPECT_EQ(text.with_locked([](const std::string& s) { return s; }), "ab");
}

// The guard compares the count of uncaught exceptions at entry and exit. Here the catch finishes
// inside the section, so the count is 0 both times and the next lock succeeds.
TEST(Locked, AnExceptionCaughtInsideTheSectionDoesNotPoison) {
  base::Locked<int> value("firmware status lock", 1);
  value.with_locked([](int& v) {
    try {
      throw std::runtime_error("handled here");
    } catch (const std::exception&) {
      v = 2;
    }
  });
  EXPECT_EQ(value.with_locked([](int v) { return v; }), 2);
}

TEST(LockedDeathTest, TheLockAfterAnUnwoundSectionStopsTheProgramWithItsName) {
  // The threadsafe style runs the test again from its start in a child process, so the poisoning
  // is repeated there before the fatal lock.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::Locked<int> value("activity log lock", 0);
  EXPECT_THROW(value.with_locked([](int& v) {
    v = 5;
    throw std::runtime_error("section failed halfway");
  }),
               std::runtime_error);
  EXPECT_DEATH(value.with_locked([](int& v) { ++v; }), "fatal: activity log lock");
}

TEST(LockedDeathTest, APoisonLeftByAnotherThreadStopsTheNextThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  base::Locked<int> value("commands lock", 0);
  std::thread failing([&] {
    try {
      value.with_locked([](int&) { throw std::runtime_error("boom"); });
    } catch (const std::exception&) {
    }
  });
  // Joining first makes sure the poison is set before this thread takes the lock.
  failing.join();
  EXPECT_DEATH(value.with_locked([](const int& v) { return v; }), "fatal: commands lock");
}

}  // namespace
