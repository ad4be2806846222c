// Frame decoder fuzz target. The input is treated as a received byte stream:
// it is cut at 0x00 like the session cuts it, and every piece is decoded. A
// piece that decodes must survive re-encoding, and since the stuffing is
// canonical the re-encoding must give the piece back. The whole input is also
// decoded as one piece, zeros and all, for memory safety. Since random pieces
// rarely carry a valid CRC, the input also becomes a header and payload that
// are encoded and must decode to themselves.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "morvel-protocol/frame.hpp"

namespace {

namespace frame = morvel_protocol::frame;

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void check(std::span<const std::uint8_t> piece, bool cut_at_zeros) {
  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(piece, scratch);
  if (!decoded) return;
  const frame::FrameHeader& header = decoded->header;
  if (decoded->payload.size() != header.length || decoded->payload.size() > frame::MAX_PAYLOAD_SIZE ||
      decoded->payload.data() != scratch.data() + frame::HEADER_SIZE) {
    std::abort();
  }

  frame::WireBuffer wire{};
  auto written = frame::encode_frame({.major = header.major, .minor = header.minor, .sequence = header.sequence},
                                     decoded->payload, wire);
  if (!written || *written == 0 || wire[*written - 1] != 0x00) std::abort();
  const std::span<const std::uint8_t> stuffed(wire.data(), *written - 1);
  if (std::find(stuffed.begin(), stuffed.end(), std::uint8_t{0}) != stuffed.end()) std::abort();

  frame::FrameScratch again{};
  auto redecoded = frame::decode_frame(stuffed, again);
  if (!redecoded || !(redecoded->header == header) || !same_bytes(redecoded->payload, decoded->payload)) {
    std::abort();
  }

  if (cut_at_zeros) {
    // The one other form the decoder accepts: a full block at the very end
    // without the empty block the encoder writes after it.
    const bool identical = same_bytes(stuffed, piece);
    const bool missing_empty_block = stuffed.size() == piece.size() + 1 && stuffed.back() == 0x01 &&
                                     same_bytes(stuffed.first(piece.size()), piece);
    if (!identical && !missing_empty_block) std::abort();
  }
}

std::uint16_t u16_at(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

void encode_and_reopen(std::span<const std::uint8_t> input) {
  if (input.size() < 6) return;
  const frame::EncodeHeader header{.major = u16_at(input, 0), .minor = u16_at(input, 2), .sequence = u16_at(input, 4)};
  const std::span<const std::uint8_t> payload = input.subspan(6);
  frame::WireBuffer wire{};
  auto written = frame::encode_frame(header, payload, wire);
  if (payload.size() > frame::MAX_PAYLOAD_SIZE) {
    if (written || written.error() != frame::ProtocolError::PayloadTooLarge) std::abort();
    return;
  }
  if (!written || *written > frame::MAX_WIRE_SIZE || wire[*written - 1] != 0x00) std::abort();
  const std::span<const std::uint8_t> stuffed(wire.data(), *written - 1);
  if (std::find(stuffed.begin(), stuffed.end(), std::uint8_t{0}) != stuffed.end()) std::abort();
  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(stuffed, scratch);
  if (!decoded || decoded->header.major != header.major || decoded->header.minor != header.minor ||
      decoded->header.sequence != header.sequence || !same_bytes(decoded->payload, payload)) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  check(input, false);
  encode_and_reopen(input);
  auto start = input.begin();
  while (start != input.end()) {
    const auto end = std::find(start, input.end(), std::uint8_t{0});
    if (end != start) check({start, end}, true);
    if (end == input.end()) break;
    start = end + 1;
  }
  return 0;
}
