#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// UTF-8 reading and Unicode white space, in one place for every module. Texts
// reach us from files, tools and the device, so none of these assume the bytes
// are well-formed: an ill-formed piece is the longest start of a well-formed
// sequence found there (at least one byte), and it is never white space.
namespace base::unicode {

// The character at `at`, advancing `at` past it; nothing for an ill-formed
// piece, with `at` advanced past that piece. `at` must be below text.size().
std::optional<char32_t> next(std::string_view text, std::size_t& at);

// Every byte belongs to a well-formed character (no surrogates, overlong forms
// or values past U+10FFFF).
bool is_valid(std::string_view text);

// The text with each ill-formed piece replaced by U+FFFD.
std::string to_valid(std::string_view text);

// The Unicode White_Space property: the ASCII blanks and controls \t \n \v \f \r,
// and beyond ASCII such as U+0085, U+00A0, U+2028 and U+3000 (not the
// zero-width space U+200B).
bool is_white_space(char32_t c);

// The text without the white space at either end.
std::string_view trim_white_space(std::string_view text);

// Empty, or nothing but white space.
bool is_blank(std::string_view text);

// The longest start of `text` no longer than `limit` bytes that does not end
// inside a well-formed character.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit);

// The first `count` characters of `text`, each ill-formed piece counting as
// one (it reads as one U+FFFD once made valid).
std::string_view first_characters(std::string_view text, std::size_t count);

// The most bytes a character takes in UTF-8; an ill-formed piece, which
// counts as one character, takes fewer.
inline constexpr std::size_t MAX_CHARACTER_BYTES = 4;

// Whether `text` has more than `count` characters for certain, judged by its
// size alone. A rule with a length limit asks this before it decodes, copies
// or maps a text, so a text of megabytes is refused as quickly as one a
// character too long.
constexpr bool surely_longer_than(std::string_view text, std::size_t count) {
  return text.size() > MAX_CHARACTER_BYTES * count;
}

}  // namespace base::unicode
