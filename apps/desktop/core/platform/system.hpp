#pragma once

// Raw host figures for the device's status screen: processor ticks, memory in
// use and the local wall-clock time.

#include <cstdint>
#include <optional>

namespace platform::system {

// Ticks summed over all processors since boot.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;

  friend bool operator==(const CpuTimes&, const CpuTimes&) = default;
};

struct LocalTime {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;

  friend bool operator==(const LocalTime&, const LocalTime&) = default;
};

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // Cumulative idle and total processor ticks; nothing when they cannot be read.
  virtual std::optional<CpuTimes> cpu_times() const = 0;
  // Memory in use as a percentage, 0 to 100.
  virtual std::optional<std::uint8_t> ram_percent() const = 0;
};

}  // namespace platform::system
