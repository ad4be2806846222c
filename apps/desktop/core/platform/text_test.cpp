/*
 * Checks that ascii_lower changes ASCII letters and keeps other bytes.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AsciiLower, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(platform::text::ascii_lower("Com.Apple.LoginWindow \xc3\x84"), "com.apple.loginwindow \xc3\x84");
}

}  // namespace
