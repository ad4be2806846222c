/*
 * Checks the encoding in both directions, along with the sticky failures of Writer and Reader.
 * Expected bytes are spelled out, so matching mistakes in encoder and decoder cannot cancel each
 * other out. encode and decode build a fresh Writer or Reader per call, which keeps one failure
 * from reaching the next check; the tests of sticky state therefore drive a single Writer or
 * Reader by hand.
 */
#include "morvel-model/wire.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace morvel_model::wire;
using Bytes = std::vector<std::uint8_t>;

template <class T>
Bytes wire_encoded(const T& value) {
  // 64 bytes are ample for the scalars and optionals encoded here. If encoding fails, the test is
  // marked as failed and value_or(0) gives an empty result instead of reading a missing size.
  std::array<std::uint8_t, 64> out{};
  auto size = encode(value, std::span<std::uint8_t>(out));
  EXPECT_TRUE(size.has_value());
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size.value_or(0)));
}

TEST(Varint, EncodesTheShortestLittleEndianGroupsOfSeven) {
  struct Case {
    std::uint32_t value;
    Bytes bytes;
  };
  // Pairs such as 127 and 128, or 16383 and 16384, straddle the points where one more byte is
  // needed.
  const Case cases[] = {
      {0, {0x00}},
      {1, {0x01}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {300, {0xAC, 0x02}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}},
      {0x10000000, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire_encoded(c.value), c.bytes) << c.value;
    EXPECT_EQ(decode<std::uint32_t>(c.bytes), c.value) << c.value;
  }
  // Sixteen bits split into 7 + 7 + 2, so the third byte is at most 0x03.
  EXPECT_EQ(wire_encoded(std::uint16_t{0xFFFF}), (Bytes{0xFF, 0xFF, 0x03}));
}

TEST(Varint, DecodingAcceptsLongerFormsUpToTheTypesWidth) {
  EXPECT_EQ(decode<std::uint32_t>(Bytes{0x80, 0x00}), 0u);
  // 0x81 carries the 1 and the four bytes after it add only zero bits, filling the five bytes a
  // u32 may take.
  EXPECT_EQ(decode<std::uint32_t>(Bytes{0x81, 0x80, 0x80, 0x80, 0x00}), 1u);
  EXPECT_EQ(decode<std::uint16_t>(Bytes{0x80, 0x80, 0x00}), 0u);
  EXPECT_EQ(decode<std::uint16_t>(Bytes{0xFF, 0xFF, 0x03}), 0xFFFF);
  EXPECT_EQ(decode<std::uint32_t>(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}), 0xFFFFFFFFu);
}

TEST(Varint, DecodingRefusesOverflowAndEndsInsideTheNumber) {
  // The six-byte input already fails at its fifth byte, because 0x80 is above 0x0F; the sixth is
  // never read.
  const std::vector<Bytes> bad_u32 = {
      {},
      {0x80},
      {0xFF, 0xFF, 0xFF, 0xFF},
      {0x80, 0x80, 0x80, 0x80, 0x10},  // fifth byte above 0x0F
      {0x80, 0x80, 0x80, 0x80, 0x80, 0x01},
  };
  for (const auto& bytes : bad_u32) EXPECT_FALSE(decode<std::uint32_t>(bytes).has_value()) << bytes.size();
  const std::vector<Bytes> bad_u16 = {
      {0x80, 0x80, 0x04},  // third byte above 0x03
      {0x80, 0x80, 0x80, 0x00},
      {0xFF, 0xFF},
  };
  for (const auto& bytes : bad_u16) EXPECT_FALSE(decode<std::uint16_t>(bytes).has_value()) << bytes.size();
}

TEST(Zigzag, SmallMagnitudesOfEitherSignStayShort) {
  struct Case {
    std::int16_t value;
    Bytes bytes;
  };
  // -300 maps to 2 * 300 - 1 = 599, which is 4 * 128 + 87, hence 0xD7, 0x04. The two extremes map
  // to 65534 and 65535 and need all three bytes.
  const Case cases[] = {
      {0, {0x00}},           {-1, {0x01}},           {1, {0x02}},
      {-125, {0xF9, 0x01}},  {-300, {0xD7, 0x04}},   {32767, {0xFE, 0xFF, 0x03}},
      {-32768, {0xFF, 0xFF, 0x03}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire_encoded(c.value), c.bytes) << c.value;
    EXPECT_EQ(decode<std::int16_t>(c.bytes), c.value) << c.value;
  }
}

