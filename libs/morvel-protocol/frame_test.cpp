/*
 * Checks the frame layer against references that share none of its code: fixed byte strings,
 * frames laid out by hand with zlib's CRC, and a COBS stuffer that works run by run. The helpers
 * build an unstuffed frame, stuff it and compare it with the real encoder's output, or hand it to
 * decode_frame. Decoding errors are provoked with false header fields, damaged bytes or short
 * buffers, and the expected code shows which check fires first. Random tests use fixed seeds, so a
 * failing round can be repeated with the same build.
 */
#include "morvel-protocol/frame.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using morvel_protocol::error::name;
using morvel_protocol::error::ProtocolError;
namespace frame = morvel_protocol::frame;

using Bytes = std::vector<std::uint8_t>;

std::uint32_t zlib_crc(const Bytes& data) {
  // The leading :: picks zlib's global function over the frame layer's function of the same name.
  // zlib applies the initial and final XOR itself, so the start value is 0.
  return static_cast<std::uint32_t>(::crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Low byte first, as in the frame header: 0x4D56 is appended as 56 4D.
void append_u16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// An unstuffed frame laid out by hand, with a length field of our choosing and
// zlib's CRC, so that the layer is checked against an independent reference.
Bytes frame_bytes(std::uint16_t major, std::uint16_t minor, std::uint16_t sequence, const Bytes& payload,
                  std::uint16_t length_field, std::uint16_t magic = frame::MAGIC) {
  Bytes out;
  append_u16(out, magic);
  append_u16(out, major);
  append_u16(out, minor);
  append_u16(out, sequence);
  // The length is written as given and not compared with the payload, which lets a test build a
  // frame that lies about its size.
  append_u16(out, length_field);
  out.insert(out.end(), payload.begin(), payload.end());
  // The CRC is taken after any false magic or length is in place and covers the header too. Such a
  // frame has a correct checksum, so a decoding failure points to the altered field.
  const std::uint32_t crc = zlib_crc(out);
  // Appends the low byte first: 0xDCC3C564 becomes 64 C5 C3 DC.
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(crc >> shift));
  return out;
}

// The honest variant, with the length field taken from the payload and the normal magic.
Bytes frame_bytes(const frame::EncodeHeader& header, const Bytes& payload) {
  return frame_bytes(header.major, header.minor, header.sequence, payload,
                     static_cast<std::uint16_t>(payload.size()));
}

// Reference stuffing stated per run: each zero-free run of n bytes between
// zeros becomes n / 254 full 0xFF blocks and one short block of the rest, the
// zeros being implied by the short blocks.
Bytes stuff(const Bytes& data) {
  Bytes out;
  auto run_start = data.begin();
  while (true) {
    const auto run_end = std::find(run_start, data.end(), std::uint8_t{0});
    auto at = run_start;
    // A run of exactly 254 also takes this path and leaves a rest of zero, so it becomes 0xFF, the
    // 254 bytes and then an empty 0x01 block. This matches an encoder that closes a full block at
    // once.
    while (run_end - at >= 254) {
      out.push_back(0xFF);
      out.insert(out.end(), at, at + 254);
      at += 254;
    }
    // The code counts itself, so a rest of n bytes gets n + 1. An empty run, as between two
    // neighbouring zeros, gives 0x01 alone.
    out.push_back(static_cast<std::uint8_t>(run_end - at + 1));
    out.insert(out.end(), at, run_end);
    if (run_end == data.end()) break;
    // Skips the zero, which the short block implies. If that zero was the last byte, one more pass
    // sees an empty run and writes a final 0x01: 11 00 becomes 02 11 01.
    run_start = run_end + 1;
  }
  return out;
}

// Returns the complete wire form including the delimiter, so tests drop the last byte before
// decoding it.
Bytes encode(const frame::EncodeHeader& header, const Bytes& payload) {
  frame::WireBuffer out{};
  auto written = frame::encode_frame(header, payload, out);
  // The streamed text is evaluated just on failure, which is when error() may be read. The
  // expectation does not end the function, hence the separate return below.
  EXPECT_TRUE(written.has_value()) << name(written.error());
  if (!written) return {};
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(*written));
}

