/*
 * Runs the text rules on tables of input and expected outcome, compared as plain strings so that
 * accepted texts and refusals share a table. Inputs sit at and just past the length limits, and
 * some break two rules at once to pin which message wins. A further test uses texts that cannot be
 * read through, to prove that size is judged before content. The list test covers what app_list
 * adds to app_id: count, order and no repeats.
 */
#include "config/text_rules.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/guarded_text.hpp"

namespace {

using namespace config::resolve;

// The accepted text, or "error: " and the message.
template <class Result>
std::string outcome(const Result& result) {
  if (!result) return "error: " + std::string(result.error());
  return *result;
}

struct Case {
  std::string input;
  std::string expected;
};

// The count is in pieces, not bytes: 33 arrows are 33 characters but 99 bytes, which lets a table
// tell a character limit from a byte limit.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A text of 33 x's is only 33 bytes, while 32 characters can take up to 128, so it passes the
// early size check and is refused by the count after decoding.
TEST(Label, RulesInCheckOrder) {
  const Case cases[] = {
      {"Play", "Play"},
      {"  Work \t", "Work"},
      {"Play   Pause", "Play Pause"},
      // A run of no-break spaces folds like blanks.
      {"a\u00A0\u00A0b", "a b"},
      {"Caf\u00E9", "Caf\u00E9"},
      {repeat("x", 32), repeat("x", 32)},
      {" " + repeat("x", 32) + " ", repeat("x", 32)},
      // The limit counts what is left after trimming, of any text no larger
      // than a settings file; a larger one is too long as it stands.
      {repeat(" ", 100'000) + "Play" + repeat(" ", 100'000), "Play"},
      {repeat(" ", MAX_TEXT_BYTES - 4) + "Play", "Play"},
      {repeat(" ", MAX_TEXT_BYTES - 3) + "Play", "error: a label is at most 32 characters"},
      {"", "error: a label cannot be empty"},
      {" \u00A0\u3000", "error: a label cannot be empty"},
      {repeat("x", 33), "error: a label is at most 32 characters"},
      // Length comes before the character check.
      {repeat("\u2192", 33), "error: a label is at most 32 characters"},
      // 128 bytes, 32 characters: not too long.
      {repeat("\U0001F600", 32), "error: a label can only use Latin-1 characters"},
      {"a\u2192b", "error: a label can only use Latin-1 characters"},
      {"a\tb", "error: a label can only use Latin-1 characters"},
      {"a\u0085b", "error: a label can only use Latin-1 characters"},
      {"a\xFF", "error: a label can only use Latin-1 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(label(c.input)), c.expected) << c.input;
}

// The 65 dotted capitals are 130 bytes, too few to be refused by size; lower-casing makes 130
// characters, over 128, so the later count refuses them. One literal is split because b is a hex
// digit and would join the escape before it.
TEST(AppId, RulesInCheckOrder) {
  const Case cases[] = {
      {"  Com.Spotify.Client ", "com.spotify.client"},
      {"Adobe Premiere Pro.exe", "adobe premiere pro.exe"},
      {"\u0130DE", "i\u0307de"},
      {repeat("a", 128), repeat("a", 128)},
      {repeat("\U0001F600", 128), repeat("\U0001F600", 128)},
      {repeat(" ", 100'000) + "Com.X" + repeat(" ", 100'000), "com.x"},
      {repeat(" ", MAX_TEXT_BYTES - 5) + "Com.X", "com.x"},
      {repeat(" ", MAX_TEXT_BYTES - 4) + "Com.X", "error: an app is at most 128 characters"},
      {"", "error: an app cannot be empty"},
      {" \t ", "error: an app cannot be empty"},
      {repeat("a", 129), "error: an app is at most 128 characters"},
      // Counted after lower-casing: each capital I with dot becomes two.
      {repeat("\u0130", 65), "error: an app is at most 128 characters"},
      {"/Applications/Safari.app", "error: an app is a name, not a path"},
      {"c:\\tools\\x.exe", "error: an app is a name, not a path"},
      {"a\x01" "b", "error: an app is a name, not a path"},
      {"a\u0085b", "error: an app is a name, not a path"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(app_id(c.input)), c.expected) << c.input;
}

// This rule refuses nothing and returns a plain string, so outcome is not used. Three characters
// the device cannot show and 40 x's give 32 x's: dropped characters do not use up the limit.
TEST(DefaultAppLabel, FromTheId) {
  const Case cases[] = {
      {"notepad.exe", "notepad"},
      {"com.spotify.client", "com.spotify.client"},
      {".exe", "App volume"},
      {"\u65E5\u672C", "App volume"},
      {"a\u2192b", "ab"},
      {"caf\u00E9", "caf\u00E9"},
      {repeat("\u65E5", 3) + repeat("x", 40), repeat("x", 32)},
      // Not trimmed: only a label of nothing but white space is replaced.
      {"a .exe", "a "},
      {" \u00A0", "App volume"},
  };
  for (const auto& c : cases) EXPECT_EQ(default_app_label(c.input), c.expected) << c.input;
}

// Thirty-one x's and two tabs make 33 characters, yet pass because 31 are left after trimming.
// With a letter after the tab nothing is trimmed, and the length message comes before the one for
// control characters.
TEST(ProfileName, RulesInCheckOrder) {
  const Case cases[] = {
      {"  Work  ", "Work"},
      {"\u65E5\u672C\u8A9E", "\u65E5\u672C\u8A9E"},
      {repeat("\u65E5", 32), repeat("\u65E5", 32)},
      {repeat("\U0001F600", 32), repeat("\U0001F600", 32)},
      {repeat("\U0001F600", 33), "error: a profile name is at most 32 characters"},
      {repeat(" ", 100'000) + "Work" + repeat(" ", 100'000), "Work"},
      {repeat(" ", MAX_TEXT_BYTES - 4) + "Work", "Work"},
      {repeat(" ", MAX_TEXT_BYTES - 3) + "Work", "error: a profile name is at most 32 characters"},
      {"", "error: a profile name cannot be empty"},
      {" \n", "error: a profile name cannot be empty"},
      {repeat("x", 33), "error: a profile name is at most 32 characters"},
      {repeat("x", 31) + "\t\t", repeat("x", 31)},
      {"a\tb", "error: a profile name cannot hold control characters"},
      {"a\u009Fb", "error: a profile name cannot hold control characters"},
      {repeat("x", 32) + "\t" + "y", "error: a profile name is at most 32 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(profile_name(c.input)), c.expected) << c.input;
}

TEST(TextRules, AHugeTextIsRefusedLikeOneJustTooLongWithoutBeingReadThrough) {
  // Megabytes of which only the first and last page can be read: a rule that
  // decoded or lower-cased the text before checking its length, or trimmed
  // its white space first, would fault on the pages between.
  const morvel::test_support::GuardedText letters(2048, 'X');
  const morvel::test_support::GuardedText blanks(2048, ' ');
  struct Row {
    std::string rule;
    std::function<std::expected<std::string, Message>(std::string_view)> check;
    std::string just_too_long;
  };
  // Each sample is one character over its rule's limit and small enough to be decoded and counted,
  // so it yields the refusal of the late check.
  const Row rows[] = {
      {"label", &label, repeat("x", 33)},
      {"app id", &app_id, repeat("a", 129)},
      {"profile name", &profile_name, repeat("x", 33)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rule);
    const auto refusal = row.check(row.just_too_long);
    ASSERT_FALSE(refusal);
    EXPECT_EQ(outcome(row.check(letters.text())), outcome(refusal));
    // Blanks would trim to an empty text and get the message for empty ones, so the too-long
    // message shows that size was judged before trimming.
    EXPECT_EQ(outcome(row.check(blanks.text())), outcome(refusal));
  }
}

TEST(AppList, NormalisedInOrderOrTheFirstFault) {
  using List = std::vector<std::string>;
  const auto joined = [](const auto& result) -> std::string {
    if (!result) return "error: " + std::string(result.error());
    std::string out;
    for (const auto& app : *result) out += app + ";";
    return out;
  };
  EXPECT_EQ(joined(app_list(List{"B.App", " a.app "})), "b.app;a.app;");
  EXPECT_EQ(joined(app_list(List{})), "");
  EXPECT_EQ(joined(app_list(List{" Com.Foo ", "com.foo"})), "error: an app is listed twice");
  // The bad second entry is reported before the loop reaches the repeated third.
  EXPECT_EQ(joined(app_list(List{"ok", "/bad", "ok"})), "error: an app is a name, not a path");
  // Thirty-two entries pass the count check, so the refusal comes from the second x matching the
  // first.
  EXPECT_EQ(joined(app_list(List(32, "x"))), "error: an app is listed twice");
  // Counted before any entry is looked at.
  EXPECT_EQ(joined(app_list(List(33, "/bad"))), "error: a profile lists at most 32 apps");
}

}  // namespace
