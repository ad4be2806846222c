/*
 * Drives SystemMonitor with scripted tick counts and checks the load percentage and high-load flag
 * it derives, then checks how local_time_of treats the seconds. Each monitor case gives its
 * readings to a fake probe and builds a fresh monitor over it, so no streak or baseline carries
 * over from the case before. The first sample only sets the baseline; load figures can start with
 * the second.
 */
#include "platform/system.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

using platform::system::CpuTimes;
using platform::system::Sample;
using platform::system::SystemMonitor;
using platform::system::SystemProbe;

// Answers scripted readings, one per call.
class ScriptedProbe final : public SystemProbe {
 public:
  ScriptedProbe(std::vector<std::optional<CpuTimes>> cpu, std::optional<std::uint8_t> ram)
      : cpu_(cpu.begin(), cpu.end()), ram_(ram) {}
  std::optional<CpuTimes> cpu_times() const override {
    // Once the script runs out, further calls look like failed readings; calling front() on an
    // empty deque would be undefined.
    if (cpu_.empty()) return std::nullopt;
    auto next = cpu_.front();
    cpu_.pop_front();
    return next;
  }
  std::optional<std::uint8_t> ram_percent() const override { return ram_; }

 private:
  // Mutable because cpu_times() is const in the interface, yet each call uses up one reading.
  mutable std::deque<std::optional<CpuTimes>> cpu_;
  std::optional<std::uint8_t> ram_;
};

// Readings whose successive busy shares are the given percentages (none: a
// failed reading, which also restarts the series).
std::vector<std::optional<CpuTimes>> readings_for(const std::vector<std::optional<int>>& loads) {
  // The baseline that the monitor's first sample consumes, so three loads without a gap make four
  // readings.
  std::vector<std::optional<CpuTimes>> readings{CpuTimes{1000, 5000}};
  CpuTimes at{1000, 5000};
  for (const auto& load : loads) {
    if (!load) {
      // A gap takes two readings, the failure and then the unchanged counters, and neither yields
      // a CPU figure. Seven entries with one gap therefore give eight flags after the first
      // sample.
      readings.push_back(std::nullopt);
      readings.push_back(at);
      continue;
    }
    // Every step adds 100 ticks in all, so the busy share equals the load: 90 adds 10 idle ticks.
    at.total += 100;
    at.idle += static_cast<std::uint64_t>(100 - *load);
    readings.push_back(at);
  }
  return readings;
}

TEST(SystemMonitor, HighLoadStreakRules) {
  struct Case {
    const char* what;
    std::vector<std::optional<int>> loads;
    std::vector<bool> high;
  };
  const Case cases[] = {
      {"three at 90 set it, 80 keeps it, 60 clears it", {90, 90, 90, 80, 60}, {false, false, true, true, false}},
      {"80 restarts the streak", {90, 80, 90, 90}, {false, false, false, false}},
      {"85 counts, 84 does not", {85, 85, 85, 84, 85, 85}, {false, false, true, true, true, true}},
      {"69 clears, 70 keeps", {95, 95, 95, 70, 69}, {false, false, true, true, false}},
      {"a missing reading clears", {95, 95, 95, std::nullopt, 95, 95, 95}, {false, false, true, false, false, false, false, true}},
  };
  for (const auto& c : cases) {
    SystemMonitor monitor(std::make_unique<ScriptedProbe>(readings_for(c.loads), 42));
    const Sample first = monitor.sample();
    EXPECT_EQ(first, (Sample{std::nullopt, 42, false})) << c.what;
    std::vector<bool> high;
    // Counts over the expected flags, not the loads, since a gap produces two samples.
    for (std::size_t i = 0; i < c.high.size(); ++i) high.push_back(monitor.sample().high);
    EXPECT_EQ(high, c.high) << c.what;
  }
}

TEST(SystemMonitor, CpuFigureFromTickCounters) {
  struct Case {
    const char* what;
    std::optional<CpuTimes> before;
    std::optional<CpuTimes> after;
    std::optional<std::uint8_t> cpu;
  };
  // The figure is the share of new ticks that were not idle: 75 idle of 100 gives 25, and 1 idle
  // of 8 gives 87.5, expected as 88. The huge counters differ by only 1 and 4, which gives 75;
  // converting them to double before subtracting would lose those differences.
  const Case cases[] = {
      {"a quarter busy", CpuTimes{100, 200}, CpuTimes{175, 300}, 25},
      {"rounded to nearest", CpuTimes{0, 0}, CpuTimes{2, 3}, 33},
      {"a half rounds up", CpuTimes{0, 0}, CpuTimes{1, 8}, 88},
      {"all idle", CpuTimes{0, 0}, CpuTimes{50, 50}, 0},
      {"counters standing still", CpuTimes{10, 20}, CpuTimes{10, 20}, std::nullopt},
      {"idle grew more than total", CpuTimes{0, 0}, CpuTimes{60, 50}, std::nullopt},
      {"total went back", CpuTimes{0, 100}, CpuTimes{0, 90}, std::nullopt},
      {"idle went back", CpuTimes{10, 100}, CpuTimes{5, 200}, std::nullopt},
      {"failed reading", CpuTimes{0, 0}, std::nullopt, std::nullopt},
      {"after a failed reading", std::nullopt, CpuTimes{0, 10}, std::nullopt},
      {"huge counters", CpuTimes{1ull << 62, 1ull << 63}, CpuTimes{(1ull << 62) + 1, (1ull << 63) + 4}, 75},
  };
  for (const auto& c : cases) {
    SystemMonitor monitor(std::make_unique<ScriptedProbe>(std::vector{c.before, c.after}, std::nullopt));
    (void)monitor.sample();
    const Sample second = monitor.sample();
    EXPECT_EQ(second.cpu, c.cpu) << c.what;
    EXPECT_EQ(second.ram, std::nullopt) << c.what;
  }
}

TEST(LocalTime, ALeapSecondShowsAs59) {
  std::tm t{};
  t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 60;
  EXPECT_EQ(platform::system::local_time_of(t), (platform::system::LocalTime{23, 59, 59}));
  t.tm_hour = 7, t.tm_min = 5, t.tm_sec = 9;
  EXPECT_EQ(platform::system::local_time_of(t), (platform::system::LocalTime{7, 5, 9}));
}

}  // namespace