// A payload of `size` non-zero bytes whose frame carries a CRC that satisfies
// `wanted`; found by trying fill values, which is quick for any sensible test.
Bytes payload_with_crc(const frame::EncodeHeader& header, std::size_t size,
                       bool (*wanted)(std::uint32_t crc)) {
  for (int seed = 1; seed < 100000; ++seed) {
    Bytes payload(size);
    // The remainder by 255 plus 1 lies between 1 and 255, so no payload byte is zero and none can
    // split a run. The seed shifts the whole pattern and with it the CRC.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>((seed * 31 + i * 7) % 255 + 1);
    const Bytes whole = frame_bytes(header, payload);
    // Reads the CRC back from the last four frame bytes, low byte first. The top byte is widened
    // to unsigned before the shift by 24, because it could otherwise move a bit into the sign of
    // an int.
    const std::uint32_t crc = whole[whole.size() - 4] | (whole[whole.size() - 3] << 8) |
                              (whole[whole.size() - 2] << 16) | (static_cast<std::uint32_t>(whole.back()) << 24);
    if (wanted(crc)) return payload;
  }
  // This records a failure without stopping the caller, which goes on with an empty payload.
  // Callers that step back from the end of the wire bytes therefore assert its size first.
  ADD_FAILURE() << "no payload found";
  return {};
}

bool crc_has_no_zero_byte(std::uint32_t crc) {
  // Each mask isolates one byte. A value such as 0x12003456 is refused because its third byte is
  // zero, and that zero would cut the run at the end of the frame.
  return (crc & 0xFF) && (crc & 0xFF00) && (crc & 0xFF0000) && (crc & 0xFF000000);
}

TEST(FrameCrc, MatchesTheCheckValueAndZlibOnRandomData) {
  const std::string check = "123456789";
  // 0xCBF43926 is the customary check value of this CRC for the digits 1 to 9. Empty input gives 0
  // because the initial and final XOR cancel out.
  EXPECT_EQ(frame::crc32({reinterpret_cast<const std::uint8_t*>(check.data()), check.size()}), 0xCBF43926u);
  EXPECT_EQ(frame::crc32({}), 0u);

  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    // The lengths include 0 and go well past the largest frame, since the CRC function itself has
    // no size limit.
    Bytes data(std::uniform_int_distribution<std::size_t>(0, 1100)(rng));
    for (auto& byte : data) byte = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(frame::crc32(data), zlib_crc(data)) << "length " << data.size();
  }
}

TEST(FrameEncoding, PingFrameByteForByte) {
  const Bytes payload{0x06, 0xE8, 0x07};
  const Bytes expected_frame{0x56, 0x4D, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x03,
                             0x00, 0x06, 0xE8, 0x07, 0x64, 0xC5, 0xC3, 0xDC};
  // The 17 frame bytes contain five zeros, which makes six blocks: 12 data bytes, six code bytes
  // and the delimiter, 19 in all. The two neighbouring zeros of the major show up as the lone
  // 0x01.
  const Bytes expected_wire{0x03, 0x56, 0x4D, 0x01, 0x02, 0x03, 0x02, 0x01, 0x02, 0x03,
                            0x08, 0x06, 0xE8, 0x07, 0x64, 0xC5, 0xC3, 0xDC, 0x00};
  // The CRC covers the 10 header bytes and the 3 payload bytes, but not itself.
  EXPECT_EQ(frame::crc32(std::span(expected_frame).first(13)), 0xDCC3C564u);

  const Bytes wire = encode({.major = 0, .minor = 3, .sequence = 1}, payload);
  EXPECT_EQ(wire, expected_wire);

  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(std::span(wire).first(wire.size() - 1), scratch);
  ASSERT_TRUE(decoded.has_value()) << name(decoded.error());
  EXPECT_EQ(decoded->header, (frame::FrameHeader{.major = 0, .minor = 3, .sequence = 1, .length = 3}));
  EXPECT_EQ(Bytes(decoded->payload.begin(), decoded->payload.end()), payload);
  // Decoding leaves the whole unstuffed frame at the front of scratch, CRC included: 10 + 3 + 4 =
  // 17 bytes.
  EXPECT_EQ(Bytes(scratch.begin(), scratch.begin() + 17), expected_frame);
}

