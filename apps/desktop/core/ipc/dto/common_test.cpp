#include "ipc/dto/common.hpp"

#include <gtest/gtest.h>

#include <array>

namespace {

TEST(DeviceText, EachLatin1ByteBecomesOneCharacter) {
  const std::array<std::uint8_t, 6> bytes{'C', 'a', 'f', 0xE9, 0x7F, 0xFF};
  // "Café", DEL, "ÿ": the bytes from 0x80 take two bytes of UTF-8 each.
  EXPECT_EQ(ipc::dto::text(bytes), "Caf\xC3\xA9\x7F\xC3\xBF");
  const std::array<std::uint8_t, 2> edges{0x80, 0xA0};
  EXPECT_EQ(ipc::dto::text(edges), "\xC2\x80\xC2\xA0");
  EXPECT_EQ(ipc::dto::text({}), "");
  // The page receives valid UTF-8 that reads back as the same characters.
  EXPECT_EQ(nlohmann::ordered_json(ipc::dto::text(bytes)).dump(), "\"Caf\xC3\xA9\x7F\xC3\xBF\"");
}

TEST(CapabilityNames, KnownFlagsInBitOrderAndUnknownBitsLeftOut) {
  EXPECT_TRUE(ipc::dto::capability_names(0).empty());
  EXPECT_EQ(ipc::dto::capability_names(0x20000 | 0x1 | 0x40000 | 0x80000000u),
            (std::vector<std::string>{"mascotInteraction", "heldRotationV1"}));
  auto all = ipc::dto::capability_names(0xFFFFFFFFu);
  ASSERT_EQ(all.size(), 18u);
  EXPECT_EQ(all.front(), "mascotInteraction");
  EXPECT_EQ(all[11], "quietAckV1");
  EXPECT_EQ(all.back(), "heldRotationV1");
}

}  // namespace
