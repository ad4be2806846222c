/*
 * Checks how a listing of running applications is ordered, how an icon request's id is normalised,
 * and how the icon cache answers. The cache tests use a clock moved by hand and a maker that logs
 * every id it is asked for, so a stored answer can be told from a fresh one. The last test goes
 * through the process-wide entry point on a simulated Mac and decodes the returned URL back to a
 * picture size.
 */
#include "platform/apps.hpp"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/hostsim/testing.hpp"
#include "support/guarded_text.hpp"

namespace {

using platform::apps::IconCache;
using platform::apps::RunningApp;
using platform::apps::icon_request_id;
using platform::apps::sorted_by_name;
using platform::hostsim::sim;

TEST(RunningAppsOrder, ByNameWithoutRegardToCaseStableAndWithoutRepeats) {
  const std::vector<RunningApp> listing = {
      {"com.b", "zebra"},          {"com.a", "Apple"},         {"com.dup", "Mail"},   {"com.dup", "Mail"},
      {"com.c", "apple"},          {"com.d", "\u00C4rger"},    {"com.e", "\u00E4rger"}, {"com.f", "\u0130nfo"},
      {"com.g", "i\u0307nfo"},     {"com.h", "Bee"},
  };
  // Equal names keep their listing order ("Apple" before "apple"); the lowered
  // "İnfo" is "i̇nfo", the same as the entry after it.
  const std::vector<RunningApp> expected = {
      {"com.a", "Apple"}, {"com.c", "apple"}, {"com.h", "Bee"},  {"com.f", "\u0130nfo"}, {"com.g", "i\u0307nfo"},
      {"com.dup", "Mail"}, {"com.b", "zebra"}, {"com.d", "\u00C4rger"}, {"com.e", "\u00E4rger"},
  };
  // Order follows the lowered text, not a dictionary: "ä" (U+00E4) lies above "z", so both Ärger
  // entries come after zebra. They stay two entries because their ids differ, while the identical
  // com.dup pair collapses to one.
  EXPECT_EQ(sorted_by_name(listing), expected);
}

TEST(RunningAppsOrder, OnlyNeighboursAreDroppedAsRepeats) {
  // Instances under different names that sorting keeps apart all stay.
  const std::vector<RunningApp> listing = {{"com.x", "Beta"}, {"com.y", "Alpha"}, {"com.x", "Zeta"}, {"com.y", "Gamma"}};
  EXPECT_EQ(sorted_by_name(listing), (std::vector<RunningApp>{
                                         {"com.y", "Alpha"}, {"com.x", "Beta"}, {"com.y", "Gamma"}, {"com.x", "Zeta"}}));
  EXPECT_TRUE(sorted_by_name({}).empty());
}

TEST(IconRequestId, TrimmedLoweredAndRefusedWhenUnusable) {
  struct Case {
    std::string in;
    std::optional<std::string> id;
  };
  // Lower-casing can shrink a text to a third of its bytes (the Kelvin sign,
  // three bytes, becomes "k"): 384 bytes may still make an id of 128.
  std::string kelvins;
  for (int i = 0; i < 128; ++i) kelvins += "\u212A";
  // The 128-byte limit applies after trimming and lowering. Slashes, backslashes and control
  // characters inside the text (tab, NUL, U+007F, U+0085) refuse it, while a no-break space is
  // trimmed at the ends but kept inside. The NUL case passes its length, as the literal would
  // otherwise end at "com".
  const Case cases[] = {
      {"  Com.Apple.Finder \t", "com.apple.finder"},
      {kelvins, std::string(128, 'k')},
      {"\u3000com.x\u00A0", "com.x"},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {std::string(128, 'a'), std::string(128, 'a')},
      {std::string(129, 'a'), std::nullopt},
      {"com/x", std::nullopt},
      {"com\\x", std::nullopt},
      {"com\tx", std::nullopt},
      {std::string("com\0x", 5), std::nullopt},
      {"com\x7Fx", std::nullopt},
      {"com\u0085x", std::nullopt},
      {"com\u00A0x", "com\u00A0x"},
      {"caf\u00C9", "caf\u00E9"},
  };
  for (const auto& c : cases) EXPECT_EQ(icon_request_id(c.in), c.id) << c.in;
  // A huge one is refused by its size, before it is lowered: only its first
  // and last page can be read.
  const morvel::test_support::GuardedText huge(2048, 'A');
  EXPECT_EQ(icon_request_id(huge.text()), std::nullopt);
}

class IconCacheTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the clock, log and flag must stay above the cache,
  // which is handed the clock and a maker that uses the other two.
  base::clock::ManualSteadyClock clock_;
  std::vector<std::string> made_;
  // Read at each call of the maker, so a test can make an icon appear or vanish midway.
  bool has_icon_ = true;
  IconCache cache_{clock_, [this](const std::string& id) -> std::optional<std::vector<std::uint8_t>> {
                     made_.push_back(id);
                     if (!has_icon_) return std::nullopt;
                     // Three bytes encode without padding: 50 4E 47 becomes "UE5H". They need not
                     // be a real picture, since the cache only encodes them.
                     return std::vector<std::uint8_t>{'P', 'N', 'G'};
                   }};
};

