#pragma once

// What is known of the connected device once its handshake answer is accepted.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "morvel-model/version.hpp"
#include "morvel-protocol/message.hpp"

namespace device::connection {

struct ConnectedDevice {
  morvel_protocol::message::FirmwareVersion firmware_version;
  morvel_model::version::ProtocolVersion protocol_version;
  // Eight lower-case hex digits identifying the device without showing its id.
  std::string device_id_hash_short;

  bool operator==(const ConnectedDevice&) const = default;
};

inline constexpr std::size_t DEVICE_ID_SIZE = 16;

// The upper 32 bits of the 64-bit FNV-1a hash of the device id, as eight
// zero-padded lower-case hex digits.
std::string device_id_hash_short(std::span<const std::uint8_t, DEVICE_ID_SIZE> device_id);

// The device as its accepted handshake answer describes it; the protocol
// version is the one in the header of the frame that carried the answer.
ConnectedDevice summarize(const morvel_protocol::message::HelloAck& ack, std::uint16_t frame_major,
                          std::uint16_t frame_minor);

// "ConnectedDevice { firmware_version: FirmwareVersion { ... }, ... }", for log lines.
std::string debug_string(const ConnectedDevice& device);

}  // namespace device::connection
