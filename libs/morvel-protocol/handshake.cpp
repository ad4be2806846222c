/*
 * Settles a session's terms in a fixed order: nonce, then major, then the capabilities and minor
 * that both sides can use; it keeps no state between calls.
 */
#include "morvel-protocol/handshake.hpp"

#include <algorithm>

namespace morvel_protocol::handshake {

HandshakeDecision evaluate_hello_ack(const message::Hello& offer, const message::HelloAck& ack,
                                     std::uint16_t ack_major, std::uint16_t ack_minor,
                                     std::uint16_t /*own_major: the supported list decides*/,
                                     std::uint16_t own_minor, std::span<const std::uint16_t> supported_majors) {
  if (ack.nonce != offer.nonce) return NonceMismatch{};
  if (std::find(supported_majors.begin(), supported_majors.end(), ack_major) == supported_majors.end()) {
    return Incompatible{ack_major};
  }
  // Neither side is asked for more than it has: with own minor 3, an ack minor of 5 gives 3.
  return Accepted{offer.capabilities.intersection(ack.capabilities), std::min(ack_minor, own_minor)};
}

}  // namespace morvel_protocol::handshake
