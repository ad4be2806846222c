#include "firmware/carried.hpp"

#include <cstdlib>
#include <string_view>

#include "firmware/bundle_embedded.hpp"
#include "firmware/status.hpp"

namespace firmware {

CarriedFirmware carried_firmware(const firmware_bundle::FirmwareBundle& built_in, bool stand_in,
                                 bool simulated_device) {
  // Static, because the result still points to it after the return.
  static const firmware_bundle::FirmwareBundle NONE;
  if (stand_in && !simulated_device) return CarriedFirmware{&NONE, NO_FIRMWARE_FOR_DEVICE};
  return CarriedFirmware{&built_in, IMAGE_UNAVAILABLE};
}

bool simulated_device_declared() {
  const char* value = std::getenv(SIMULATED_DEVICE_VARIABLE);
  return value != nullptr && std::string_view(value) == "1";
}

CarriedFirmware carried_firmware() {
  return carried_firmware(bundled_images(), embedded_images_are_stand_in(), simulated_device_declared());
}

}  // namespace firmware