// With no payload the CRC follows the header directly, 10 + 4 bytes, which is the smallest size
// the decoder accepts.
TEST(FrameEncoding, EmptyPayloadMakesAFourteenByteFrame) {
  const frame::EncodeHeader header{.major = 1, .minor = 2, .sequence = 3};
  const Bytes wire = encode(header, {});
  Bytes expected = stuff(frame_bytes(header, {}));
  expected.push_back(0x00);
  EXPECT_EQ(wire, expected);

  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(std::span(wire).first(wire.size() - 1), scratch);
  ASSERT_TRUE(decoded.has_value()) << name(decoded.error());
  EXPECT_EQ(decoded->header.length, 0);
  EXPECT_TRUE(decoded->payload.empty());
}

TEST(FrameEncoding, FullBlockAtTheEndIsFollowedByAnEmptyBlock) {
  // A 250-byte payload puts the length field's high byte, 0x00, right before
  // 250 payload bytes and 4 CRC bytes: a zero-free run of exactly 254 at the end.
  const frame::EncodeHeader header{.major = 0, .minor = 3, .sequence = 9};
  // A zero in the CRC would end the run early and the full block would never form, so the payload
  // is chosen by its CRC.
  const Bytes payload = payload_with_crc(header, 250, crc_has_no_zero_byte);
  const Bytes whole = frame_bytes(header, payload);
  const Bytes wire = encode(header, payload);

  // The tail is 0xFF, 254 data bytes, 0x01 and the delimiter, 257 bytes together. The size must be
  // known before stepping back that far from the end.
  ASSERT_GE(wire.size(), 257u);
  Bytes tail{0xFF};
  tail.insert(tail.end(), whole.end() - 254, whole.end());
  tail.push_back(0x01);
  tail.push_back(0x00);
  EXPECT_EQ(Bytes(wire.end() - 257, wire.end()), tail);

  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(std::span(wire).first(wire.size() - 1), scratch);
  ASSERT_TRUE(decoded.has_value()) << name(decoded.error());
  EXPECT_EQ(Bytes(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(whole.size())), whole);
}

TEST(FrameEncoding, ZeroAsTheLastFrameByteEndsWithAnEmptyBlock) {
  const frame::EncodeHeader header{.major = 0, .minor = 3, .sequence = 2};
  // The CRC is stored low byte first, so a zero in its top byte makes the last byte of the frame
  // zero.
  const Bytes payload = payload_with_crc(header, 20, [](std::uint32_t crc) { return (crc >> 24) == 0; });
  const Bytes wire = encode(header, payload);
  ASSERT_GE(wire.size(), 2u);
  // The last zero closes one block and opens another that stays empty. Without this 0x01 the zero
  // would be lost, because the decoder restores an implied zero only when more input follows.
  EXPECT_EQ(wire[wire.size() - 2], 0x01);
  EXPECT_EQ(wire.back(), 0x00);

  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(std::span(wire).first(wire.size() - 1), scratch);
  ASSERT_TRUE(decoded.has_value()) << name(decoded.error());
  EXPECT_EQ(Bytes(decoded->payload.begin(), decoded->payload.end()), payload);
}

TEST(FrameEncoding, RefusesAPayloadAbove512BytesWithoutWriting) {
  frame::WireBuffer out;
  // A known fill makes any write visible; the size check has to come before the first output byte.
  out.fill(0xAA);
  const Bytes too_large(513, 0x11);
  auto written = frame::encode_frame({}, too_large, out);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), ProtocolError::PayloadTooLarge);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0xAA; }));

  // The same bytes cut to 512 are accepted, which puts the limit exactly between 512 and 513.
  EXPECT_TRUE(frame::encode_frame({}, std::span(too_large).first(512), out).has_value());
}

