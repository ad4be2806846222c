#pragma once

// The frame layer of the serial link: a 10-byte little-endian header, the
// encoded message, a CRC-32, all stuffed with COBS so that 0x00 never occurs
// inside, and one 0x00 that delimits frames on the byte stream. The device's
// firmware speaks the same layer, so every byte here is fixed.
//
// Both operations are pure functions over caller buffers and never allocate:
// the same code has to fit the device.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "morvel-protocol/error.hpp"

namespace morvel_protocol::frame {

using error::ProtocolError;

inline constexpr std::uint16_t MAGIC = 0x4D56;
inline constexpr std::size_t HEADER_SIZE = 10;
inline constexpr std::size_t CRC_SIZE = 4;
inline constexpr std::size_t MAX_PAYLOAD_SIZE = 512;
// Header, largest payload and CRC, before stuffing.
inline constexpr std::size_t MAX_FRAME_SIZE = HEADER_SIZE + MAX_PAYLOAD_SIZE + CRC_SIZE;  // 526
// The stuffed largest frame (three code bytes) plus the delimiter.
inline constexpr std::size_t MAX_WIRE_SIZE = 530;

// Buffers of exactly the room the operations need.
using WireBuffer = std::array<std::uint8_t, MAX_WIRE_SIZE>;
using FrameScratch = std::array<std::uint8_t, MAX_FRAME_SIZE>;

// What a decoded frame says besides its payload. The magic is checked, not kept.
struct FrameHeader {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t sequence = 0;
  std::uint16_t length = 0;

  friend bool operator==(const FrameHeader&, const FrameHeader&) = default;
};

// What the sender stamps on a frame; the length comes from the payload.
struct EncodeHeader {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;
  std::uint16_t sequence = 0;
};

struct DecodedFrame {
  FrameHeader header;
  // A view into the caller's scratch buffer, valid as long as that buffer is.
  std::span<const std::uint8_t> payload;
};

// CRC-32 of zlib and Ethernet (reflected 0xEDB88320, initial and final XOR
// 0xFFFFFFFF), computed bit by bit: the device has no room for a table.
std::uint32_t crc32(std::span<const std::uint8_t> data) noexcept;

// Writes the stuffed frame and its delimiter from the start of `out` and
// returns how many bytes to send. Fails with PayloadTooLarge before writing
// anything, or with Overflow when `out` (at most 530 bytes of it count) runs
// out of room; after Overflow `out` holds a partial encoding to discard.
std::expected<std::size_t, ProtocolError> encode_frame(const EncodeHeader& header,
                                                       std::span<const std::uint8_t> payload,
                                                       std::span<std::uint8_t> out) noexcept;

// Opens one received piece (the bytes between two delimiters, without them).
// At most 526 bytes of `scratch` are used; the payload points into it.
std::expected<DecodedFrame, ProtocolError> decode_frame(std::span<const std::uint8_t> input,
                                                        std::span<std::uint8_t> scratch) noexcept;

}  // namespace morvel_protocol::frame
