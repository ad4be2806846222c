#pragma once

// The firmware this run may write to a device. A build that is given no real
// device image makes up a stand-in (an idle loop that names itself a
// release), which is good for the device simulator and nothing else: it is
// offered and written only when whoever started the program has said that the
// device is a simulated one. Real images, given to the build, are carried
// whatever the setting says.

#include <string_view>

#include "firmware/bundle.hpp"

namespace firmware {

// "1" declares the device a simulated one; any other value, or none, does not.
inline constexpr const char* SIMULATED_DEVICE_VARIABLE = "MORVEL_SIMULATED_DEVICE";

// What the status says, and every firmware job is refused with, when the
// installation has only the stand-in and the device is not declared simulated.
inline constexpr std::string_view NO_FIRMWARE_FOR_DEVICE = "This installation carries no firmware for the device.";

struct CarriedFirmware {
  // The images that may be written; empty when none may. Never null.
  const firmware_bundle::FirmwareBundle* images = nullptr;
  // Why there is no firmware, when `images` is empty.
  std::string_view unavailable;

  bool available() const { return !images->images.empty(); }
};

// The images built in, unless they are the stand-in and the device is not
// declared simulated.
CarriedFirmware carried_firmware(const firmware_bundle::FirmwareBundle& built_in, bool stand_in,
                                 bool simulated_device);

// Whether the environment declares the device a simulated one.
bool simulated_device_declared();

// This run's: the program's own images, the build's word on whether they are
// the stand-in, and the environment.
CarriedFirmware carried_firmware();

}  // namespace firmware
