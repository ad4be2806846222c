#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace morvel_protocol::error {

// The one-byte error of the frame layer and the message codec.
enum class ProtocolError : std::uint8_t {
  Overflow = 0,
  BadCobs = 1,
  TooShort = 2,
  BadMagic = 3,
  UnsupportedMajor = 4,
  PayloadTooLarge = 5,
  LengthMismatch = 6,
  CrcMismatch = 7,
  Serialization = 8,
};

std::string_view name(ProtocolError error);

// Category of a diagnostic or error the device reports about itself.
enum class ErrorCategory : std::uint8_t {
  Io = 0,
  Handshake = 1,
  Version = 2,
  Framing = 3,
  Checksum = 4,
  Timeout = 5,
  Busy = 6,
  BadPayload = 7,
};

inline constexpr std::uint8_t ERROR_CATEGORY_COUNT = 8;
constexpr std::uint32_t variant_count(ErrorCategory) { return ERROR_CATEGORY_COUNT; }

// The words the activity log and the web interface show.
std::string_view word(ErrorCategory category);
std::optional<ErrorCategory> error_category_from_index(std::uint32_t index);

}  // namespace morvel_protocol::error
