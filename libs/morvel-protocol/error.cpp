/*
 * Maps error codes and categories to fixed strings, and turns a numeric index back into a category
 * after a range check.
 */
#include "morvel-protocol/error.hpp"

namespace morvel_protocol::error {

std::string_view name(ProtocolError error) {
  switch (error) {
    case ProtocolError::Overflow: return "Overflow";
    case ProtocolError::BadCobs: return "BadCobs";
    case ProtocolError::TooShort: return "TooShort";
    case ProtocolError::BadMagic: return "BadMagic";
    case ProtocolError::UnsupportedMajor: return "UnsupportedMajor";
    case ProtocolError::PayloadTooLarge: return "PayloadTooLarge";
    case ProtocolError::LengthMismatch: return "LengthMismatch";
    case ProtocolError::CrcMismatch: return "CrcMismatch";
    case ProtocolError::Serialization: return "Serialization";
  }
  // The switch has no default, so a value outside the enumerators, such as one cast from an
  // unlisted byte, ends up here.
  return "Unknown";
}

std::string_view word(ErrorCategory category) {
  switch (category) {
    case ErrorCategory::Io: return "io";
    case ErrorCategory::Handshake: return "handshake";
    case ErrorCategory::Version: return "version";
    case ErrorCategory::Framing: return "framing";
    case ErrorCategory::Checksum: return "checksum";
    case ErrorCategory::Timeout: return "timeout";
    case ErrorCategory::Busy: return "busy";
    case ErrorCategory::BadPayload: return "badPayload";
  }
  // A category outside the enumerators gets the same word as Io, so the word alone cannot tell the
  // two apart.
  return "io";
}

std::optional<ErrorCategory> error_category_from_index(std::uint32_t index) {
  // The check must precede the cast: 7 becomes BadPayload and 8 is refused. ERROR_CATEGORY_COUNT
  // therefore has to grow together with the enum.
  if (index >= ERROR_CATEGORY_COUNT) return std::nullopt;
  return static_cast<ErrorCategory>(index);
}

}  // namespace morvel_protocol::error
