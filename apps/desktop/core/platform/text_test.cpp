#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(TrimWhiteSpace, TrimsUnicodeBlanksAndKeepsEverythingElse) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"  a b  ", "a b"},
      {"\xc2\xa0x\xe3\x80\x80", "x"},            // no-break space, ideographic space
      {"\xe2\x80\x83x\xe2\x80\xa8", "x"},        // em space, line separator
      {"\xc3\xa4 ", "\xc3\xa4"},                 // a letter beyond ASCII stays
      {"x\xa0", "x\xa0"},                        // a stray continuation byte is not white space
      {" \xc2", "\xc2"},                         // nor is a cut sequence
      {"\xe2\x80\x8bx", "\xe2\x80\x8bx"},        // zero-width space is not White_Space
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::text::trim_white_space(c.in), c.out) << c.in;
  }
}

TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(platform::text::ascii_lower("Com.Apple.LoginWindow \xc3\x84"), "com.apple.loginwindow \xc3\x84");
}

}  // namespace
