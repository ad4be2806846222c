/*
 * Feeds chosen tick counters and page counts into the simulated Mac and checks the idle and total
 * ticks and the memory percentage that MacSystemProbe makes of them. Injected failures last for
 * one call, so the same probe can be seen to give none and then answer again. The clock test uses
 * no fixture and checks ranges alone, because the time differs on each run.
 */
#include "platform/macos/system.hpp"

#include <gtest/gtest.h>

#include "platform/hostsim/testing.hpp"

namespace {

using platform::hostsim::Call;
using platform::hostsim::CpuTicks;
using platform::hostsim::Failure;
using platform::hostsim::MemoryFigures;
using platform::hostsim::sim;
using platform::macos::system::MacSystemProbe;
using platform::system::CpuTimes;

using MacSystem = platform::hostsim::SimulatedMacTest;

// Status 5 is KERN_FAILURE in the Mach calls; with times at 1 the failure is used up by the first
// matching call and the next one succeeds.
Failure once(Call call) {
  return {.call = call, .object = {}, .selector = {}, .scope = {}, .status = 5, .size = {}, .times = 1};
}

TEST_F(MacSystem, ProcessorTicksAreSummedOverProcessors) {
  struct Case {
    const char* what;
    std::vector<CpuTicks> ticks;
    std::optional<CpuTimes> times;
  };
  // The third counter is idle and the total adds all four: 70 + 3 gives 73, and 105 + 10 gives
  // 115. In the third case the sum passes 32 bits, and each counter has to be widened as unsigned,
  // since host_processor_info hands them out as signed integers.
  const Case cases[] = {
      {"one processor", {{10, 20, 70, 5}}, CpuTimes{70, 105}},
      {"two processors", {{10, 20, 70, 5}, {1, 2, 3, 4}}, CpuTimes{73, 115}},
      {"counters past 2^31", {{0x90000000u, 0, 0xF0000000u, 0}}, CpuTimes{0xF0000000u, 0x180000000ull}},
      {"no processors", {}, std::nullopt},
  };
  const MacSystemProbe probe;
  for (const auto& c : cases) {
    sim().set_cpu_ticks(c.ticks);
    EXPECT_EQ(probe.cpu_times(), c.times) << c.what;
  }
  sim().set_cpu_ticks(std::vector<CpuTicks>{{1, 1, 1, 1}});
  sim().inject(once(Call::HostProcessorInfo));
  EXPECT_EQ(probe.cpu_times(), std::nullopt);
  EXPECT_EQ(probe.cpu_times(), (CpuTimes{1, 4}));
}

TEST_F(MacSystem, MemoryInUseIsWiredCompressedAndInternalLessPurgeable) {
  struct Case {
    const char* what;
    MemoryFigures figures;
    std::optional<std::uint8_t> percent;
  };
  const auto figures = [](std::uint64_t memsize, std::uint32_t wired, std::uint32_t compressed, std::uint32_t internal,
                          std::uint32_t purgeable) {
    MemoryFigures f;
    f.memsize = memsize;
    f.page_size = 4096;
    f.stats.wire_count = wired;
    f.stats.compressor_page_count = compressed;
    f.stats.internal_page_count = internal;
    f.stats.purgeable_count = purgeable;
    // Free and external pages must not count; if either did, its 999 pages would push the small
    // cases far off.
    f.stats.free_count = 999;
    f.stats.external_page_count = 999;
    return f;
  };
  // 100 + 50 + 150 - 50 is 250 of 1000 pages, so 25; 5 pages are 0.5 percent and round up to 1.
  // When purgeable exceeds internal, that difference stops at zero and the 100 wired pages still
  // give 10, not 6.
  const Case cases[] = {
      {"a quarter", figures(4096 * 1000, 100, 50, 150, 50), 25},
      {"rounded to nearest", figures(4096 * 1000, 4, 0, 1, 0), 1},
      {"below a half percent", figures(4096 * 1000, 4, 0, 0, 0), 0},
      {"purgeable larger than internal", figures(4096 * 1000, 100, 0, 10, 50), 10},
      {"more than there is", figures(4096 * 10, 20, 0, 0, 0), 100},
      {"no memory size", figures(0, 1, 1, 1, 0), std::nullopt},
      {"16 GiB with large counts", figures(16ull << 30, 0xFFFFFFFFu, 0, 0, 0), 100},
  };
  const MacSystemProbe probe;
  for (const auto& c : cases) {
    sim().set_memory(c.figures);
    EXPECT_EQ(probe.ram_percent(), c.percent) << c.what;
  }
  // Figures that are known to give 25, so a none below can come only from the injected failure.
  sim().set_memory(figures(4096 * 1000, 100, 50, 150, 50));
  for (Call call : {Call::HostStatistics64, Call::HostPageSize, Call::Sysctl}) {
    sim().inject(once(call));
    EXPECT_EQ(probe.ram_percent(), std::nullopt) << static_cast<int>(call);
  }
  EXPECT_EQ(probe.ram_percent(), 25);
}

TEST_F(MacSystem, ThisMachinesOwnFiguresAndOneHostPort) {
  const MacSystemProbe probe;
  const auto first = probe.cpu_times();
  ASSERT_TRUE(first.has_value());
  EXPECT_GT(first->total, 0u);
  EXPECT_LE(first->idle, first->total);
  const auto ram = probe.ram_percent();
  ASSERT_TRUE(ram.has_value());
  EXPECT_LE(*ram, 100);
  (void)probe.cpu_times();
  // The host port was taken once for the whole process, before or during this test.
  EXPECT_LE(sim().host_self_calls(), 1u);
}

TEST(MacLocalTime, AnswersTheClock) {
  const auto now = platform::macos::system::local_time();
  ASSERT_TRUE(now.has_value());
  EXPECT_LT(now->hour, 24);
  EXPECT_LT(now->minute, 60);
  EXPECT_LT(now->second, 60);
}

}  // namespace
