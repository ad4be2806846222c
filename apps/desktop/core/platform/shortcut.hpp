#pragma once

// Keyboard shortcuts as the settings file, the built-in profiles and the web
// interface write them ("Ctrl+Shift+T", "cmd+option+esc"), and their parsed form.
// Parsing is lenient about case, spaces and modifier order; display gives the
// one canonical text, which parses back to the same shortcut.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform::shortcut {

struct ShortcutKey {
  enum class Kind : std::uint8_t {
    Char,
    Function,
    Enter,
    Tab,
    Space,
    Escape,
    Backspace,
    Delete,
    Home,
    End,
    PageUp,
    PageDown,
    Up,
    Down,
    Left,
    Right,
  };

  Kind kind = Kind::Char;
  // Char: an ASCII letter in lower case, an ASCII digit, '[', ']' or '`'.
  char character = 0;
  // Function: the F-key number; the grammar only produces 1 to 20.
  std::uint8_t number = 0;

  static ShortcutKey of_char(char c);
  static ShortcutKey function(std::uint8_t n) { return {Kind::Function, 0, n}; }
  static ShortcutKey named(Kind kind) { return {kind, 0, 0}; }

  friend bool operator==(const ShortcutKey&, const ShortcutKey&) = default;
};

class ShortcutError {
 public:
  enum class Kind : std::uint8_t { MissingKey, ExtraKey, DuplicateModifier, UnknownKey };

  static ShortcutError missing_key() { return ShortcutError(Kind::MissingKey, {}); }
  static ShortcutError extra_key() { return ShortcutError(Kind::ExtraKey, {}); }
  static ShortcutError duplicate_modifier(std::string_view piece) {
    return ShortcutError(Kind::DuplicateModifier, piece);
  }
  static ShortcutError unknown_key(std::string_view piece) {
    return ShortcutError(Kind::UnknownKey, piece);
  }

  Kind kind() const { return kind_; }
  // The piece as written (trimmed) for DuplicateModifier and UnknownKey.
  const std::string& piece() const { return piece_; }
  std::string message() const;

  friend bool operator==(const ShortcutError&, const ShortcutError&) = default;

 private:
  ShortcutError(Kind kind, std::string_view piece) : kind_(kind), piece_(piece) {}
  Kind kind_;
  std::string piece_;
};

struct Shortcut {
  ShortcutKey key;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool meta = false;

  static std::expected<Shortcut, ShortcutError> from_str(std::string_view text);
  // The canonical text: "Ctrl+", "Alt+", "Shift+", "Meta+" in this order, then the key.
  std::string to_string() const;

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// The canonical name of a key as display writes it ("T", "F5", "PageUp").
std::string key_name(const ShortcutKey& key);

}  // namespace platform::shortcut

template <>
struct fmt::formatter<platform::shortcut::Shortcut> : fmt::formatter<std::string_view> {
  auto format(const platform::shortcut::Shortcut& s, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(s.to_string(), ctx);
  }
};

template <>
struct fmt::formatter<platform::shortcut::ShortcutError> : fmt::formatter<std::string_view> {
  auto format(const platform::shortcut::ShortcutError& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
