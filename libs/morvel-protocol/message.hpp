#pragma once

#include <cstdint>
#include <string>

namespace morvel_protocol::message {

// The device's firmware version, as its handshake answer reports it.
struct FirmwareVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t patch = 0;

  bool operator==(const FirmwareVersion&) const = default;
};

// "FirmwareVersion { major: 1, minor: 2, patch: 3 }", for log lines.
std::string debug_string(const FirmwareVersion& version);

}  // namespace morvel_protocol::message