TEST_F(IconCacheTest, AFoundIconIsMadeOnceAndAnsweredAsADataUrl) {
  EXPECT_EQ(cache_.data_url(" Com.Apple.Finder "), "data:image/png;base64,UE5H");
  EXPECT_EQ(cache_.data_url("com.apple.finder"), "data:image/png;base64,UE5H");
  // Far beyond the 30 seconds an absence lasts: a found icon does not expire with it.
  clock_.advance(std::chrono::hours(24));
  EXPECT_EQ(cache_.data_url("COM.APPLE.FINDER"), "data:image/png;base64,UE5H");
  // One entry for three spellings shows that the maker receives the normalised id, which is also
  // the key.
  EXPECT_EQ(made_, std::vector<std::string>{"com.apple.finder"});
}

TEST_F(IconCacheTest, AnAbsenceIsRememberedFor30Seconds) {
  has_icon_ = false;
  EXPECT_EQ(cache_.data_url("com.none"), std::nullopt);
  // One millisecond short of the limit the absence still holds; the single millisecond added below
  // reaches exactly 30,000 and already counts as expired.
  clock_.advance(std::chrono::milliseconds(29'999));
  EXPECT_EQ(cache_.data_url("com.none"), std::nullopt);
  EXPECT_EQ(made_.size(), 1u);
  has_icon_ = true;
  clock_.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(cache_.data_url("com.none"), "data:image/png;base64,UE5H");
  EXPECT_EQ(made_.size(), 2u);
}

TEST_F(IconCacheTest, UnusableIdsAreNeitherMadeNorStored) {
  EXPECT_EQ(cache_.data_url(std::string(129, 'a')), std::nullopt);
  EXPECT_EQ(cache_.data_url("a/b"), std::nullopt);
  EXPECT_EQ(cache_.data_url("  "), std::nullopt);
  EXPECT_TRUE(made_.empty());
  // A refused id takes no slot, so bad requests cannot push the cache towards its limit.
  EXPECT_EQ(cache_.size(), 0u);
}

TEST_F(IconCacheTest, The257thDistinctIdEmptiesTheCacheBeforeItIsStored) {
  for (int i = 0; i < 256; ++i) (void)cache_.data_url("com.app" + std::to_string(i));
  EXPECT_EQ(cache_.size(), 256u);
  // A hit in a full cache evicts nothing and makes nothing, so the count stays at 256.
  EXPECT_EQ(cache_.data_url("com.app0"), "data:image/png;base64,UE5H");
  EXPECT_EQ(made_.size(), 256u);
  (void)cache_.data_url("com.app256");
  EXPECT_EQ(cache_.size(), 1u);
  (void)cache_.data_url("com.app0");
  // com.app0 was lost when the cache was emptied and is made again: 256 first makes, one for
  // com.app256 and one for this repeat.
  EXPECT_EQ(made_.size(), 258u);
  EXPECT_EQ(cache_.size(), 2u);
}

// Width and height of a PNG data URL's picture.
std::optional<std::pair<std::uint32_t, std::uint32_t>> picture_size(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint32_t bits = 0;
  int count = 0;
  // Each character adds six bits, and a byte is taken whenever eight or more are waiting. For
  // "UE", 20 and 4 give 1284 in twelve bits; shifted right by four that is 80, "P", with four bits
  // left for the next byte.
  for (char c : url.substr(prefix.size())) {
    // Padding ends the data; the fewer than eight bits still waiting are filler and are dropped.
    if (c == '=') break;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    bits = (bits << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    if ((count += 6) >= 8) {
      count -= 8;
      bytes.push_back(static_cast<std::uint8_t>(bits >> count));
    }
  }
  // libpng's simplified reader needs a zeroed structure with its version set before the first
  // call. Beginning the read parses the header and fills in width and height; no pixels are
  // decoded.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) return std::nullopt;
  // Releases only the reader's internal state; width and height stay readable afterwards.
  png_image_free(&image);
  return std::make_pair(image.width, image.height);
}

using ProcessIcons = platform::hostsim::SimulatedMacTest;

TEST_F(ProcessIcons, AnInstalledApplicationsIconIsAPngOfTheChosenWidth) {
  // The picture comes in four widths, and 80, neither the largest nor the smallest, is the one
  // expected back.
  sim().set_installed({{"com.example.editor", "/Applications/Editor.app", {512, 128, 32, 80}}});
  const auto url = platform::apps::icon_data_url("  COM.Example.Editor ");
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(picture_size(*url), std::make_pair(80u, 80u));
  // Answered from the process-wide cache even once the application is gone.
  sim().set_installed({});
  // This cache outlives the fixture, so a later test in the same process that reuses this id could
  // get this picture.
  EXPECT_EQ(platform::apps::icon_data_url("com.example.editor"), url);
  EXPECT_EQ(platform::apps::icon_data_url("com.example.never-installed"), std::nullopt);
}

}  // namespace
