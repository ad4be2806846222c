/*
 * Checks the classification of the front application row by row, then the test for this program's
 * own identity.
 */
#include "platform/foreground.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::Foreground;
using platform::foreground::classify_mac;
using platform::foreground::is_own_app;

TEST(ClassifyMac, LockedProtectedUnknownAndApplications) {
  struct Case {
    const char* what;
    std::optional<std::string> id;
    std::optional<std::string> name;
    bool locked;
    Foreground expected;
  };
  // Rows pair a deciding input with ones that would lead elsewhere, such as a lock over an
  // ordinary application. In the last, "İ" lowers to "i" plus a combining dot (U+0307), which
  // mapping ASCII letters alone would miss.
  const Case cases[] = {
      {"locked, whatever is in front", "com.apple.Safari", "Safari", true, Foreground::protected_state()},
      {"locked with nothing in front", std::nullopt, std::nullopt, true, Foreground::protected_state()},
      {"no identifier", std::nullopt, "Helper", false, Foreground::unknown()},
      {"empty identifier", "", "Helper", false, Foreground::unknown()},
      {"security agent", "com.apple.SecurityAgent", "SecurityAgent", false, Foreground::protected_state()},
      {"login window in capitals", "COM.APPLE.LOGINWINDOW", std::nullopt, false, Foreground::protected_state()},
      {"application", "com.apple.Safari", "Safari", false, Foreground::app("com.apple.safari", "Safari")},
      {"no name: the identifier as reported", "com.Example.Tool", std::nullopt, false,
       Foreground::app("com.example.tool", "com.Example.Tool")},
      {"empty name", "com.Example.Tool", "", false, Foreground::app("com.example.tool", "com.Example.Tool")},
      {"identifier lowered in full", "com.\u0130nc.App", "App", false, Foreground::app("com.i\u0307nc.app", "App")},
  };
  // The views passed in point into the row's strings, which outlive the call; an absent id or name
  // stays absent.
  for (const auto& c : cases) EXPECT_EQ(classify_mac(c.id, c.name, c.locked), c.expected) << c.what;
}

TEST(OwnApp, TheBundleIdentifierAndTheExecutablesName) {
  EXPECT_TRUE(is_own_app("id.harvelt.morvel"));
  // The match is on the whole identifier, so one that merely begins with it is another
  // application.
  EXPECT_FALSE(is_own_app("id.harvelt.morvel.helper"));
  EXPECT_FALSE(is_own_app("com.apple.finder"));
  const auto& exe = platform::foreground::own_executable_name();
  ASSERT_TRUE(exe.has_value());
  // Ties the test to the name of its own binary: renaming the test executable means changing this
  // text too.
  EXPECT_EQ(*exe, "morvel_core_tests");
  EXPECT_TRUE(is_own_app(*exe));
}

}  // namespace