TEST(FrameEncoding, OverflowsExactlyWhenTheOutputIsShorterThanTheEncoding) {
  // The largest frame with a single zero (the length field's low byte) needs
  // every one of the 530 bytes: four code bytes, 525 data bytes, the delimiter.
  const frame::EncodeHeader dense{.major = 0x0101, .minor = 0x0101, .sequence = 0x0101};
  // The length 512 is 0x0200, stored as 00 02. After that single zero comes a run of 1 + 512 + 4 =
  // 517 bytes, split into 254, 254 and 9; with the block before the zero that gives four code
  // bytes.
  const Bytes largest = payload_with_crc(dense, 512, crc_has_no_zero_byte);
  const frame::EncodeHeader tail_header{.major = 0, .minor = 3, .sequence = 9};
  const Bytes full_tail = payload_with_crc(tail_header, 250, crc_has_no_zero_byte);

  struct Case {
    const char* what;
    frame::EncodeHeader header;
    Bytes payload;
  };
  const Case cases[] = {
      {"ping", {.major = 0, .minor = 3, .sequence = 1}, {0x06, 0xE8, 0x07}},
      {"full block at the end", tail_header, full_tail},
      {"largest frame", dense, largest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t needed = encode(c.header, c.payload).size();
    std::vector<std::uint8_t> out(1024);
    // Trying each shorter room makes the encoder run out at a code byte, at a data byte and, with
    // needed - 1, at the delimiter alone.
    for (std::size_t room = 0; room < needed; ++room) {
      auto written = frame::encode_frame(c.header, c.payload, std::span(out).first(room));
      ASSERT_FALSE(written.has_value()) << "room " << room;
      EXPECT_EQ(written.error(), ProtocolError::Overflow);
    }
    EXPECT_EQ(frame::encode_frame(c.header, c.payload, std::span(out).first(needed)), needed);
    // Room beyond the encoding changes nothing about the returned size.
    EXPECT_EQ(frame::encode_frame(c.header, c.payload, out), needed);
  }
  EXPECT_EQ(encode(dense, largest).size(), frame::MAX_WIRE_SIZE);
}

// A sound piece of 18 bytes without delimiter, which tests damage by position: its code bytes sit
// at indices 0, 3, 4, 6, 8 and 10.
Bytes ping_piece() { return stuff(frame_bytes(0, 3, 1, {0x06, 0xE8, 0x07}, 3)); }

// Builds a piece from pairs of code byte and fill value. The code counts itself, so {0x14, 0x11}
// gives 0x14 and 19 bytes of 0x11, and {0x01, 0} gives the code byte alone. A code must be at
// least 1, or the unsigned subtraction wraps around.
Bytes blocks(std::initializer_list<std::pair<std::uint8_t, std::uint8_t>> code_and_fill) {
  Bytes out;
  for (auto [code, fill] : code_and_fill) {
    out.push_back(code);
    out.insert(out.end(), code - 1u, fill);
  }
  return out;
}

TEST(FrameDecoding, ReportsTheFirstFailingCheck) {
  struct Case {
    const char* what;
    Bytes piece;
    ProtocolError expected;
  };
  Bytes code_past_end = ping_piece();
  code_past_end[10] += 1;  // the last block's code byte, now one beyond the piece
  Bytes zero_code = ping_piece();
  zero_code[3] = 0x00;

  // Several pieces break more than one rule, and the expected error names the check that runs
  // first. A length of 513 in a 14-byte frame also contradicts the size, yet it is reported as too
  // large. A last block of 0x13 brings 18 bytes, 254 + 254 + 18 = 526, so the piece fits and gets
  // as far as the magic.
  const Case cases[] = {
      {"empty piece", {}, ProtocolError::TooShort},
      {"single empty block", {0x01}, ProtocolError::TooShort},
      {"block ending exactly at the end, too short", {0x04, 0x56, 0x4D, 0x01}, ProtocolError::TooShort},
      {"first code byte past the end", {0x05, 0x56, 0x4D, 0x01}, ProtocolError::BadCobs},
      {"later code byte past the end", code_past_end, ProtocolError::BadCobs},
      {"zero code byte", zero_code, ProtocolError::BadCobs},
      // 254 + 254 + 19 = 527 bytes of 0x11: the size limit is hit before the
      // magic is ever looked at.
      {"unstuffs to 527 bytes", blocks({{0xFF, 0x11}, {0xFF, 0x11}, {0x14, 0x11}}), ProtocolError::Overflow},
      {"implied zero would be the 527th byte", blocks({{0xFF, 0x11}, {0xFF, 0x11}, {0x13, 0x11}, {0x01, 0}}),
       ProtocolError::Overflow},
      {"unstuffs to exactly 526 bytes", blocks({{0xFF, 0x11}, {0xFF, 0x11}, {0x13, 0x11}}),
       ProtocolError::BadMagic},
      {"wrong magic", stuff(frame_bytes(0, 3, 1, {0x06}, 1, 0x4D57)), ProtocolError::BadMagic},
      {"length field 513 in a 14-byte frame", stuff(frame_bytes(0, 3, 1, {}, 513)), ProtocolError::PayloadTooLarge},
      {"length field 0xFFFF in a 14-byte frame", stuff(frame_bytes(0, 3, 1, {}, 0xFFFF)),
       ProtocolError::PayloadTooLarge},
      {"length field 5, 4-byte payload", stuff(frame_bytes(0, 3, 1, {1, 2, 3, 4}, 5)), ProtocolError::LengthMismatch},
      {"length field 3, 4-byte payload", stuff(frame_bytes(0, 3, 1, {1, 2, 3, 4}, 3)), ProtocolError::LengthMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A larger scratch buffer must not lift the 526-byte limit.
    frame::FrameScratch exact{};
    std::vector<std::uint8_t> roomy(1024);
    for (std::span<std::uint8_t> scratch : {std::span<std::uint8_t>(exact), std::span<std::uint8_t>(roomy)}) {
      auto decoded = frame::decode_frame(c.piece, scratch);
      ASSERT_FALSE(decoded.has_value()) << "scratch " << scratch.size();
      EXPECT_EQ(decoded.error(), c.expected) << name(decoded.error()) << ", scratch " << scratch.size();
    }
  }
}

TEST(FrameDecoding, EveryChangedFrameByteIsCaught) {
  const Bytes good = frame_bytes(0, 3, 1, {0x06, 0xE8, 0x07}, 3);
  for (std::size_t index = 0; index < good.size(); ++index) {
    // Covers a single low bit, a single high bit and a whole inverted byte. None of them is zero,
    // so the byte really changes.
    for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
      Bytes bad = good;
      bad[index] ^= flip;
      // The change is made before stuffing, so the piece stays well-formed COBS. Damage to major,
      // minor, sequence, payload or the CRC itself can then show up just in the checksum.
      ProtocolError expected = ProtocolError::CrcMismatch;
      if (index < 2) {
        expected = ProtocolError::BadMagic;
      } else if (index == 8 || index == 9) {
        // The true length is 3. Flipping 0x01 in the high byte gives 0x0103 = 259, which is
        // allowed but does not fit the frame; flipping 0x80 there gives 0x8003, which is over the
        // limit.
        const unsigned length = bad[8] | (bad[9] << 8);
        expected = length > 512 ? ProtocolError::PayloadTooLarge : ProtocolError::LengthMismatch;
      }
      frame::FrameScratch scratch{};
      auto decoded = frame::decode_frame(stuff(bad), scratch);
      ASSERT_FALSE(decoded.has_value()) << "byte " << index << " ^ " << int(flip);
      EXPECT_EQ(decoded.error(), expected) << "byte " << index << " ^ " << int(flip) << ": " << name(decoded.error());
    }
  }
}

TEST(FrameDecoding, ScratchSmallerThanTheFrameOverflows) {
  const Bytes piece = ping_piece();
  std::vector<std::uint8_t> scratch(17);
  EXPECT_TRUE(frame::decode_frame(piece, scratch).has_value());
  // The frame needs 17 bytes. With 16, ten are already in place when the last block brings seven
  // more and six are free.
  auto decoded = frame::decode_frame(piece, std::span(scratch).first(16));
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(), ProtocolError::Overflow);
}

