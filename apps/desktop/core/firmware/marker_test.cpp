#include "firmware/marker.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using firmware_marker::parse_image_identity;

TEST(FirmwareMarker, TripleFormIsThreeDecimal32BitParts) {
  for (const char* text : {"0.1.4", "00.01.004", "4294967295.4294967295.4294967295", "10.0.0"}) {
    EXPECT_TRUE(firmware_marker::is_triple(text)) << text;
  }
  for (const char* text : {"0.1", "0.1.4.5", "0..4", "v0.1.4", "0.1.4 ", " 0.1.4", "0.1.4.",
                           ".0.1", "0.1.4294967296", "0.+1.4", "0.-1.4", "", "..", "0.1.a"}) {
    EXPECT_FALSE(firmware_marker::is_triple(text)) << text;
  }
}

TEST(FirmwareMarker, IdentityHasProductBoardVersionAndProtocolInOrder) {
  const auto shipped = parse_image_identity("p=1;b=1;v=0.1.4;m=0.1");
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->product, 1);
  EXPECT_EQ(shipped->board, 1);
  EXPECT_EQ(shipped->version, "0.1.4");
  EXPECT_EQ(shipped->min_protocol, (morvel_model::version::ProtocolVersion{0, 1}));

  // Leading zeros and the full ranges are accepted, and so is 0, which simply
  // matches no catalog entry. The version is kept as written.
  const auto wide = parse_image_identity("p=065535;b=0;v=007.0.4294967295;m=65535.00");
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->product, 65535);
  EXPECT_EQ(wide->board, 0);
  EXPECT_EQ(wide->version, "007.0.4294967295");
  EXPECT_EQ(wide->min_protocol, (morvel_model::version::ProtocolVersion{65535, 0}));

  for (const char* text : {
           "p=1;b=1;v=0.1.4",            // three fields
           "p=1;b=1;v=0.1.4;m=0.1;x=1",  // a fifth field
           "p=1;b=1;v=0.1.4;m=0.1;",     // an empty fifth field
           "b=1;p=1;v=0.1.4;m=0.1",      // out of order
           "p=1;b=1;m=0.1;v=0.1.4",
           "P=1;b=1;v=0.1.4;m=0.1",
           "p=65536;b=1;v=0.1.4;m=0.1",  // over 16 bits
           "p=1;b=1;v=0.1.4;m=0.65536",
           "p=+1;b=1;v=0.1.4;m=0.1",     // no sign
           "p= 1;b=1;v=0.1.4;m=0.1",     // no blank
           "p=;b=1;v=0.1.4;m=0.1",
           "p=1;b=1;v=0.1;m=0.1",        // version not a triple
           "p=1;b=1;v=0.1.4;m=1",        // protocol without a dot
           "p=1;b=1;v=0.1.4;m=0.",
           "p=1;b=1;v=0.1.4;m=.1",
           "p=1;b=1;v=0.1.4;m=0.1.2",
           "",
       }) {
    EXPECT_FALSE(parse_image_identity(text)) << text;
  }
}

bool always(std::string_view) { return true; }

TEST(FirmwareMarker, SearchPassesOverOccurrencesWithoutAValidRecord) {
  const auto bytes = [](std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
  };
  using firmware_marker::find_record;
  constexpr std::string_view PREFIX = "AB:";

  // No NUL within the window: the text may be at most window - 1 bytes.
  const auto fits = bytes(std::string("AB:") + "1234567" + '\0');
  const auto too_long = bytes(std::string("AB:") + "12345678" + '\0');
  ASSERT_TRUE(find_record(fits, 0, PREFIX, 8, always));
  EXPECT_EQ(find_record(fits, 0, PREFIX, 8, always)->text, "1234567");
  EXPECT_FALSE(find_record(too_long, 0, PREFIX, 8, always));
  // A prefix that ends the image, or a window cut short by the image's end.
  EXPECT_FALSE(find_record(bytes("xxAB:"), 0, PREFIX, 8, always));
  EXPECT_FALSE(find_record(bytes("xxAB:12"), 0, PREFIX, 8, always));

  // A failing occurrence is skipped and the next one is taken; the search
  // starts where it is told to.
  const auto three = bytes(std::string("AB:x") + '\0' + "AB:7" + '\0' + "AB:8" + '\0');
  const auto digit = [](std::string_view text) { return text.size() == 1 && text[0] <= '9'; };
  const auto first = find_record(three, 0, PREFIX, 8, digit);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->offset, 5u);
  EXPECT_EQ(first->text, "7");
  const auto next = find_record(three, first->offset + PREFIX.size(), PREFIX, 8, digit);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->offset, 10u);
  EXPECT_FALSE(find_record(three, next->offset + PREFIX.size(), PREFIX, 8, digit));
}

}  // namespace
