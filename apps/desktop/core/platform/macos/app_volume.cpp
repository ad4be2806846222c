/*
 * Answers the per-application volume interface with fixed refusals: availability carries the
 * UNSUPPORTED text, and reading or setting volume or mute returns no_output_device.
 */
#include "platform/macos/app_volume.hpp"

namespace platform::macos::app_volume {

ActionAvailability MacAppVolumeBackend::availability() const { return ActionAvailability::unsupported(UNSUPPORTED); }

std::expected<std::uint8_t, BackendError> MacAppVolumeBackend::read(std::string_view) const {
  return std::unexpected(BackendError::no_output_device());
}

// The arguments are unnamed because nothing depends on them: a percent of 0 and one of 200 are
// refused alike.
std::expected<std::uint8_t, BackendError> MacAppVolumeBackend::set(std::string_view, std::uint8_t) const {
  return std::unexpected(BackendError::no_output_device());
}

std::expected<bool, BackendError> MacAppVolumeBackend::read_mute(std::string_view) const {
  return std::unexpected(BackendError::no_output_device());
}

std::expected<bool, BackendError> MacAppVolumeBackend::set_mute(std::string_view, bool) const {
  return std::unexpected(BackendError::no_output_device());
}

}  // namespace platform::macos::app_volume
