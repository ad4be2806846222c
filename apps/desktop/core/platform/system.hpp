#pragma once

// Raw host figures for the device's status screen: processor ticks, memory in
// use and the local wall-clock time; and the monitor that turns successive
// tick counts into a load percentage with a high-load flag.

#include <cstdint>
#include <ctime>
#include <memory>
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

// A broken-down time as the device shows it: a leap second shows as 59.
LocalTime local_time_of(const std::tm& broken_down);

class SystemProbe {
 public:
  virtual ~SystemProbe() = default;
  // Cumulative idle and total processor ticks; nothing when they cannot be read.
  virtual std::optional<CpuTimes> cpu_times() const = 0;
  // Memory in use as a percentage, 0 to 100.
  virtual std::optional<std::uint8_t> ram_percent() const = 0;
};

struct Sample {
  std::optional<std::uint8_t> cpu;
  std::optional<std::uint8_t> ram;
  bool high = false;

  friend bool operator==(const Sample&, const Sample&) = default;
};

// Turns the probe's readings into load figures. Used by the device thread
// only, once a second.
//
// The CPU figure is the busy share of the ticks since the previous reading,
// so the first sample has none. High load rises on the third consecutive
// sample at or above 85 % and falls only when a sample drops below 70 % or no
// CPU figure can be made; a sample from 70 % to 84 % restarts the count but
// keeps the flag.
class SystemMonitor {
 public:
  static constexpr std::uint8_t HIGH_PERCENT = 85;
  static constexpr std::uint8_t CLEAR_BELOW_PERCENT = 70;
  static constexpr std::uint8_t HIGH_STREAK = 3;

  explicit SystemMonitor(std::unique_ptr<SystemProbe> probe) : probe_(std::move(probe)) {}

  Sample sample();

 private:
  std::unique_ptr<SystemProbe> probe_;
  std::optional<CpuTimes> previous_;
  bool high_ = false;
  std::uint8_t streak_ = 0;
};

}  // namespace platform::system
