#pragma once

#include <cstdint>
#include <string>

namespace morvel_model::version {

// A protocol version as carried in every frame header and negotiated in the
// handshake.
struct ProtocolVersion {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  bool operator==(const ProtocolVersion&) const = default;
};

// The protocol version this companion speaks.
inline constexpr ProtocolVersion COMPANION_PROTOCOL{0, 3};

// "ProtocolVersion { major: 0, minor: 3 }", for log lines.
std::string debug_string(const ProtocolVersion& version);

}  // namespace morvel_model::version
