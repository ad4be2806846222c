/*
 * Pins the flag bits and both name tables to literal values, then checks the set operations and
 * the two lookups built on them. The table test ties each index to its bit, and the later word
 * lists rely on that order. The tests share no state.
 */
#include "morvel-model/capabilities.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

using morvel_model::capabilities::Capabilities;
using morvel_model::capabilities::from_upper_case_name;
using morvel_model::capabilities::UPPER_CASE_NAMES;
using morvel_model::capabilities::WORDS;
using morvel_model::capabilities::words;

TEST(Capabilities, BothNameTablesRunInBitOrderOneFlagPerEntry) {
  for (std::size_t i = 0; i < WORDS.size(); ++i) {
    EXPECT_EQ(WORDS[i].flag.bits(), 1u << i) << WORDS[i].name;
  }
  for (std::size_t i = 0; i < UPPER_CASE_NAMES.size(); ++i) {
    EXPECT_EQ(UPPER_CASE_NAMES[i].flag.bits(), 1u << i) << UPPER_CASE_NAMES[i].name;
  }
  // The bit checks would not notice one name used twice; a duplicate leaves fewer than 18 in the
  // set.
  std::set<std::string_view> distinct;
  for (const auto& entry : WORDS) distinct.insert(entry.name);
  EXPECT_EQ(distinct.size(), 18u);
  EXPECT_EQ(Capabilities::all().bits(), 0x3FFFFu);
}

// Swapping two flags together with their table rows would still pass the order test; these literal
// bits catch it.
TEST(Capabilities, NamedFlagsCarryTheirAgreedBits) {
  struct Case {
    Capabilities flag;
    std::uint32_t bits;
  };
  const Case cases[] = {
      {Capabilities::MASCOT_INTERACTION, 0x1},     {Capabilities::BUTTON_INPUT_V1, 0x8},
      {Capabilities::DOUBLE_PRESS_V1, 0x40},       {Capabilities::CONTEXT_BUTTONS_V1, 0x200},
      {Capabilities::HOST_TAKEOVERS_V1, 0x400},    {Capabilities::QUIET_ACK_V1, 0x800},
      {Capabilities::DEVICE_INTERNALS_V1, 0x1000}, {Capabilities::PRODUCT_IDENTITY_V1, 0x8000},
      {Capabilities::BUILD_INFO_V1, 0x10000},      {Capabilities::HELD_ROTATION_V1, 0x20000},
  };
  for (const auto& c : cases) EXPECT_EQ(c.flag.bits(), c.bits);
}

TEST(Capabilities, ContainsNeedsEveryGivenBitAndIntersectionDropsUnknownBits) {
  // 0x80000 is bit 19, above the highest known flag at bit 17, so it plays the unknown bit.
  const Capabilities device(0x80000 | 0x8 | 0x2);
  EXPECT_TRUE(device.contains(Capabilities::PHYSICAL_INPUT_V1));
  EXPECT_TRUE(device.contains(Capabilities::PHYSICAL_INPUT_V1 | Capabilities::BUTTON_INPUT_V1));
  // One bit of two is not enough: 0x20008 & 0x8000A leaves 0x8, which differs from 0x20008.
  EXPECT_FALSE(device.contains(Capabilities::BUTTON_INPUT_V1 | Capabilities::HELD_ROTATION_V1));
  EXPECT_TRUE(device.contains(Capabilities()));
  EXPECT_EQ(device.bits(), 0x8000Au);  // unknown bit kept as it came

  // 0x3FFFF & 0x8000A = 0xA: bit 19 goes, the two known flags stay.
  const Capabilities negotiated = Capabilities::all().intersection(device);
  EXPECT_EQ(negotiated.bits(), 0xAu);
  EXPECT_TRUE(Capabilities().empty());
  EXPECT_FALSE(negotiated.empty());
}

TEST(Capabilities, UpperCaseNamesCoverOnlyTheFirstElevenFlagsExactly) {
  EXPECT_EQ(from_upper_case_name("MASCOT_INTERACTION"), Capabilities::MASCOT_INTERACTION);
  EXPECT_EQ(from_upper_case_name("HOST_TAKEOVERS_V1"), Capabilities::HOST_TAKEOVERS_V1);
  EXPECT_EQ(from_upper_case_name("CONTROL_LABELS_V1"), Capabilities::CONTROL_LABELS_V1);
  // QUIET_ACK_V1 is bit 11, the first flag past the end of the upper-case table.
  EXPECT_FALSE(from_upper_case_name("QUIET_ACK_V1").has_value());
  EXPECT_FALSE(from_upper_case_name("HELD_ROTATION_V1").has_value());
  EXPECT_FALSE(from_upper_case_name("host_takeovers_v1").has_value());
  EXPECT_FALSE(from_upper_case_name("hostTakeoversV1").has_value());
  EXPECT_FALSE(from_upper_case_name("").has_value());
}

TEST(Capabilities, WordsListKnownFlagsInBitOrderAndSkipUnknownBits) {
  using List = std::vector<std::string_view>;
  EXPECT_EQ(words(Capabilities()), List{});
  // The bits are given out of order on purpose; the result follows the table.
  EXPECT_EQ(words(Capabilities(0x20000 | 0x80000 | 0x4 | 0x1)),
            (List{"mascotInteraction", "presentationV1", "heldRotationV1"}));
  EXPECT_EQ(words(Capabilities(0x1000 | 0x800)), (List{"quietAckV1", "deviceInternalsV1"}));
  // All 32 bits are set, yet the 14 unknown ones add no word.
  const auto everything = words(Capabilities(0xFFFFFFFF));
  ASSERT_EQ(everything.size(), 18u);
  EXPECT_EQ(everything.front(), "mascotInteraction");
  EXPECT_EQ(everything.back(), "heldRotationV1");
}

}  // namespace
