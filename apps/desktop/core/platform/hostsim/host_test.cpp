/*
 * Checks the simulated host calls at three levels. The two parsers are fed fixed text, so their
 * sums can be compared exactly. The calls are then run on this machine's own figures, where only
 * relations between values can be tested. Last, a scenario fixes the figures and injected failures
 * make the calls refuse. What the simulation records on the side, such as open buffers and misuse,
 * is read back through sim().
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/hostsim/testing.hpp"
#include "platform/hostsim/state.hpp"
#include "platform/macsys/host.hpp"

namespace {

using namespace platform::macsys;
using platform::hostsim::Call;
using platform::hostsim::CpuTicks;
using platform::hostsim::MemoryFigures;
using platform::hostsim::sim;

using HostSimFigures = platform::hostsim::SimulatedMacTest;

// The second processor's user count is 4294967301, which is 2^32 + 5, so it must come out as 5.
// Its system figure is 20+2+2+2 = 26.
TEST(ProcFigures, ProcessorLinesBecomeTheMacsFourCounters) {
  const char* stat =
      "cpu  100 1 50 1000 20 3 4 5 0 0\n"
      "cpu0 60 1 30 500 10 1 2 3 0 0\n"
      "cpu1 4294967301 0 20 500 10 2 2 2 0 0\n"
      "intr 12345\n";
  const auto ticks = platform::hostsim::detail::parse_proc_stat(stat);
  ASSERT_TRUE(ticks.has_value());
  // user, system (+irq, softirq, steal), idle (+iowait), nice; counters wrap at 32 bits.
  EXPECT_EQ(*ticks, (std::vector<CpuTicks>{{60, 36, 510, 1}, {5, 26, 510, 0}}));
  // The summary line alone names no processor, so there is nothing to answer.
  EXPECT_FALSE(platform::hostsim::detail::parse_proc_stat("cpu  1 2 3 4\nintr 1\n").has_value());
  // Two figures are fewer than the four a processor line must have.
  EXPECT_FALSE(platform::hostsim::detail::parse_proc_stat("cpu0 1 2\n").has_value());
}

// In use is total less available, not total less free: 4000000 kB here, where free memory would
// have given 14000000 kB.
TEST(ProcFigures, MemoryNotAvailableCountsAsInUse) {
  const char* meminfo =
      "MemTotal:       16000000 kB\n"
      "MemFree:         2000000 kB\n"
      "MemAvailable:   12000000 kB\n";
  const auto figures = platform::hostsim::detail::parse_meminfo(meminfo, 4096);
  ASSERT_TRUE(figures.has_value());
  EXPECT_EQ(figures->memsize, 16000000ull * 1024);
  EXPECT_EQ(figures->stats.internal_page_count, 4000000ull * 1024 / 4096);
  // The wired count has no source in /proc/meminfo and stays at zero.
  EXPECT_EQ(figures->stats.wire_count, 0u);
  EXPECT_EQ(figures->stats.free_count, 2000000ull * 1024 / 4096);
  EXPECT_FALSE(platform::hostsim::detail::parse_meminfo("MemTotal: 1 kB\n", 4096).has_value());
}

// The figures differ from run to run, so the test checks their shape and follows one buffer from
// being handed out to being given back twice.
TEST_F(HostSimFigures, ThisMachinesTicksComeInABufferToGiveBack) {
  const host_t host = mach_host_self();
  natural_t processors = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t count = 0;
  ASSERT_EQ(host_processor_info(host, PROCESSOR_CPU_LOAD_INFO, &processors, &info, &count), KERN_SUCCESS);
  EXPECT_GE(processors, 1u);
  EXPECT_EQ(count, processors * CPU_STATE_MAX);
  std::uint64_t idle = 0, total = 0;
  for (natural_t i = 0; i < count; ++i) {
    // The counters are unsigned 32-bit values carried in signed integers. Without the cast, one
    // past 2^31 would be added as a negative number.
    total += static_cast<natural_t>(info[i]);
    if (i % CPU_STATE_MAX == CPU_STATE_IDLE) idle += static_cast<natural_t>(info[i]);
  }
  EXPECT_GT(total, 0u);
  EXPECT_LE(idle, total);
  EXPECT_EQ(sim().leaks().buffers, 1u);
  EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info), count * sizeof(integer_t)),
            KERN_SUCCESS);
  // The second return is deliberate. It must be refused and leave exactly one misuse entry, the
  // first return having left none.
  EXPECT_EQ(vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info), count * sizeof(integer_t)),
            KERN_INVALID_ADDRESS);
  EXPECT_EQ(sim().misuse().size(), 1u);
  EXPECT_EQ(sim().host_self_calls(), 1u);
  // Clears the misuse entry made on purpose above, so that it does not outlast this test.
  sim().reset();
}

TEST_F(HostSimFigures, ThisMachinesMemoryIsAPlausibleFigure) {
  std::uint64_t memsize = 0;
  std::size_t size = sizeof memsize;
  ASSERT_EQ(sysctlbyname("hw.memsize", &memsize, &size, nullptr, 0), 0);
  vm_statistics64 stats{};
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  ASSERT_EQ(host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<integer_t*>(&stats), &count),
            KERN_SUCCESS);
  vm_size_t page = 0;
  ASSERT_EQ(host_page_size(mach_host_self(), &page), KERN_SUCCESS);
  EXPECT_GT(stats.internal_page_count, 0u);
  // The count is widened before it is multiplied, since the bytes in use can exceed 32 bits.
  EXPECT_LT(static_cast<std::uint64_t>(stats.internal_page_count) * page, memsize);
}

TEST_F(HostSimFigures, ScenarioFiguresAndRefusedCalls) {
  sim().set_cpu_ticks(std::vector<CpuTicks>{{1, 2, 3, 4}});
  MemoryFigures memory;
  // This is 2^33 bytes, so a result cut to 32 bits would read as zero.
  memory.memsize = 8ull << 30;
  memory.page_size = 16384;
  memory.stats.wire_count = 100;
  memory.stats.compressor_page_count = 7;
  sim().set_memory(memory);

  natural_t processors = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t count = 0;
  ASSERT_EQ(host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &processors, &info, &count), KERN_SUCCESS);
  // The order is user, system, idle, nice, the same as in CpuTicks.
  EXPECT_EQ(std::vector<integer_t>(info, info + count), (std::vector<integer_t>{1, 2, 3, 4}));
  vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info), count * sizeof(integer_t));

  vm_statistics64 stats{};
  // One unit short of the full structure must be refused. The failed call does not change the
  // count, so it is set again before the next try.
  count = HOST_VM_INFO64_COUNT - 1;
  EXPECT_EQ(host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<integer_t*>(&stats), &count),
            KERN_FAILURE);
  count = HOST_VM_INFO64_COUNT;
  ASSERT_EQ(host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<integer_t*>(&stats), &count),
            KERN_SUCCESS);
  EXPECT_EQ(stats.wire_count, 100u);
  EXPECT_EQ(stats.compressor_page_count, 7u);
  vm_size_t page = 0;
  host_page_size(mach_host_self(), &page);
  EXPECT_EQ(page, 16384u);

  // A null buffer asks for the size, so the zero passed in is no obstacle and comes back as 8.
  std::size_t size = 0;
  EXPECT_EQ(sysctlbyname("hw.memsize", nullptr, &size, nullptr, 0), 0);
  EXPECT_EQ(size, 8u);
  // Four bytes cannot hold the 64-bit figure, and the call must fail rather than cut it short.
  std::uint32_t narrow = 0;
  size = sizeof narrow;
  EXPECT_EQ(sysctlbyname("hw.memsize", &narrow, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);
  std::uint64_t memsize = 0;
  size = sizeof memsize;
  EXPECT_EQ(sysctlbyname("hw.physmem", &memsize, &size, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  ASSERT_EQ(sysctlbyname("hw.memsize", &memsize, &size, nullptr, 0), 0);
  EXPECT_EQ(memsize, 8ull << 30);

  for (Call call : {Call::HostProcessorInfo, Call::HostStatistics64, Call::HostPageSize, Call::Sysctl}) {
    // Each failure is good for one call and names only the call it applies to, so the four calls
    // below use up one each.
    sim().inject({.call = call, .object = {}, .selector = {}, .scope = {}, .status = KERN_FAILURE, .size = {},
                  .times = 1});
  }
  EXPECT_EQ(host_processor_info(mach_host_self(), PROCESSOR_CPU_LOAD_INFO, &processors, &info, &count), KERN_FAILURE);
  count = HOST_VM_INFO64_COUNT;
  EXPECT_EQ(host_statistics64(mach_host_self(), HOST_VM_INFO64, reinterpret_cast<integer_t*>(&stats), &count),
            KERN_FAILURE);
  EXPECT_EQ(host_page_size(mach_host_self(), &page), KERN_FAILURE);
  EXPECT_EQ(sysctlbyname("hw.memsize", &memsize, &size, nullptr, 0), -1);
}

}  // namespace
