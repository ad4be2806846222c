/*
 * Turns shortcut text into a parsed Shortcut and back into its canonical text. Parsing cuts the
 * text at each '+', trims and lower-cases the piece, and looks it up first among the modifier
 * words and then, failing that, as a key; the first piece that does not fit ends the parse with
 * its error. Display runs the other way, from the flags and the key's name. The word tables are
 * constant and the functions keep no state between calls.
 */
#include "platform/shortcut.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/debug_text.hpp"
#include "base/unicode.hpp"
#include "platform/text.hpp"

namespace platform::shortcut {
namespace {

using Kind = ShortcutKey::Kind;

enum class Modifier { Ctrl, Alt, Shift, Meta };

// Words are matched against the lowered piece, so an entry containing a capital would never match.
constexpr std::array<std::pair<std::string_view, Modifier>, 11> MODIFIER_WORDS{{
    {"ctrl", Modifier::Ctrl},
    {"control", Modifier::Ctrl},
    {"alt", Modifier::Alt},
    {"opt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"shift", Modifier::Shift},
    {"meta", Modifier::Meta},
    {"cmd", Modifier::Meta},
    {"command", Modifier::Meta},
    {"super", Modifier::Meta},
    {"win", Modifier::Meta},
}};

// No word is a single character: key_from_piece settles one-byte pieces before it searches this
// table.
constexpr std::array<std::pair<std::string_view, Kind>, 17> KEY_WORDS{{
    {"enter", Kind::Enter},
    {"return", Kind::Enter},
    {"tab", Kind::Tab},
    {"space", Kind::Space},
    {"escape", Kind::Escape},
    {"esc", Kind::Escape},
    {"backspace", Kind::Backspace},
    {"delete", Kind::Delete},
    {"del", Kind::Delete},
    {"home", Kind::Home},
    {"end", Kind::End},
    {"pageup", Kind::PageUp},
    {"pagedown", Kind::PageDown},
    {"up", Kind::Up},
    {"down", Kind::Down},
    {"left", Kind::Left},
    {"right", Kind::Right},
}};

// Explicit ranges do not depend on the locale and are defined for negative char values, which
// bytes of non-ASCII text may have.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "f" followed only by decimal digits (leading zeros allowed) whose value is 1
// to 20. The value is capped while accumulating, so "F256" or a long run of
// digits never wraps into range.
std::optional<std::uint8_t> function_number(std::string_view lowered) {
  if (lowered.size() < 2 || lowered[0] != 'f') return std::nullopt;
  unsigned value = 0;
  for (char c : lowered.substr(1)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so value is at most 20 before the next one and cannot overflow:
    // "f256" goes 2, then 25, and stops there.
    if (value > 20) return std::nullopt;
  }
  // Reached with zero by "f0" or "f00".
  if (value < 1) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::expected<ShortcutKey, ShortcutError> key_from_piece(std::string_view piece,
                                                         const std::string& lowered) {
  // The size counts bytes, so a lone "f" is the letter key, while a non-ASCII letter takes two or
  // more bytes and falls through to the unknown key at the end.
  if (piece.size() == 1) {
    const char c = piece[0];
    if (is_ascii_alnum(c) || c == '[' || c == ']' || c == '`') return ShortcutKey::of_char(c);
    return std::unexpected(ShortcutError::unknown_key(piece));
  }
  if (auto n = function_number(lowered)) return ShortcutKey::function(*n);
  for (const auto& [word, kind] : KEY_WORDS) {
    if (lowered == word) return ShortcutKey::named(kind);
  }
  return std::unexpected(ShortcutError::unknown_key(piece));
}


}  // namespace

// Folding the case here makes "T" and "t" compare equal under the defaulted comparison.
ShortcutKey ShortcutKey::of_char(char c) {
  if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return {Kind::Char, c, 0};
}

std::string ShortcutError::message() const {
  switch (kind_) {
    case Kind::MissingKey:
      return "a shortcut needs one key besides modifiers";
    case Kind::ExtraKey:
      return "a shortcut takes only one non-modifier key";
    case Kind::DuplicateModifier:
      return "modifier " + piece_ + " appears twice";
    case Kind::UnknownKey: {
      return "unknown key " + base::debug_text::quoted(piece_);
    }
  }
  return {};
}

std::expected<Shortcut, ShortcutError> Shortcut::from_str(std::string_view text) {
  Shortcut result;
  bool have_key = false;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view raw =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string_view piece = base::unicode::trim_white_space(raw);
    // Covers empty text as well as "+a", "a+" and "ctrl++", so '+' itself cannot be written as a
    // key.
    if (piece.empty()) return std::unexpected(ShortcutError::missing_key());
    const std::string lowered = text::ascii_lower(piece);

    bool* flag = nullptr;
    for (const auto& [word, modifier] : MODIFIER_WORDS) {
      if (lowered != word) continue;
      switch (modifier) {
        case Modifier::Ctrl: flag = &result.ctrl; break;
        case Modifier::Alt: flag = &result.alt; break;
        case Modifier::Shift: flag = &result.shift; break;
        case Modifier::Meta: flag = &result.meta; break;
      }
      break;
    }
    if (flag != nullptr) {
      // Aliases share one flag, so "cmd+win+t" fails at "win".
      if (*flag) return std::unexpected(ShortcutError::duplicate_modifier(piece));
      *flag = true;
    } else {
      auto key = key_from_piece(piece, lowered);
      if (!key) return std::unexpected(std::move(key.error()));
      // Tested after the piece has parsed: "a+b" is an extra key, but "a+foo" reports the unknown
      // "foo".
      if (have_key) return std::unexpected(ShortcutError::extra_key());
      result.key = *key;
      have_key = true;
    }

    if (plus == std::string_view::npos) break;
    // After a trailing '+' this equals the text's size, which substr accepts, giving an empty
    // piece.
    start = plus + 1;
  }
  // Only modifiers were given, as in "ctrl+shift".
  if (!have_key) return std::unexpected(ShortcutError::missing_key());
  return result;
}

// Each named key's text, lower-cased, must stay in KEY_WORDS, or displayed shortcuts would no
// longer parse back.
std::string key_name(const ShortcutKey& key) {
  switch (key.kind) {
    case Kind::Char: {
      char c = key.character;
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      return std::string(1, c);
    }
    case Kind::Function: {
      // Appending instead of operator+ sidesteps g++ 12's false -Wrestrict at -O3.
      std::string name = "F";
      // The 8-bit number is promoted to int here, so it is written as digits, not as a character.
      name += std::to_string(key.number);
      return name;
    }
    case Kind::Enter: return "Enter";
    case Kind::Tab: return "Tab";
    case Kind::Space: return "Space";
    case Kind::Escape: return "Escape";
    case Kind::Backspace: return "Backspace";
    case Kind::Delete: return "Delete";
    case Kind::Home: return "Home";
    case Kind::End: return "End";
    case Kind::PageUp: return "PageUp";
    case Kind::PageDown: return "PageDown";
    case Kind::Up: return "Up";
    case Kind::Down: return "Down";
    case Kind::Left: return "Left";
    case Kind::Right: return "Right";
  }
  return {};
}

// The fixed order gives equal shortcuts equal text: "shift+CTRL+t" comes back as "Ctrl+Shift+T".
std::string Shortcut::to_string() const {
  std::string out;
  if (ctrl) out += "Ctrl+";
  if (alt) out += "Alt+";
  if (shift) out += "Shift+";
  if (meta) out += "Meta+";
  out += key_name(key);
  return out;
}

}  // namespace platform::shortcut
