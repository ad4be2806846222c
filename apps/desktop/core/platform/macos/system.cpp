/*
 * Reads processor ticks, memory use and the local time from the system. A failed system call gives
 * nothing instead of a partial or zero reading. Processor times are raw tick sums over all
 * processors, while memory is already worked out as a percentage.
 */
#include "platform/macos/system.hpp"

#include <algorithm>
#include <ctime>

#include "platform/macsys/host.hpp"

namespace platform::macos::system {

using namespace platform::macsys;

namespace {

host_t host_port() {
  // Asked once and kept, because each mach_host_self call adds a reference to the port right.
  static const host_t port = mach_host_self();
  return port;
}

}  // namespace

std::optional<CpuTimes> MacSystemProbe::cpu_times() const {
  natural_t processors = 0;
  processor_info_array_t info = nullptr;
  mach_msg_type_number_t count = 0;
  if (host_processor_info(host_port(), PROCESSOR_CPU_LOAD_INFO, &processors, &info, &count) != KERN_SUCCESS) {
    return std::nullopt;
  }
  if (info == nullptr) return std::nullopt;
  CpuTimes times;
  // Counters are unsigned 32-bit values handed out as integer_t; only whole
  // groups of user, system, idle and nice count.
  for (mach_msg_type_number_t at = 0; at + CPU_STATE_MAX <= count; at += CPU_STATE_MAX) {
    for (int state = 0; state < CPU_STATE_MAX; ++state) {
      // Without the cast, a counter past 2147483647 would read as negative and lower the sum.
      const auto ticks = static_cast<std::uint32_t>(info[at + static_cast<mach_msg_type_number_t>(state)]);
      times.total += ticks;
      if (state == CPU_STATE_IDLE) times.idle += ticks;
    }
  }
  (void)vm_deallocate(mach_task_self(), reinterpret_cast<vm_address_t>(info),
                      static_cast<vm_size_t>(count) * sizeof(integer_t));
  // Checked only after the kernel's buffer has been released, so this return does not leak it.
  if (processors == 0 || count == 0) return std::nullopt;
  return times;
}

std::optional<std::uint8_t> MacSystemProbe::ram_percent() const {
  vm_statistics64 stats{};
  // Goes in as the room in the structure, counted in integers, and comes back as the amount
  // filled.
  mach_msg_type_number_t count = HOST_VM_INFO64_COUNT;
  if (host_statistics64(host_port(), HOST_VM_INFO64, reinterpret_cast<integer_t*>(&stats), &count) != KERN_SUCCESS) {
    return std::nullopt;
  }
  vm_size_t page_size = 0;
  if (host_page_size(host_port(), &page_size) != KERN_SUCCESS) return std::nullopt;
  std::uint64_t memory = 0;
  std::size_t size = sizeof memory;
  if (sysctlbyname("hw.memsize", &memory, &size, nullptr, 0) != 0 || memory == 0) return std::nullopt;

  // The counts are unsigned, so more purgeable than internal pages must give 0 and not wrap round.
  const std::uint64_t internal =
      stats.internal_page_count > stats.purgeable_count ? stats.internal_page_count - stats.purgeable_count : 0;
  const unsigned __int128 used = static_cast<unsigned __int128>(stats.wire_count) + stats.compressor_page_count + internal;
  // Adding half the memory rounds to the nearest percent: 655360 pages of 16384 bytes in 16 GiB
  // are 62.5 percent and give 63. The 128-bit type keeps the product from overflowing.
  const unsigned __int128 percent = (used * page_size * 100 + memory / 2) / memory;
  // Capped before narrowing, since a value above 255 would wrap in eight bits.
  return static_cast<std::uint8_t>(std::min<unsigned __int128>(percent, 100));
}

std::optional<LocalTime> local_time() {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm broken_down{};
  // Fills the caller's own structure, unlike localtime, whose shared result another thread could
  // overwrite.
  if (localtime_r(&now, &broken_down) == nullptr) return std::nullopt;
  return platform::system::local_time_of(broken_down);
}

}  // namespace platform::macos::system
