// Messages through whole frames: the header checks that come before the
// payload, and which layer's error reaches the caller.
#include "morvel-protocol/codec.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace morvel_protocol;
using error::ProtocolError;
using Bytes = std::vector<std::uint8_t>;

// The default list for decode(), so a test that is not about versions accepts major 0 and no
// other.
const std::array<std::uint16_t, 1> COMPANION_MAJORS{0};

// A sound frame around any payload bytes, for feeding the message decoder.
Bytes framed(std::uint16_t major, const Bytes& payload) {
  frame::WireBuffer wire{};
  auto written = frame::encode_frame({.major = major, .minor = 3, .sequence = 9}, payload, wire);
  EXPECT_TRUE(written.has_value());
  // Drops the delimiter, since decode_message takes a piece without it. If encoding failed,
  // value_or(1) - 1 is 0 and the helper returns an empty piece instead of reading an absent value.
  return Bytes(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(written.value_or(1) - 1));
}

std::expected<codec::DecodedMessage, ProtocolError> decode(const Bytes& piece,
                                                           std::span<const std::uint16_t> majors = COMPANION_MAJORS) {
  // The scratch buffer ends with this call. That suits the result type, which carries the header
  // and the message but not the frame's payload span.
  frame::FrameScratch scratch{};
  return codec::decode_message(piece, scratch, majors);
}

TEST(Codec, PingOnTheWireByteForByte) {
  // The payload is 06 E8 07. After the 06, the value 1000 is stored seven bits at a time, low
  // group first: 0xE8 carries 0x68 = 104 with the continuation bit set, and 0x07 adds 7 * 128 =
  // 896.
  const Bytes on_wire = {0x03, 0x56, 0x4D, 0x01, 0x02, 0x03, 0x02, 0x01, 0x02, 0x03,
                         0x08, 0x06, 0xE8, 0x07, 0x64, 0xC5, 0xC3, 0xDC, 0x00};
  frame::WireBuffer wire{};
  auto written = codec::encode_message(message::Ping{1000}, 0, 3, 1, wire);
  ASSERT_EQ(written, on_wire.size());
  EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 19), on_wire);

  auto decoded = decode(Bytes(on_wire.begin(), on_wire.end() - 1));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->header, (frame::FrameHeader{0, 3, 1, 3}));
  EXPECT_EQ(decoded->message, message::Message(message::Ping{1000}));
}

TEST(Codec, DecodingOutcomes) {
  Bytes corrupt_crc = framed(0, {0x06, 0xE8, 0x07});
  // Flips one bit near the end of the stuffed piece, where the CRC lies, so magic and length still
  // pass and the checksum is what fails.
  corrupt_crc[corrupt_crc.size() - 2] ^= 0x01;
  struct Case {
    const char* what;
    Bytes piece;
    std::vector<std::uint16_t> majors;
    std::expected<message::Message, ProtocolError> expected;
  };
  // The stuffing case starts with code 0x05, which claims five bytes including itself, but the
  // piece has three. The case with majors {0, 2} shows that the search goes past the first entry.
  const Case cases[] = {
      {"unsupported major with a garbage payload", framed(1, {0xFF, 0xFF, 0xFF}), {0},
       std::unexpected(ProtocolError::UnsupportedMajor)},
      {"unsupported major with a sound payload", framed(7, {0x06, 0x00}), {0},
       std::unexpected(ProtocolError::UnsupportedMajor)},
      {"nothing supported", framed(0, {0x06, 0x00}), {}, std::unexpected(ProtocolError::UnsupportedMajor)},
      {"second supported major", framed(2, {0x06, 0x00}), {0, 2}, message::Ping{0}},
      {"malformed payload", framed(0, {0x03, 0x05}), {0}, std::unexpected(ProtocolError::Serialization)},
      {"empty payload", framed(0, {}), {0}, std::unexpected(ProtocolError::Serialization)},
      {"trailing payload bytes ignored", framed(0, {0x06, 0x01, 0x02, 0x03}), {0}, message::Ping{1}},
      {"frame error comes back unchanged", {}, {0}, std::unexpected(ProtocolError::TooShort)},
      {"bad stuffing", {0x05, 0x56, 0x4D}, {0}, std::unexpected(ProtocolError::BadCobs)},
      {"checksum", corrupt_crc, {0}, std::unexpected(ProtocolError::CrcMismatch)},
  };
  for (const auto& c : cases) {
    auto decoded = decode(c.piece, c.majors);
    // A row expects either a message or an error. The ASSERT in each branch stops the test before
    // the wrong side of `decoded` is read.
    if (c.expected) {
      ASSERT_TRUE(decoded.has_value()) << c.what;
      EXPECT_EQ(decoded->message, *c.expected) << c.what;
    } else {
      ASSERT_FALSE(decoded.has_value()) << c.what;
      EXPECT_EQ(decoded.error(), c.expected.error()) << c.what;
    }
  }
}

TEST(Codec, TrailingBytesStillCountInTheHeaderLength) {
  auto decoded = decode(framed(0, {0x06, 0x01, 0x02, 0x03}));
  ASSERT_TRUE(decoded.has_value());
  // The message uses two of the four payload bytes, yet the length still describes what the frame
  // carried, not what the parser consumed.
  EXPECT_EQ(decoded->header.length, 4);
}

TEST(Codec, EncodingFailures) {
  frame::WireBuffer wire{};
  // A frame with major 0 starts with code byte 0x03, so a surviving 0xAA shows that the encoder
  // stopped before framing.
  wire.fill(0xAA);
  EXPECT_EQ(codec::encode_message(message::Goodbye{5}, 0, 3, 1, wire), std::unexpected(ProtocolError::Serialization));
  EXPECT_EQ(wire[0], 0xAA) << "no frame is built for a message that does not encode";

  // Ping{1} serializes to two bytes, so its frame has 10 + 2 + 4 = 16 bytes before stuffing.
  // Serialization succeeds and the frame layer runs out of room.
  std::array<std::uint8_t, 10> small{};
  EXPECT_EQ(codec::encode_message(message::Ping{1}, 0, 3, 1, small), std::unexpected(ProtocolError::Overflow));

  // A session may say goodbye with reason 0 whatever was negotiated.
  EXPECT_TRUE(codec::encode_message(message::Goodbye{message::GOODBYE_UNSUPPORTED_MAJOR}, 0, 3, 1, wire).has_value());
}

}  // namespace
