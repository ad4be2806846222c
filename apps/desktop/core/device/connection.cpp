/*
 * Condenses an accepted handshake answer into the record kept of the connected device, replacing
 * the raw id by a short hash, and renders that record as text.
 */
#include "device/connection.hpp"

#include <fmt/format.h>

namespace device::connection {

std::string device_id_hash_short(std::span<const std::uint8_t, DEVICE_ID_SIZE> device_id) {
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  // XOR before multiply is the FNV-1a order; swapping the two steps would change the resulting
  // ids.
  for (std::uint8_t byte : device_id) {
    hash ^= byte;
    hash *= 0x100000001B3ULL;
  }
  // The shift leaves 32 bits, and the padding keeps leading zeros so the text has eight digits.
  return fmt::format("{:08x}", static_cast<std::uint32_t>(hash >> 32));
}

ConnectedDevice summarize(const morvel_protocol::message::HelloAck& ack, std::uint16_t frame_major,
                          std::uint16_t frame_minor) {
  return ConnectedDevice{ack.firmware, {frame_major, frame_minor}, device_id_hash_short(ack.device_id)};
}

std::string debug_string(const ConnectedDevice& device) {
  return fmt::format(
      "ConnectedDevice {{ firmware_version: {}, protocol_version: {}, device_id_hash_short: \"{}\" }}",
      morvel_protocol::message::debug_string(device.firmware_version),
      morvel_model::version::debug_string(device.protocol_version), device.device_id_hash_short);
}

}  // namespace device::connection
