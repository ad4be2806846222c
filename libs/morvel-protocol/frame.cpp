#include "morvel-protocol/frame.hpp"

#include <algorithm>

namespace morvel_protocol::frame {

namespace {

constexpr std::uint32_t CRC_POLYNOMIAL = 0xEDB88320u;
constexpr std::uint8_t FULL_BLOCK_CODE = 0xFF;  // 254 data bytes, no implied zero
constexpr std::size_t MIN_FRAME_SIZE = HEADER_SIZE + CRC_SIZE;

std::uint32_t crc_update(std::uint32_t crc, std::span<const std::uint8_t> data) noexcept {
  for (std::uint8_t byte : data) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) {
      // Branch-free form of "shift, and XOR the polynomial when a 1 falls out".
      crc = (crc >> 1) ^ (CRC_POLYNOMIAL & (0u - (crc & 1u)));
    }
  }
  return crc;
}

void put_u16(std::uint8_t* at, std::uint16_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t get_u16(const std::uint8_t* at) noexcept {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

std::uint32_t get_u32(const std::uint8_t* at) noexcept {
  return static_cast<std::uint32_t>(at[0]) | (static_cast<std::uint32_t>(at[1]) << 8) |
         (static_cast<std::uint32_t>(at[2]) << 16) | (static_cast<std::uint32_t>(at[3]) << 24);
}

// Stuffs a stream of bytes straight into the output, so the encoder needs no
// second copy of the frame. Each write is checked against the room; a false
// return means the output is too small.
class Stuffer {
 public:
  explicit Stuffer(std::span<std::uint8_t> out) noexcept
      : out_(out.first(std::min(out.size(), MAX_WIRE_SIZE))) {}

  bool start() noexcept { return open_block(); }

  bool put(std::span<const std::uint8_t> bytes) noexcept {
    for (std::uint8_t byte : bytes) {
      if (!put_byte(byte)) return false;
    }
    return true;
  }

  // Closes the open block and writes the delimiter.
  bool finish() noexcept {
    close_block();
    if (pos_ >= out_.size()) return false;
    out_[pos_++] = 0x00;
    return true;
  }

  std::size_t size() const noexcept { return pos_; }

 private:
  bool put_byte(std::uint8_t byte) noexcept {
    if (byte == 0x00) {
      // The zero is not copied: the code byte of the block it closes implies it.
      close_block();
      return open_block();
    }
    if (pos_ >= out_.size()) return false;
    out_[pos_++] = byte;
    if (++code_ == FULL_BLOCK_CODE) {
      // A full block closes at once, even when the frame ends here; the
      // encoding then ends with an empty 0x01 block.
      close_block();
      return open_block();
    }
    return true;
  }

  bool open_block() noexcept {
    if (pos_ >= out_.size()) return false;
    code_pos_ = pos_++;
    code_ = 1;
    return true;
  }

  void close_block() noexcept { out_[code_pos_] = code_; }

  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
  std::size_t code_pos_ = 0;
  std::uint8_t code_ = 1;
};

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> data) noexcept {
  return ~crc_update(0xFFFFFFFFu, data);
}

std::expected<std::size_t, ProtocolError> encode_frame(const EncodeHeader& header,
                                                       std::span<const std::uint8_t> payload,
                                                       std::span<std::uint8_t> out) noexcept {
  if (payload.size() > MAX_PAYLOAD_SIZE) return std::unexpected(ProtocolError::PayloadTooLarge);

  std::array<std::uint8_t, HEADER_SIZE> head{};
  put_u16(&head[0], MAGIC);
  put_u16(&head[2], header.major);
  put_u16(&head[4], header.minor);
  put_u16(&head[6], header.sequence);
  put_u16(&head[8], static_cast<std::uint16_t>(payload.size()));

  const std::uint32_t crc = ~crc_update(crc_update(0xFFFFFFFFu, head), payload);
  const std::array<std::uint8_t, CRC_SIZE> crc_bytes{
      static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8),
      static_cast<std::uint8_t>(crc >> 16), static_cast<std::uint8_t>(crc >> 24)};

  Stuffer stuffer(out);
  if (!stuffer.start() || !stuffer.put(head) || !stuffer.put(payload) || !stuffer.put(crc_bytes) ||
      !stuffer.finish()) {
    return std::unexpected(ProtocolError::Overflow);
  }
  return stuffer.size();
}

std::expected<DecodedFrame, ProtocolError> decode_frame(std::span<const std::uint8_t> input,
                                                        std::span<std::uint8_t> scratch) noexcept {
  if (input.empty()) return std::unexpected(ProtocolError::TooShort);

  const std::size_t room = std::min(scratch.size(), MAX_FRAME_SIZE);
  std::size_t pos = 0;
  std::size_t size = 0;
  // The input is a piece cut at 0x00 bytes, so only code bytes can be zero.
  while (pos < input.size()) {
    const std::size_t code = input[pos];
    if (code == 0 || code > input.size() - pos) return std::unexpected(ProtocolError::BadCobs);
    const std::size_t count = code - 1;
    if (count > room - size) return std::unexpected(ProtocolError::Overflow);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(pos + 1), count,
                scratch.begin() + static_cast<std::ptrdiff_t>(size));
    size += count;
    pos += code;
    if (code != FULL_BLOCK_CODE && pos < input.size()) {
      if (size >= room) return std::unexpected(ProtocolError::Overflow);
      scratch[size++] = 0x00;
    }
  }

  if (size < MIN_FRAME_SIZE) return std::unexpected(ProtocolError::TooShort);
  const std::uint8_t* frame = scratch.data();
  if (get_u16(&frame[0]) != MAGIC) return std::unexpected(ProtocolError::BadMagic);
  const std::uint16_t length = get_u16(&frame[8]);
  if (length > MAX_PAYLOAD_SIZE) return std::unexpected(ProtocolError::PayloadTooLarge);
  if (size != length + MIN_FRAME_SIZE) return std::unexpected(ProtocolError::LengthMismatch);
  const std::size_t covered = HEADER_SIZE + length;
  if (crc32(scratch.first(covered)) != get_u32(&frame[covered])) {
    return std::unexpected(ProtocolError::CrcMismatch);
  }

  return DecodedFrame{
      .header = FrameHeader{.major = get_u16(&frame[2]),
                            .minor = get_u16(&frame[4]),
                            .sequence = get_u16(&frame[6]),
                            .length = length},
      .payload = std::span<const std::uint8_t>(scratch.subspan(HEADER_SIZE, length)),
  };
}

}  // namespace morvel_protocol::frame