TEST(WireTags, BoolAndOptionalTagsAreZeroOrOneOnly) {
  EXPECT_EQ(decode<bool>(Bytes{0x01}), true);
  EXPECT_EQ(decode<bool>(Bytes{0x00}), false);
  EXPECT_FALSE(decode<bool>(Bytes{0x02}).has_value());
  EXPECT_FALSE(decode<bool>(Bytes{0xFF}).has_value());

  EXPECT_EQ(wire_encoded(std::optional<std::uint32_t>{}), Bytes{0x00});
  EXPECT_EQ(wire_encoded(std::optional<std::uint32_t>{300}), (Bytes{0x01, 0xAC, 0x02}));
  // Tag 0x00 ends the value, so 0x05 stays unread. A decoding error would not compare equal to
  // nullopt, so this also proves success.
  EXPECT_EQ(decode<std::optional<std::uint32_t>>(Bytes{0x00, 0x05}), std::nullopt);
  EXPECT_EQ(decode<std::optional<std::uint32_t>>(Bytes{0x01, 0x05}), 5u);
  EXPECT_FALSE(decode<std::optional<std::uint32_t>>(Bytes{0x02, 0x05}).has_value());
  EXPECT_FALSE(decode<std::optional<std::uint32_t>>(Bytes{0x01}).has_value());
}

TEST(Writer, FailsWithoutRoomAndNeverWritesPastTheBuffer) {
  std::array<std::uint8_t, 4> out{0xAA, 0xAA, 0xAA, 0xAA};
  auto three = std::span<std::uint8_t>(out).first(3);
  // 14 bits take two bytes and 21 bits fill all three; 0x200000 needs a 22nd bit and so a fourth
  // byte. out[3] lies just outside the span, and its 0xAA shows that nothing spilled over.
  EXPECT_EQ(encode(std::uint32_t{0x3FFF}, three), 2u);
  EXPECT_EQ(encode(std::uint32_t{0x1FFFFF}, three), 3u);
  EXPECT_EQ(encode(std::uint32_t{0x200000}, three), std::unexpected(WireError::Unencodable));
  EXPECT_EQ(out[3], 0xAA);

  Writer w(three);
  // Unlike a varint, a byte block that does not fit leaves the size untouched, here at 0.
  w.bytes(std::array<std::uint8_t, 4>{1, 2, 3, 4});
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.size(), 0u);
  EXPECT_EQ(out[3], 0xAA);
}

TEST(Writer, RefusesAnEnumerationIndexPastTheLastVariant) {
  std::array<std::uint8_t, 8> out{};
  Writer w(out);
  w.index(2, 3);
  EXPECT_TRUE(w.ok());
  w.index(3, 3);
  EXPECT_FALSE(w.ok());
  // Only the accepted index 2 was written; the refused one added no byte.
  EXPECT_EQ(w.size(), 1u);
}

TEST(Reader, FailureIsStickyAndYieldsZeros) {
  const Bytes in = {0x02, 0x05, 0x06};
  Reader r(in);
  // This consumes just the first byte. Two more remain, so the zeros below come from the sticky
  // failure and not from the end of the input.
  EXPECT_EQ(r.index(2), 0u);  // 2 is past the last of two variants
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u8(), 0);
  EXPECT_EQ(r.u32(), 0u);
  // The nonzero start value shows that a failed read overwrites the target.
  std::array<std::uint8_t, 1> one{0x77};
  r.bytes(one);
  EXPECT_EQ(one[0], 0);
  EXPECT_FALSE(r.ok());
}

TEST(Reader, FixedBytesNeedTheirWholeLength) {
  using Six = std::array<std::uint8_t, 6>;
  // The seventh byte is ignored, while one byte too few fails the whole value.
  EXPECT_EQ(decode<Six>(Bytes{1, 2, 3, 4, 5, 6, 7}), (Six{1, 2, 3, 4, 5, 6}));
  EXPECT_FALSE(decode<Six>(Bytes{1, 2, 3, 4, 5}).has_value());
}

}  // namespace
