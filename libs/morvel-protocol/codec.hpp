#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "morvel-protocol/error.hpp"
#include "morvel-protocol/message.hpp"

namespace morvel_protocol::codec {

// The largest payload a frame carries.
inline constexpr std::size_t MAX_PAYLOAD = 512;

// The message's compact encoding into `out`; the number of bytes written.
// Serialization when it does not fit or holds a value with no encoding.
std::expected<std::size_t, error::ProtocolError> encode_payload(const message::Message& message,
                                                                std::span<std::uint8_t> out);

// A message from the front of `payload`; bytes after a complete message are
// ignored. Serialization for anything malformed.
std::expected<message::Message, error::ProtocolError> decode_payload(std::span<const std::uint8_t> payload);

}  // namespace morvel_protocol::codec
