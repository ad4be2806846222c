#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(Unicode, NextReadsCharactersAndSkipsIllFormedPiecesWhole) {
  struct Case {
    std::string text;
    std::vector<std::optional<char32_t>> read;
  };
  const Case cases[] = {
      {"a\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80", {U'a', U'\u00e4', U'\u20ac', U'\U0001F600'}},
      {"\xe2\x82", {std::nullopt}},                    // a cut sequence is one piece
      {"\xe2\x82x", {std::nullopt, U'x'}},             // ... and the next character survives
      {"\xc0\xaf", {std::nullopt, std::nullopt}},      // overlong "/" : two pieces
      {"\xed\xa0\x80", {std::nullopt, std::nullopt, std::nullopt}},  // a surrogate
      {"\xf4\x90\x80\x80", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},  // past U+10FFFF
      {"\x80y", {std::nullopt, U'y'}},
      {"\0"s, {U'\0'}},
  };
  for (const auto& c : cases) {
    std::vector<std::optional<char32_t>> read;
    for (std::size_t at = 0; at < c.text.size();) read.push_back(base::unicode::next(c.text, at));
    EXPECT_EQ(read, c.read) << testing::PrintToString(c.text);
  }
}

TEST(Unicode, ValidityAndReplacement) {
  EXPECT_TRUE(base::unicode::is_valid(""));
  EXPECT_TRUE(base::unicode::is_valid("Caf\xc3\xa9 \xf0\x9f\x8e\xb5"));
  EXPECT_FALSE(base::unicode::is_valid("Caf\xc3"));
  EXPECT_FALSE(base::unicode::is_valid("\xed\xa0\x80"));
  EXPECT_EQ(base::unicode::to_valid("a\xe2\x82" "b\xff"), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  EXPECT_EQ(base::unicode::to_valid("\xc3\xa4"), "\xc3\xa4");
}

TEST(Unicode, TrimsWhiteSpaceAndKeepsEverythingElse) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\x85x\xc2\x85", "x"},                // next line (U+0085)
      {"\xc2\xa0x\xe3\x80\x80", "x"},            // no-break space, ideographic space
      {"\xe2\x80\x83x\xe2\x80\xa8", "x"},        // em space, line separator
      {"\xe1\x9a\x80x\xe2\x80\xaf", "x"},        // ogham space mark, narrow no-break space
      {"\xc3\xa4 ", "\xc3\xa4"},                 // a letter beyond ASCII stays
      {"x\xa0", "x\xa0"},                        // a stray continuation byte is not white space
      {" \xc2", "\xc2"},                         // nor is a cut sequence
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},        // zero-width space is not White_Space
      {"\xef\xbb\xbfx", "\xef\xbb\xbfx"},        // nor is the byte-order mark
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::unicode::trim_white_space(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
  EXPECT_TRUE(base::unicode::is_blank(""));
  EXPECT_TRUE(base::unicode::is_blank(" \xe3\x80\x80\t"));
  EXPECT_FALSE(base::unicode::is_blank(" \xe2\x80\x8b "));
}

TEST(Unicode, CutsOnlyBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xe2\x82\xac", 2, "a"},                 // inside the euro sign: back to its start
      {"a\xe2\x82\xac", 3, "a"},
      {"a\xe2\x82\xac" "b", 4, "a\xe2\x82\xac"},
      {"\xf0\x9f\x98\x80", 3, ""},
      {"a\x80\x80\x80\x80", 3, "a\x80\x80"},     // stray continuation bytes are cut anywhere
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::unicode::cut_at_boundary(c.text, c.limit), c.out) << testing::PrintToString(c.text) << " at " << c.limit;
  }
}

TEST(Unicode, TakesTheFirstCharactersCountingEachIllFormedPieceAsOne) {
  struct Case {
    std::string text;
    std::size_t count;
    std::string out;
  };
  const Case cases[] = {
      {"abc", 5, "abc"},
      {"abc", 0, ""},
      {"\xf0\x9f\x98\x80\xf0\x9f\x98\x80x", 2, "\xf0\x9f\x98\x80\xf0\x9f\x98\x80"},  // an emoji is one character
      {"a\xe2\x82\xac" "b", 2, "a\xe2\x82\xac"},
      {"\x80\x80z", 2, "\x80\x80"},                         // two stray bytes, two pieces
      {"\xe2\x82z", 1, "\xe2\x82"},                         // a cut-off sequence is one piece
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::unicode::first_characters(c.text, c.count), c.out)
        << testing::PrintToString(c.text) << " to " << c.count;
  }
}

}  // namespace
