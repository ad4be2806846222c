// Saves and resets cut short by SIGKILL at random points: "config.json" must
// always be the old or the new complete file, never a mix, a truncation or
// nothing, and the next start opens on what the last answer left, or on what
// the operation cut short would have left.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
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

  // Runs `work` in a child, which reports its progress with one byte at a
  // time on the descriptor it is given and never ends by itself; lets it
  // report up to `most_first` bytes, spins up to `most_delay` more, and kills
  // it somewhere in what follows. Adds the bytes it reported in all to
  // `reported`.
  void kill_somewhere(int most_first, std::chrono::microseconds most_delay, const std::function<void(int)>& work,
                      std::uint64_t& reported) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(report[0]);
      work(report[1]);
      ::_exit(4);
    }
    ::close(report[1]);
    char buffer[256];
    for (int wait_for = std::uniform_int_distribution<int>(0, most_first)(random); wait_for > 0;) {
      const ssize_t got = ::read(report[0], buffer, static_cast<std::size_t>(wait_for));
      ASSERT_GT(got, 0) << "the child stopped before it was killed";
      wait_for -= static_cast<int>(got);
      reported += static_cast<std::uint64_t>(got);
    }
    // A spin rather than a sleep: a sleep's least length is many steps.
    const auto delay = std::uniform_int_distribution<std::int64_t>(0, most_delay.count())(random);
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself with " << WEXITSTATUS(status);
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) reported += static_cast<std::uint64_t>(got);
    ::close(report[0]);
  }

  std::mt19937 random{20261212};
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

  constexpr std::uint64_t SAVES = 1000;
  constexpr int KILLS = 250;
  // Let the child finish a few saves, then kill it somewhere inside one of
  // the next ones.
  std::uint64_t saves = 0;
  int kills = 0;
  const auto started = std::chrono::steady_clock::now();
  while (saves < SAVES || kills < KILLS) {
    kill_somewhere(6, std::chrono::microseconds(150), [&](int report) { save_until_killed(dir, a, b, report); }, saves);
    if (HasFatalFailure()) return;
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
  RecordProperty("saves", static_cast<int>(saves));
  RecordProperty("kills", kills);
}

// Saves one of two records and resets, in turn, from the `first` step of
// that round on; tells the parent of each step with one byte on the pipe as
// it starts and one more once it has answered.
[[noreturn]] void save_and_reset_until_killed(const std::filesystem::path& dir, const ConfigFile (&records)[2],
                                              std::uint64_t first, int report) {
  auto store = ConfigStore::open(dir);
  const char mark = 1;
  for (std::uint64_t step = first;; ++step) {
    if (::write(report, &mark, 1) != 1) ::_exit(3);
    const auto answered = step % 2 ? store.reset() : store.save(records[(step / 2) % 2]);
    if (!answered) ::_exit(2);
    if (::write(report, &mark, 1) != 1) ::_exit(3);
  }
}

TEST_F(StoreCrash, AKilledResetOrSaveLeavesWhatTheLastAnswerLeftOrWhatTheStepCutShortWould) {
  ConfigFile records[2];
  records[0].onboarding.completed = true;
  records[0].display.brightness = 1;
  records[1] = records[0];
  records[1].display.brightness = 2;
  const ConfigFile defaults = reset_defaults_of(records[0]);
  put("config.json", text_of(records[1]));

  constexpr int KILLS = 100;
  // What the last answer left on the disk, and the step the next run starts at.
  ConfigFile left = records[1];
  std::uint64_t step = 0;
  int cut_short_resets = 0;
  for (int kill = 0; kill < KILLS; ++kill) {
    std::uint64_t marks = 0;
    kill_somewhere(
        8, std::chrono::microseconds(300),
        [&](int report) { save_and_reset_until_killed(dir, records, step, report); }, marks);
    if (HasFatalFailure()) return;

    // Every answered step moved what the disk holds; an odd count of marks
    // leaves one step cut short.
    for (std::uint64_t answered = 0; answered < marks / 2; ++answered, ++step) {
      left = step % 2 ? defaults : records[(step / 2) % 2];
    }
    const bool cut_short = marks % 2 == 1;
    const std::string trace = "after kill " + std::to_string(kill) + ", step " + std::to_string(step) +
                              (cut_short ? " cut short" : " not begun");
    auto store = open();
    if (!cut_short) {
      ASSERT_EQ(store.file(), left) << trace;
    } else if (step % 2 == 0) {
      ASSERT_TRUE(store.file() == left || store.file() == records[(step / 2) % 2]) << trace;
    } else {
      ++cut_short_resets;
      // A reset cut short opens on the settings it was resetting, put back
      // from its copy if it had written the defaults, or on its defaults
      // once it had moved that copy into place.
      ASSERT_TRUE(store.file() == left || (store.file() == defaults && get("config.before-reset.json") == text_of(left)))
          << trace;
    }
    for (const auto& name : names()) {
      ASSERT_TRUE(name == "config.json" || name == "config.before-reset.json") << trace << ": " << name;
    }
    left = store.file();
    if (cut_short) ++step;
  }
  std::cout << cut_short_resets << " resets cut short\n";
  RecordProperty("cut_short_resets", cut_short_resets);
}

}  // namespace
