#pragma once

// Messages in and out of frames. The codec checks the sender's protocol major
// before it looks at the payload, logs nothing and keeps no state; it runs on
// fixed buffers without touching the heap.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "morvel-protocol/error.hpp"
#include "morvel-protocol/frame.hpp"
#include "morvel-protocol/message.hpp"

namespace morvel_protocol::codec {

// The largest payload a frame carries.
inline constexpr std::size_t MAX_PAYLOAD = frame::MAX_PAYLOAD_SIZE;

struct DecodedMessage {
  frame::FrameHeader header;
  message::Message message;
};

// Encodes the message and frames it with the given header values into `out`
// (room for 530 bytes); the number of bytes to send. Serialization when the
// message does not encode into 512 bytes, else the frame layer's error.
std::expected<std::size_t, error::ProtocolError> encode_message(const message::Message& message,
                                                                std::uint16_t major, std::uint16_t minor,
                                                                std::uint16_t sequence, std::span<std::uint8_t> out);

// Opens one received piece (without its delimiter) using `scratch` (526
// bytes) and decodes its message. The frame layer's errors come back
// unchanged; a major outside `supported_majors` is UnsupportedMajor whatever
// the payload holds; a malformed payload is Serialization.
std::expected<DecodedMessage, error::ProtocolError> decode_message(std::span<const std::uint8_t> input,
                                                                   std::span<std::uint8_t> scratch,
                                                                   std::span<const std::uint16_t> supported_majors);

// The message's compact encoding into `out`; the number of bytes written.
// Serialization when it does not fit or holds a value with no encoding.
std::expected<std::size_t, error::ProtocolError> encode_payload(const message::Message& message,
                                                                std::span<std::uint8_t> out);

// A message from the front of `payload`; bytes after a complete message are
// ignored. Serialization for anything malformed.
std::expected<message::Message, error::ProtocolError> decode_payload(std::span<const std::uint8_t> payload);

}  // namespace morvel_protocol::codec
