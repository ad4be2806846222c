/*
 * Decodes UTF-8 with ICU's macros. `next` reads one character or ill-formed piece and moves the
 * offset past it, and validation, repair and counting are loops over it; trimming decodes from
 * both ends itself. Nothing is kept between calls, and the functions that return a view point into
 * the caller's text, which must outlive the result.
 */
#include "base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <limits>

namespace base::unicode {
namespace {

const std::uint8_t* bytes(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

// ICU's offsets are 32-bit; the texts we read are far shorter, and a longer
// one is read only up to that length rather than out of bounds.
std::int32_t length_of(std::string_view text) {
  return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::optional<char32_t> next(std::string_view text, std::size_t& at) {
  const std::int32_t length = length_of(text);
  auto i = static_cast<std::int32_t>(at);
  UChar32 c = 0;
  // Sets `c` negative for an ill-formed piece and moves `i` by at least one byte either way, which
  // is what lets the loops over `next` end.
  U8_NEXT(bytes(text), i, length, c);
  at = static_cast<std::size_t>(i);
  if (c < 0) return std::nullopt;
  return static_cast<char32_t>(c);
}

bool is_valid(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    if (!next(text, at)) return false;
  }
  return true;
}

std::string to_valid(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    if (next(text, at)) {
      out.append(text.substr(start, at - start));
    } else {
      // U+FFFD in UTF-8: three bytes, even for a piece of one, so the result can outgrow the
      // reserved size.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_white_space(std::string_view text) {
  const std::int32_t length = length_of(text);
  std::int32_t begin = 0;
  while (begin < length) {
    // Decodes on a copy, so `begin` stays put when the character turns out not to be white space.
    std::int32_t after = begin;
    UChar32 c = 0;
    U8_NEXT(bytes(text), after, length, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    begin = after;
  }
  std::int32_t end = length;
  // Stops at `begin`: a text of white space alone has begin == length here and gives an empty
  // view.
  while (end > begin) {
    std::int32_t before = end;
    UChar32 c = 0;
    U8_PREV(bytes(text), begin, before, c);
    if (c < 0 || !is_white_space(static_cast<char32_t>(c))) break;
    end = before;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  auto end = static_cast<std::int32_t>(std::min<std::size_t>(limit, std::numeric_limits<std::int32_t>::max() - 1));
  // Moves back to where the character holding the byte at `end` begins, when
  // that byte continues a well-formed one.
  U8_SET_CP_START(bytes(text), 0, end);
  return text.substr(0, static_cast<std::size_t>(end));
}

std::string_view first_characters(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) next(text, at);
  return text.substr(0, at);
}

}  // namespace base::unicode
