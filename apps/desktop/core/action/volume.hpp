#pragma once

// One checked write of the system output volume, as the knob's volume
// gesture makes it on the device thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "platform/services.hpp"

namespace action {

struct VolumeWritten {
  // The percent read back after the write; absent when the write was made
  // but could not be read back.
  std::optional<std::uint8_t> read_back;

  bool operator==(const VolumeWritten&) const = default;
};

// Writes the percent unless the service says it cannot act. The error is the
// text shown for the failure.
[[nodiscard]] std::expected<VolumeWritten, std::string> execute_volume(
    const platform::VolumeBackend& volume, std::uint8_t percent);

}  // namespace action
