#pragma once

// Host load and the local clock on macOS: processor ticks from the host's
// per-processor load counters, memory in use from the virtual-memory
// statistics and the physical memory size, and the local wall-clock time.

#include <optional>

#include "platform/system.hpp"

namespace platform::macos::system {

using platform::system::CpuTimes;
using platform::system::LocalTime;

// Holds no state of its own; the host port it asks is taken once per process.
class MacSystemProbe final : public platform::system::SystemProbe {
 public:
  std::optional<CpuTimes> cpu_times() const override;
  std::optional<std::uint8_t> ram_percent() const override;
};

// The current time in the local time zone; none when it cannot be read.
std::optional<LocalTime> local_time();

}  // namespace platform::macos::system
