#include "base/case_mapping.hpp"

#include <gtest/gtest.h>

namespace {

using base::unicode::characters;
using base::unicode::full_lower;

TEST(FullLower, MapsWithTheRootLocaleAndMayGrowTheText) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  } cases[] = {
      {"Com.Apple.Safari", "com.apple.safari"},
      // Capital I with dot above becomes i and a combining dot: two characters.
      {"\u0130stanbul", "i\u0307stanbul"},
      // The root locale knows no Turkish dotless rule.
      {"IRMAK", "irmak"},
      // Final sigma takes its final form.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},
      {"", ""},
      // An ill-formed byte becomes U+FFFD instead of passing through.
      {"A\xFF" "B", "a\uFFFD" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(full_lower(c.input), c.expected) << c.input;
}

TEST(Characters, CountsCodePointsAndEachBrokenSequenceOnce) {
  EXPECT_EQ(characters("a\u00E9\u2192\U0001F600"), U"a\u00E9\u2192\U0001F600");
  EXPECT_EQ(characters("a\xE2\x86" "b"), U"a\uFFFDb");
  EXPECT_EQ(characters(""), U"");
}

}  // namespace
