#pragma once

#include <cstdint>
#include <span>
#include <variant>

#include "morvel-model/capabilities.hpp"
#include "morvel-protocol/message.hpp"

namespace morvel_protocol::handshake {

// The device answered the Hello: the session runs with these capabilities
// and this protocol minor.
struct Accepted {
  morvel_model::capabilities::Capabilities capabilities;
  std::uint16_t minor = 0;

  bool operator==(const Accepted&) const = default;
};

// The device speaks a protocol major this companion does not.
struct Incompatible {
  std::uint16_t device_major = 0;

  bool operator==(const Incompatible&) const = default;
};

// The answer does not echo the Hello's nonce: it belongs to another session.
struct NonceMismatch {
  bool operator==(const NonceMismatch&) const = default;
};

using HandshakeDecision = std::variant<Accepted, Incompatible, NonceMismatch>;

// Judges the device's HelloAck against the Hello it answers. `ack_major` and
// `ack_minor` come from the HelloAck frame's header. The nonce is checked
// first, so a stale answer is never taken for an incompatible device.
HandshakeDecision evaluate_hello_ack(const message::Hello& offer, const message::HelloAck& ack,
                                     std::uint16_t ack_major, std::uint16_t ack_minor, std::uint16_t own_major,
                                     std::uint16_t own_minor, std::span<const std::uint16_t> supported_majors);

}  // namespace morvel_protocol::handshake
