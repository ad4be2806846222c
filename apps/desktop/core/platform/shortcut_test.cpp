/*
 * Checks the text form of shortcuts in both directions: what a text parses to, which error a
 * refused text gives, and that a displayed shortcut parses back to itself. Two tests walk tables
 * in which each row holds an input and everything expected of it, so a new spelling or error needs
 * only a new row. The third builds its inputs from keys and modifier sets, covering combinations
 * that the tables leave out. The tests share no state and can run in any order.
 */
#include "platform/shortcut.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::shortcut::Shortcut;
using platform::shortcut::ShortcutError;
using platform::shortcut::ShortcutKey;
using Kind = ShortcutKey::Kind;
using ErrorKind = ShortcutError::Kind;

// One row of the accepted table. The flags are filled by position in the order ctrl, alt, shift,
// meta, so swapping two in a row still compiles and quietly changes what it expects.
struct Accepted {
  const char* text;
  ShortcutKey key;
  bool ctrl, alt, shift, meta;
  // Differs from `text` wherever an alias, letter case, spacing or modifier order is normalized:
  // "option+ESC" has to come out as "Alt+Escape".
  const char* display;
};

// The rows also pin the aliases: cmd, command, super, win and meta all set the meta flag, and opt
// and option set alt. Function key numbers go by value, not by digit count, so "F05" is 5 and
// "F0000000001" is 1.
TEST(ShortcutParse, AcceptedTextsGiveKeyFlagsAndCanonicalDisplay) {
  const Accepted cases[] = {
      {"cmd+shift+t", ShortcutKey::of_char('t'), false, false, true, true, "Shift+Meta+T"},
      {" Shift + Command + T ", ShortcutKey::of_char('t'), false, false, true, true, "Shift+Meta+T"},
      {"Ctrl+Alt+Delete", ShortcutKey::named(Kind::Delete), true, true, false, false, "Ctrl+Alt+Delete"},
      {"option+ESC", ShortcutKey::named(Kind::Escape), false, true, false, false, "Alt+Escape"},
      {"ctrl+return", ShortcutKey::named(Kind::Enter), true, false, false, false, "Ctrl+Enter"},
      {"F05", ShortcutKey::function(5), false, false, false, false, "F5"},
      {"f20", ShortcutKey::function(20), false, false, false, false, "F20"},
      {"F0000000001", ShortcutKey::function(1), false, false, false, false, "F1"},
      {"Ctrl+[", ShortcutKey::of_char('['), true, false, false, false, "Ctrl+["},
      {"meta+]", ShortcutKey::of_char(']'), false, false, false, true, "Meta+]"},
      {"`", ShortcutKey::of_char('`'), false, false, false, false, "`"},
      {"super+7", ShortcutKey::of_char('7'), false, false, false, true, "Meta+7"},
      // A lone "f" is the letter, not a function key.
      {"win+F", ShortcutKey::of_char('f'), false, false, false, true, "Meta+F"},
      // Modifiers may follow the key, in any order, written in any case.
      {"t+SHIFT+Control", ShortcutKey::of_char('t'), true, false, true, false, "Ctrl+Shift+T"},
      {"Meta+Shift+Alt+Ctrl+x", ShortcutKey::of_char('x'), true, true, true, true, "Ctrl+Alt+Shift+Meta+X"},
      {"OPT+Space", ShortcutKey::named(Kind::Space), false, true, false, false, "Alt+Space"},
      {"tab", ShortcutKey::named(Kind::Tab), false, false, false, false, "Tab"},
      {"backspace", ShortcutKey::named(Kind::Backspace), false, false, false, false, "Backspace"},
      {"del", ShortcutKey::named(Kind::Delete), false, false, false, false, "Delete"},
      {"Home", ShortcutKey::named(Kind::Home), false, false, false, false, "Home"},
      {"END", ShortcutKey::named(Kind::End), false, false, false, false, "End"},
      {"pageUP", ShortcutKey::named(Kind::PageUp), false, false, false, false, "PageUp"},
      {"PageDown", ShortcutKey::named(Kind::PageDown), false, false, false, false, "PageDown"},
      {"up", ShortcutKey::named(Kind::Up), false, false, false, false, "Up"},
      {"Down", ShortcutKey::named(Kind::Down), false, false, false, false, "Down"},
      {"left", ShortcutKey::named(Kind::Left), false, false, false, false, "Left"},
      {"right", ShortcutKey::named(Kind::Right), false, false, false, false, "Right"},
      {"escape", ShortcutKey::named(Kind::Escape), false, false, false, false, "Escape"},
      {"Enter", ShortcutKey::named(Kind::Enter), false, false, false, false, "Enter"},
      // White space beyond ASCII (no-break space, ideographic space) is trimmed too.
      {"\u00a0Ctrl\u3000+\tA\n", ShortcutKey::of_char('a'), true, false, false, false, "Ctrl+A"},
  };
  for (const auto& c : cases) {
    // Names the row in a failure; the checks below sit on the same lines for all rows and would
    // not tell them apart.
    SCOPED_TRACE(c.text);
    const auto parsed = Shortcut::from_str(c.text);
    // Has to be an ASSERT, because the checks below dereference `parsed`, which holds nothing
    // after a refusal. It leaves the whole test, so rows after a failing one are not tried.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message();
    EXPECT_EQ(parsed->key, c.key);
    EXPECT_EQ(parsed->ctrl, c.ctrl);
    EXPECT_EQ(parsed->alt, c.alt);
    EXPECT_EQ(parsed->shift, c.shift);
    EXPECT_EQ(parsed->meta, c.meta);
    EXPECT_EQ(parsed->to_string(), c.display);
    // Formatting through fmt is a second way to the display text, checked apart from to_string()
    // so that the two cannot drift.
    EXPECT_EQ(fmt::format("{}", *parsed), c.display);
  }
}

