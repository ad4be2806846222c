/*
 * Pins the trimming, both refusal texts and the exact size limit of validate_target.
 */
#include "platform/launch_target.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using platform::launch::validate_target;

TEST(LaunchTarget, TrimmedOrRefused) {
  EXPECT_EQ(validate_target("  Safari \n"), "Safari");
  EXPECT_EQ(validate_target("/Applications/Visual Studio Code.app"), "/Applications/Visual Studio Code.app");
  EXPECT_EQ(validate_target(" \u00A0 "), std::unexpected("no application given"));
  // The explicit length 7 carries the NUL and the letters after it; a plain literal would stop at
  // "Sa" and be accepted.
  EXPECT_EQ(validate_target(std::string("Sa\0fari", 7)), std::unexpected("not a valid application"));
  EXPECT_EQ(validate_target(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(validate_target(std::string(1025, 'a')), std::unexpected("not a valid application"));
}

}  // namespace
