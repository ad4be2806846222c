/*
 * Trims Unicode white space from both ends of UTF-8 text and lower-cases ASCII letters. Trimming
 * decodes one sequence at a time, first from the front and then from the back, and stops at
 * anything invalid or not white space, so malformed bytes are kept. The trimmed result is a view
 * into the caller's text and must not outlive it, while the lower-cased one is a copy.
 */
#include "platform/text.hpp"

#include <cstdint>
#include <optional>

namespace platform::text {
namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// Decodes the UTF-8 sequence starting at `at`; nothing for an invalid one.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  // A plain char may be signed; without the cast a lead byte such as 0xC2 could be negative and
  // pass the ASCII test.
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t length = 0;
  char32_t cp = 0;
  if (lead < 0x80) return Decoded{lead, 1};
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    cp = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    cp = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  if (at + length > text.size()) return std::nullopt;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: 0xC2 0xA0 gives 0x02 shifted by six, plus 0x20, which
    // is 0xA0.
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  return Decoded{cp, length};
}

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

// Start of the UTF-8 sequence that ends just before `end`, or `end` when the
// bytes there do not form one.
std::size_t sequence_start_before(std::string_view text, std::size_t end) {
  // Needs `end` above zero, or this wraps around; the trimming loop ensures it with end > begin.
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 &&
         (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return start;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_at(text, begin);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = sequence_start_before(text, end);
    if (start < begin) break;
    const auto decoded = decode_at(text, start);
    // The length check catches stray trailing bytes: in 0x20 0x80 the space decodes with length 1
    // and does not reach `end`.
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace platform::text
