#pragma once

// Per-application volume and mute on macOS: the system offers no way to set
// another program's volume, so the service says so and refuses every call.

#include <cstdint>
#include <expected>
#include <string_view>

#include "platform/services.hpp"

namespace platform::macos::app_volume {

inline constexpr std::string_view UNSUPPORTED = "Per-app volume isn't available on macOS";

class MacAppVolumeBackend final : public AppVolumeBackend {
 public:
  // Unsupported with UNSUPPORTED.
  ActionAvailability availability() const override;
  // Each fails at once with BackendError::NoOutputDevice.
  std::expected<std::uint8_t, BackendError> read(std::string_view app_id) const override;
  std::expected<std::uint8_t, BackendError> set(std::string_view app_id, std::uint8_t percent) const override;
  std::expected<bool, BackendError> read_mute(std::string_view app_id) const override;
  std::expected<bool, BackendError> set_mute(std::string_view app_id, bool muted) const override;
};

}  // namespace platform::macos::app_volume
