// Saves cut short by SIGKILL at random points: "config.json" must always be
// the old or the new complete file, never a mix, a truncation or nothing.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "config/store.hpp"
#include "config/store_test_fixture.hpp"

namespace {

using config::schema::ConfigFile;
using config::store::ConfigStore;

class StoreCrash : public config::testing::StoreFolder {
 protected:
  // A killed process leaves the page cache as it was, so what is tested here
  // does not depend on the disk; a memory-backed folder only makes the
  // thousand flushes quick.
  std::filesystem::path base_folder() const override {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) return "/dev/shm";
    return StoreFolder::base_folder();
  }
};

// Saves the two records in turn for ever, telling the parent of each save
// that completed with one byte on the pipe.
[[noreturn]] void save_until_killed(const std::filesystem::path& dir, const ConfigFile& a, const ConfigFile& b,
                                    int report) {
  auto store = ConfigStore::open(dir);
  for (std::uint64_t i = 0;; ++i) {
    if (!store.save(i % 2 ? a : b)) ::_exit(2);
    const char done = 1;
    if (::write(report, &done, 1) != 1) ::_exit(3);
  }
}

TEST_F(StoreCrash, AKilledSaveLeavesTheOldOrTheNewFile) {
  ConfigFile a;
  a.display.brightness = 1;
  ConfigFile b;
  b.display.brightness = 5;
  b.macros.push_back({.id = "m",
                      .name = std::string(32, 'm'),
                      .steps = {{config::schema::StepSpec::Action{{config::schema::ActionSpec::PlayPause{}}}}}});
  const std::string text_a = text_of(a);
  const std::string text_b = text_of(b);
  put("config.json", text_a);

  constexpr int SAVES = 1000;
  constexpr int KILLS = 250;
  std::mt19937 random(20261212);
  // Let the child finish a few saves, then kill it somewhere inside one of
  // the next ones.
  std::uniform_int_distribution<int> saves_first(0, 6);
  std::uniform_int_distribution<int> delay_us(0, 150);
  int saves = 0;
  int kills = 0;
  const auto started = std::chrono::steady_clock::now();
  while (saves < SAVES || kills < KILLS) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      save_until_killed(dir, a, b, report[1]);
    }
    ::close(report[1]);
    char buffer[256];
    for (int wait_for = saves_first(random); wait_for > 0;) {
      const ssize_t got = ::read(report[0], buffer, static_cast<std::size_t>(wait_for));
      ASSERT_GT(got, 0) << "the child stopped before it was killed";
      wait_for -= static_cast<int>(got);
      saves += static_cast<int>(got);
    }
    // A spin rather than a sleep: a sleep's least length is many saves.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay_us(random));
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) saves += static_cast<int>(got);
    ::close(report[0]);
    ++kills;

    const std::string now = get("config.json");
    ASSERT_TRUE(now == text_a || now == text_b) << "after " << saves << " saves and " << kills
                                                << " kills config.json holds " << now.size() << " bytes";
    for (const auto& name : names()) {
      ASSERT_TRUE(name == "config.json" || name == "config.json.tmp") << name;
    }
  }
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  std::cout << saves << " saves, " << kills << " kills, " << took.count() << " ms\n";
  RecordProperty("saves", saves);
  RecordProperty("kills", kills);
}

}  // namespace
