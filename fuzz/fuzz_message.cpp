// Message decoder fuzz target. The input is read three ways:
// - as one received piece, through the frame layer and the major check;
// - as a bare payload, since random pieces rarely carry a valid CRC;
// - as that payload inside a sound frame, which must decode exactly as the
//   bare payload does (and be refused for a foreign major whatever it holds).
// Whatever decodes must re-encode, decode to the same message, and re-encode
// to the same bytes: the encoder writes one canonical form.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "morvel-protocol/codec.hpp"

namespace {

using namespace morvel_protocol;

const std::array<std::uint16_t, 1> MAJORS{0};

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

void check_canonical(const message::Message& message) {
  std::array<std::uint8_t, frame::MAX_PAYLOAD_SIZE> first{};
  std::array<std::uint8_t, frame::MAX_PAYLOAD_SIZE> second{};
  auto size = codec::encode_payload(message, first);
  if (!size) std::abort();
  const std::span<const std::uint8_t> bytes(first.data(), *size);
  auto back = codec::decode_payload(bytes);
  if (!back || !(*back == message)) std::abort();
  auto again = codec::encode_payload(*back, second);
  if (!again || !same_bytes(bytes, std::span<const std::uint8_t>(second.data(), *again))) std::abort();
}

void as_piece(std::span<const std::uint8_t> input) {
  frame::FrameScratch scratch{};
  auto decoded = codec::decode_message(input, scratch, MAJORS);
  if (!decoded) return;
  if (decoded->header.major != 0) std::abort();
  check_canonical(decoded->message);

  frame::WireBuffer wire{};
  auto written = codec::encode_message(decoded->message, decoded->header.major, decoded->header.minor,
                                       decoded->header.sequence, wire);
  if (!written) std::abort();
  frame::FrameScratch again{};
  auto redecoded = codec::decode_message(std::span<const std::uint8_t>(wire.data(), *written - 1), again, MAJORS);
  if (!redecoded || !(redecoded->message == decoded->message) ||
      redecoded->header.sequence != decoded->header.sequence || redecoded->header.minor != decoded->header.minor) {
    std::abort();
  }
}

void as_payload(std::span<const std::uint8_t> input) {
  auto bare = codec::decode_payload(input);
  if (bare) {
    check_canonical(*bare);
  } else if (bare.error() != error::ProtocolError::Serialization) {
    std::abort();
  }

  for (std::uint16_t major : {std::uint16_t{0}, std::uint16_t{1}}) {
    frame::WireBuffer wire{};
    auto written = frame::encode_frame({.major = major, .minor = 3, .sequence = 7}, input, wire);
    if (!written) {
      if (input.size() <= frame::MAX_PAYLOAD_SIZE) std::abort();
      return;
    }
    frame::FrameScratch scratch{};
    auto framed = codec::decode_message(std::span<const std::uint8_t>(wire.data(), *written - 1), scratch, MAJORS);
    if (major != 0) {
      if (framed || framed.error() != error::ProtocolError::UnsupportedMajor) std::abort();
      continue;
    }
    if (framed.has_value() != bare.has_value()) std::abort();
    if (framed && (!(framed->message == *bare) || framed->header.length != input.size())) std::abort();
    if (!framed && framed.error() != error::ProtocolError::Serialization) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  as_piece(input);
  as_payload(input);
  return 0;
}
