/*
 * Joins message serialization to the frame layer in both directions. Encoding serializes into a
 * local buffer and then frames those bytes; decoding opens the frame, checks the major and then
 * parses the payload. A failed serialization becomes ProtocolError::Serialization, while an error
 * from the frame layer is passed on as it is.
 */
#include "morvel-protocol/codec.hpp"

#include <algorithm>
#include <array>

namespace morvel_protocol::codec {

using error::ProtocolError;

std::expected<std::size_t, ProtocolError> encode_payload(const message::Message& message,
                                                         std::span<std::uint8_t> out) {
  auto size = morvel_model::wire::encode(message, out);
  if (!size) return std::unexpected(ProtocolError::Serialization);
  return *size;
}

std::expected<message::Message, ProtocolError> decode_payload(std::span<const std::uint8_t> payload) {
  auto message = morvel_model::wire::decode<message::Message>(payload);
  if (!message) return std::unexpected(ProtocolError::Serialization);
  return std::move(*message);
}

std::expected<std::size_t, ProtocolError> encode_message(const message::Message& message, std::uint16_t major,
                                                         std::uint16_t minor, std::uint16_t sequence,
                                                         std::span<std::uint8_t> out) {
  // The array is left uninitialised because just the first *size bytes are read. Its 512 bytes cap
  // the encoding, and `out` stays untouched until serialization has succeeded.
  std::array<std::uint8_t, frame::MAX_PAYLOAD_SIZE> payload;
  auto size = encode_payload(message, payload);
  if (!size) return std::unexpected(size.error());
  return frame::encode_frame({.major = major, .minor = minor, .sequence = sequence},
                             std::span<const std::uint8_t>(payload).first(*size), out);
}

std::expected<DecodedMessage, ProtocolError> decode_message(std::span<const std::uint8_t> input,
                                                            std::span<std::uint8_t> scratch,
                                                            std::span<const std::uint16_t> supported_majors) {
  auto opened = frame::decode_frame(input, scratch);
  if (!opened) return std::unexpected(opened.error());
  const auto& header = opened->header;
  // An empty list of majors refuses every frame that opens.
  if (std::find(supported_majors.begin(), supported_majors.end(), header.major) == supported_majors.end()) {
    return std::unexpected(ProtocolError::UnsupportedMajor);
  }
  // The payload is a view into `scratch`, so that buffer must stay unchanged until parsing is
  // done.
  auto message = decode_payload(opened->payload);
  if (!message) return std::unexpected(message.error());
  return DecodedMessage{header, std::move(*message)};
}

}  // namespace morvel_protocol::codec
