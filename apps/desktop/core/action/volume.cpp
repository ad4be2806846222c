/*
 * Turns one volume write into a result or a failure text, asking for availability first so that an
 * unavailable service is not written to.
 */
#include "action/volume.hpp"

namespace action {

std::expected<VolumeWritten, std::string> execute_volume(const platform::VolumeBackend& volume,
                                                         std::uint8_t percent) {
  const platform::ActionAvailability availability = volume.availability();
  if (!availability.is_available()) return std::unexpected(availability.volume_write_reason());

  auto written = volume.set(percent);
  if (written) return VolumeWritten{*written};
  switch (written.error().kind()) {
    // Counts as written, so the gesture moves its base and shows the value as unconfirmed.
    case platform::BackendError::Kind::Unconfirmed: return VolumeWritten{std::nullopt};
    case platform::BackendError::Kind::NoOutputDevice:
    case platform::BackendError::Kind::Failed: return std::unexpected(written.error().message());
  }
  return std::unexpected(written.error().message());
}

}  // namespace action
