/*
 * Checks how UTF-8 text is fitted into the fixed 32-byte Latin-1 form, read back as UTF-8 and
 * compared. Two tables feed from_text with well-formed and ill-formed input; the remaining tests
 * set the length or a spare byte by hand to reach values that from_text does not produce. The
 * tests share no state.
 */
#include "morvel-model/desk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using morvel_model::desk::MediaText;
using Bytes = std::vector<std::uint8_t>;

// Copies by the span's own size, so a zero byte inside the text would show up in a comparison
// instead of ending it.
std::string text_of(const MediaText& text) {
  auto bytes = text.as_latin1();
  return std::string(bytes.begin(), bytes.end());
}

TEST(MediaText, FromTextFitsTextsToTheScreen) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;  // Latin-1 bytes
  };
  const std::string letters32(32, 'a');
  const std::string letters31(31, 'a');
  // Literals such as "\x80" "b" are split because b is a hex digit and would otherwise join the
  // escape. The length cases sit around the limit: 30 letters, a space and a letter fill exactly
  // 32 bytes, while with 31 letters the space and letter no longer fit, so '~' takes byte 31 and
  // the space is never written.
  const Case cases[] = {
      {"trims and folds spaces", "  Hello   World  ", "Hello World"},
      {"white space only", " \t\r\n ", ""},
      {"empty", "", ""},
      {"tab and line break between words", "one\ttwo\nthree", "one two three"},
      {"bell dropped without a space", "a\ab", "ab"},
      {"control between spaces keeps one space", "a \x01 b", "a b"},
      {"Latin-1 kept as one byte", "Caf\xC3\xA9", "Caf\xE9"},
      {"outside Latin-1 becomes ?", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "???"},
      {"four-byte character is one ?", "x\xF0\x9F\x8E\xB5y", "x?y"},
      {"no-break space and NEL are white space", "a\xC2\xA0\xC2\x85" "b", "a b"},
      {"U+0080 is dropped", "a\xC2\x80" "b", "ab"},
      {"U+007F is dropped", "a\x7F" "b", "ab"},
      {"ideographic and thin spaces are white space", "\xE3\x80\x80" "a\xE2\x80\x89" "b\xE2\x80\xAF", "a b"},
      {"zero-width space is not white space", "a\xE2\x80\x8B" "b", "a?b"},
      {"32 letters kept whole", letters32, letters32},
      {"33 letters cut", letters32 + "b", letters31 + "~"},
      {"31 letters, space, letter cut", letters31 + " b", letters31 + "~"},
      {"30 letters, space, letter fit", std::string(30, 'a') + " b", std::string(30, 'a') + " b"},
      {"32 letters and trailing blanks kept whole", letters32 + "  \t", letters32},
      {"non-Latin-1 counts one byte toward the limit", std::string(31, 'a') + "\xE2\x82\xAC", letters31 + "?"},
  };
  for (const auto& c : cases) {
    const MediaText text = MediaText::from_text(c.in);
    EXPECT_EQ(text_of(text), c.out) << c.what;
    EXPECT_EQ(text.length, c.out.size()) << c.what;
    // Equality compares the unused bytes too, so from_text has to leave them zero.
    for (std::size_t i = text.length; i < MediaText::CAPACITY; ++i) EXPECT_EQ(text.bytes[i], 0) << c.what;
  }
}

TEST(MediaText, EachIllFormedUtf8SequenceIsOneQuestionMark) {
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // A sequence ends at the first byte that cannot continue it, and that byte is then read afresh.
  // E2 82 before b is one '?', but in E0 80 AF the 80 is already refused after E0, so each of the
  // three bytes gives its own. The NUL case passes its length, since a plain literal would stop at
  // the zero.
  const Case cases[] = {
      {"stray continuation byte", "a\x80" "b", "a?b"},
      {"two stray continuation bytes", "a\x80\xBF" "b", "a??b"},
      {"lead byte then ASCII", "a\xC3" "b", "a?b"},
      {"cut three-byte sequence", "a\xE2\x82" "b", "a?b"},
      {"cut four-byte sequence at the end", "ab\xF0\x9F\x8E", "ab?"},
      {"lone lead byte at the end", "ab\xE2", "ab?"},
      {"overlong two-byte form", "\xC0\xAF", "??"},
      {"overlong three-byte form", "\xE0\x80\xAF", "???"},
      {"surrogate", "\xED\xA0\x80", "???"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"F5 lead", "\xF5" "a", "?a"},
      {"ill-formed byte before white space", "\xFF \xFF", "? ?"},
      {"encoded NUL is a control character", std::string("a\0b", 3), "ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(MediaText::from_text(c.in)), c.out) << c.what;
}

TEST(MediaText, ReadsBackAsUtf8) {
  // U+00FF is the last Latin-1 character: one byte when stored, C3 BF when read back.
  EXPECT_EQ(MediaText::from_text("Déjà vu ÿ").text(), "Déjà vu ÿ");
  // The snowman lies outside Latin-1, so the round trip loses it.
  EXPECT_EQ(MediaText::from_text("naïve ☃").text(), "naïve ?");
  EXPECT_EQ(MediaText{}.text(), "");
}

TEST(MediaText, NeverReadsPastTheGivenBytes) {
  // The view ends inside a multi-byte sequence whose rest follows in memory.
  const std::string backing = "ab\xC3\xA9";
  // The view stops after C3; reading on to A9 would yield an accented letter instead of '?'.
  EXPECT_EQ(text_of(MediaText::from_text(std::string_view(backing).substr(0, 3))), "ab?");
}

TEST(MediaText, AsLatin1StopsAtThirtyTwoBytesWhateverTheLengthSays) {
  MediaText text = MediaText::from_text("abc");
  EXPECT_EQ(text.as_latin1().size(), 3u);
  // A decoded value can carry such a length, so the span must be clamped to the array.
  text.length = 40;
  EXPECT_EQ(text.as_latin1().size(), 32u);
}

TEST(MediaText, EqualityLooksAtLengthAndAllThirtyTwoBytes) {
  EXPECT_EQ(MediaText::from_text("Song"), MediaText::from_text("  Song "));
  EXPECT_NE(MediaText::from_text("Song"), MediaText::from_text("Son"));

  MediaText dirty = MediaText::from_text("Song");
  // Byte 20 lies beyond the four letters, so the visible text stays the same while equality fails.
  dirty.bytes[20] = 'x';
  EXPECT_NE(dirty, MediaText::from_text("Song"));
  EXPECT_EQ(dirty.as_latin1().size(), 4u);

  const std::vector<MediaText> list = {MediaText::from_text("a"), MediaText::from_text("b")};
  EXPECT_EQ(list, (std::vector<MediaText>{MediaText::from_text("a"), MediaText::from_text("b")}));
  EXPECT_NE(list, (std::vector<MediaText>{MediaText::from_text("a"), dirty}));
}

}  // namespace
