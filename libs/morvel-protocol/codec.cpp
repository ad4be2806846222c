#include "morvel-protocol/codec.hpp"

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

}  // namespace morvel_protocol::codec