// One row of the refused table. `message` is the complete text, and it quotes the offending part
// as written but trimmed: "Ctrl+ Hyper " reports "Hyper".
struct Refused {
  const char* text;
  ErrorKind kind;
  const char* message;
};

// An empty part counts as a missing key even when a real key follows, which is why "+A" and
// "Ctrl++A" are refused. Aliases count as one modifier: in "cmd+ Super +A" the second is the
// duplicate, and the message names it in its own spelling.
TEST(ShortcutParse, RefusedTextsGiveTheirErrorAndText) {
  const Refused cases[] = {
      {"", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"   ", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"Ctrl+", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"+A", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"+", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"Ctrl++A", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"Ctrl+ +A", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"Ctrl+Shift", ErrorKind::MissingKey, "a shortcut needs one key besides modifiers"},
      {"A+B", ErrorKind::ExtraKey, "a shortcut takes only one non-modifier key"},
      {"Ctrl+Tab+F4", ErrorKind::ExtraKey, "a shortcut takes only one non-modifier key"},
      {"Ctrl+ctrl+A", ErrorKind::DuplicateModifier, "modifier ctrl appears twice"},
      {"cmd+ Super +A", ErrorKind::DuplicateModifier, "modifier Super appears twice"},
      {"opt+A+ALT", ErrorKind::DuplicateModifier, "modifier ALT appears twice"},
      // A duplicate found before a missing key is reported first.
      {"shift+shift+", ErrorKind::DuplicateModifier, "modifier shift appears twice"},
      {"F0", ErrorKind::UnknownKey, "unknown key \"F0\""},
      {"F21", ErrorKind::UnknownKey, "unknown key \"F21\""},
      // 256 would wrap to 0 and 261 to 5 in a byte: neither may be taken for a key.
      {"F256", ErrorKind::UnknownKey, "unknown key \"F256\""},
      {"F261", ErrorKind::UnknownKey, "unknown key \"F261\""},
      {"F18446744073709551621", ErrorKind::UnknownKey, "unknown key \"F18446744073709551621\""},
      {"F1a", ErrorKind::UnknownKey, "unknown key \"F1a\""},
      {"F-1", ErrorKind::UnknownKey, "unknown key \"F-1\""},
      {"Ctrl+,", ErrorKind::UnknownKey, "unknown key \",\""},
      {"\xc3\xa4", ErrorKind::UnknownKey, "unknown key \"\xc3\xa4\""},
      {"Ctrl+ Hyper ", ErrorKind::UnknownKey, "unknown key \"Hyper\""},
      // A second key that is itself unknown reports the unknown key, not the extra one.
      {"A+Foo", ErrorKind::UnknownKey, "unknown key \"Foo\""},
      // Quotes, backslashes and control characters are escaped inside the quotes.
      {"Ctrl+\"", ErrorKind::UnknownKey, "unknown key \"\\\"\""},
      {"Ctrl+\\", ErrorKind::UnknownKey, "unknown key \"\\\\\""},
      {"a\tb", ErrorKind::UnknownKey, "unknown key \"a\\tb\""},
      {"x\x01y", ErrorKind::UnknownKey, "unknown key \"x\\u{1}y\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = Shortcut::from_str(c.text);
    // error() may be read only when there is no value, so a text accepted by mistake ends the test
    // here and prints what it was taken for.
    ASSERT_FALSE(parsed.has_value()) << parsed->to_string();
    EXPECT_EQ(parsed.error().kind(), c.kind);
    EXPECT_EQ(parsed.error().message(), c.message);
    EXPECT_EQ(fmt::format("{}", parsed.error()), c.message);
  }
}

// Display, parse, compare, display again. Comparing the values catches a display that reads back
// as another shortcut; comparing the texts catches one that changes on the second pass.
TEST(ShortcutDisplay, EveryKeyWithEveryModifierSetParsesBackUnchanged) {
  std::vector<ShortcutKey> keys;
  for (char c = 'a'; c <= 'z'; ++c) keys.push_back(ShortcutKey::of_char(c));
  for (char c = '0'; c <= '9'; ++c) keys.push_back(ShortcutKey::of_char(c));
  // A '+' cannot join these marks, since it separates the parts of a text.
  for (char c : {'[', ']', '`'}) keys.push_back(ShortcutKey::of_char(c));
  // Ends at the highest number the parser takes: "F21" is refused above, so its display could not
  // be read back.
  for (std::uint8_t n = 1; n <= 20; ++n) keys.push_back(ShortcutKey::function(n));
  // Steps through the enumerators by value, which relies on everything from Enter to Right being a
  // named kind. A kind declared outside that range would go untested without notice.
  for (auto kind = static_cast<int>(Kind::Enter); kind <= static_cast<int>(Kind::Right); ++kind) {
    keys.push_back(ShortcutKey::named(static_cast<Kind>(kind)));
  }
  for (const auto& key : keys) {
    // Each bit stands for one modifier: 1 ctrl, 2 alt, 4 shift, 8 meta. Mask 5 with the letter t
    // is therefore "Ctrl+Shift+T", and mask 0 is the bare key.
    for (int mask = 0; mask < 16; ++mask) {
      const Shortcut original{key, (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0};
      const std::string text = original.to_string();
      const auto again = Shortcut::from_str(text);
      ASSERT_TRUE(again.has_value()) << text << ": " << again.error().message();
      EXPECT_EQ(*again, original) << text;
      EXPECT_EQ(again->to_string(), text);
    }
  }
}

}  // namespace