// Payloads with a chosen density of zeros, so that runs land on, just before
// and just after the 254-byte block boundary as well as on short blocks.
Bytes random_payload(std::mt19937& rng, std::size_t size) {
  // A chance of 0 leaves the payload as one long run, 1/300 puts zeros about a block length apart,
  // and 0.5 yields mostly short blocks.
  static constexpr double ZERO_CHANCE[] = {0.0, 1.0 / 300, 1.0 / 20, 0.5};
  const double zero_chance = ZERO_CHANCE[rng() % 4];
  std::bernoulli_distribution zero(zero_chance);
  Bytes payload(size);
  // The random value is kept between 1 and 255, so zeros come from the chosen chance and from
  // nowhere else.
  for (auto& byte : payload) byte = zero(rng) ? 0 : static_cast<std::uint8_t>(rng() % 255 + 1);
  return payload;
}

TEST(FrameRoundTrip, RandomFramesUpTo512Bytes) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size_of(0, frame::MAX_PAYLOAD_SIZE);
  for (int round = 0; round < 3000; ++round) {
    // The first 20 rounds fix the sizes 512 down to 493, so the region near the limit is covered
    // whatever the generator yields later.
    const std::size_t size = round < 20 ? frame::MAX_PAYLOAD_SIZE - round : size_of(rng);
    const Bytes payload = random_payload(rng, size);
    const frame::EncodeHeader header{.major = static_cast<std::uint16_t>(rng()),
                                     .minor = static_cast<std::uint16_t>(rng()),
                                     .sequence = static_cast<std::uint16_t>(rng())};
    SCOPED_TRACE(testing::Message() << "round " << round << ", payload " << size);

    const Bytes wire = encode(header, payload);
    Bytes expected = stuff(frame_bytes(header, payload));
    expected.push_back(0x00);
    // Comparing with the reference catches a mistake that encoder and decoder share, which a round
    // trip alone would let through.
    ASSERT_EQ(wire, expected);
    ASSERT_LE(wire.size(), frame::MAX_WIRE_SIZE);

    frame::FrameScratch scratch{};
    auto decoded = frame::decode_frame(std::span(wire).first(wire.size() - 1), scratch);
    ASSERT_TRUE(decoded.has_value()) << name(decoded.error());
    EXPECT_EQ(decoded->header, (frame::FrameHeader{.major = header.major,
                                                   .minor = header.minor,
                                                   .sequence = header.sequence,
                                                   .length = static_cast<std::uint16_t>(size)}));
    // The payload has to be a view into scratch right behind the 10 header bytes, not a copy held
    // elsewhere.
    ASSERT_EQ(decoded->payload.data(), scratch.data() + frame::HEADER_SIZE);
    ASSERT_EQ(Bytes(decoded->payload.begin(), decoded->payload.end()), payload);
  }
}

TEST(FrameRoundTrip, AnyMajorDecodesAtThisLayer) {
  // Judging the major version is the codec's business, not the frame layer's.
  const Bytes wire = encode({.major = 7, .minor = 0, .sequence = 0}, {0x06});
  frame::FrameScratch scratch{};
  auto decoded = frame::decode_frame(std::span(wire).first(wire.size() - 1), scratch);
  ASSERT_TRUE(decoded.has_value()) << name(decoded.error());
  EXPECT_EQ(decoded->header.major, 7);
}

}  // namespace
