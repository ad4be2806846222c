/*
 * Checks the version code from the outside: text that must survive reading and writing unchanged,
 * text that must be refused, and the order and equality of the versions read. The cases sit in
 * tables, and each check prints its own input on failure where the loop would otherwise hide which
 * one it was.
 */
#include "updater/semver.hpp"

#include <gtest/gtest.h>

namespace {

using updater::semver::parse;
using updater::semver::Version;

TEST(Semver, ReadsTheFivePartsAndWritesThemBack) {
  struct Case {
    const char* text;
    Version version;
  };
  const Case cases[] = {
      {"0.3.1", {0, 3, 1, {}, {}}},
      {"10.20.30", {10, 20, 30, {}, {}}},
      {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
      {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
      {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
      {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
      {"1.0.0+001", {1, 0, 0, {}, {"001"}}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
      {"18446744073709551615.0.0", {18446744073709551615u, 0, 0, {}, {}}},
  };
  for (const auto& c : cases) {
    // The assertion comes before the dereference, so a refused text ends the test with its name
    // instead of reading an empty optional.
    auto version = parse(c.text);
    ASSERT_TRUE(version) << c.text;
    EXPECT_EQ(*version, c.version) << c.text;
    EXPECT_EQ(updater::semver::text(*version), c.text);
  }
}

TEST(Semver, RefusesWhatIsNotStrictlyAVersion) {
  const char* refused[] = {
      "",          "1",           "1.2",          "1.2.3.4",       "v1.2.3",       " 1.2.3",
      "1.2.3 ",    "01.2.3",      "1.02.3",       "1.2.03",        "1.2.3-",       "1.2.3+",
      "1.2.3-a..b", "1.2.3-01",   "1.2.3-a_b",    "1.2.3+a+b",     "1.2.3+a..b",   "-1.2.3",
      "1.2.-3",    "1.2.3-é",     "18446744073709551616.0.0",     "1..3",         "a.b.c",
  };
  for (const char* text : refused) EXPECT_FALSE(parse(text)) << '"' << text << '"';
}

TEST(Semver, OrdersByNumbersThenPreReleaseThenBuild) {
  // Each one is newer than the one before it.
  const char* ascending[] = {
      "0.3.1-beta.1",
      "0.3.1",
      "0.3.1+build",
      "0.3.2-alpha",
      "0.3.2-alpha.1",
      "0.3.2-alpha.beta",
      "0.3.2-beta",
      "0.3.2-beta.2",
      "0.3.2-beta.11",
      "0.3.2-rc.1",
      "0.3.2",
      "0.3.2+1",
      "0.3.2+01",
      "0.3.2+2",
      "0.3.2+10",
      "0.3.2+10.a",
      "0.3.2+a",
      "0.3.10",
      "0.4.0",
      "1.0.0",
      "2.0.0",
  };
  // Only neighbours are compared, so a new entry must go at its exact place in the table. Both
  // directions are checked, and inequality apart from them, because it comes from the defaulted
  // equality and not from the ordering.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto older = parse(ascending[i]);
    auto newer = parse(ascending[i + 1]);
    ASSERT_TRUE(older && newer) << ascending[i] << " / " << ascending[i + 1];
    EXPECT_LT(*older, *newer) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(*newer, *older) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_NE(*older, *newer);
  }
}

TEST(Semver, EqualOnlyWhenEveryPartIsEqualBuildIncluded) {
  EXPECT_EQ(*parse("1.2.3-rc.1+b.7"), *parse("1.2.3-rc.1+b.7"));
  // Equality and ordering are separate code, so the same pair goes through both.
  EXPECT_EQ(*parse("1.2.3-rc.1+b.7") <=> *parse("1.2.3-rc.1+b.7"), std::strong_ordering::equal);
  EXPECT_NE(*parse("1.2.3+a"), *parse("1.2.3+b"));
  EXPECT_NE(*parse("1.2.3+a"), *parse("1.2.3"));
  // Both identifiers have the value 1, but they are different text, and that is enough to make two
  // versions.
  EXPECT_NE(*parse("1.2.3+1"), *parse("1.2.3+01"));
}

}  // namespace
