#include "morvel-model/desk.hpp"

#include <algorithm>

namespace morvel_model::desk {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// The next character of `text` from `pos`, advancing `pos`. An ill-formed
// sequence (its longest valid start, or a single stray byte) counts as one
// character, U+FFFD; nothing past the end of `text` is read.
char32_t next_char(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos++);
  if (lead < 0x80) return lead;

  int continuation = 0;
  char32_t value = 0;
  std::uint8_t low = 0x80;  // range of the first continuation byte
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuation = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuation = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuation = 3;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return REPLACEMENT;  // a continuation byte, C0, C1 or F5 to FF in lead position
  }

  for (int i = 0; i < continuation; ++i) {
    if (pos >= text.size()) return REPLACEMENT;
    const std::uint8_t next = byte(pos);
    if (next < low || next > high) return REPLACEMENT;  // `next` starts the following character
    value = (value << 6) | (next & 0x3F);
    ++pos;
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

// Characters with the Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace

MediaText MediaText::from_text(std::string_view utf8) {
  MediaText text;
  bool pending_space = false;
  std::size_t pos = 0;
  // Leading white space never sets the pending space (nothing is written
  // yet) and trailing white space is never followed by a character, so this
  // one walk also trims both ends.
  while (pos < utf8.size()) {
    const char32_t c = next_char(utf8, pos);
    if (is_white_space(c)) {
      if (text.length > 0) pending_space = true;
      continue;
    }
    if (is_control(c)) continue;
    if (std::size_t{text.length} + (pending_space ? 1 : 0) > CAPACITY - 1) {
      text.bytes[CAPACITY - 1] = '~';
      text.length = CAPACITY;
      break;
    }
    if (pending_space) text.bytes[text.length++] = ' ';
    text.bytes[text.length++] = c < 0x100 ? static_cast<std::uint8_t>(c) : '?';
    pending_space = false;
  }
  return text;
}

std::span<const std::uint8_t> MediaText::as_latin1() const {
  return std::span<const std::uint8_t>(bytes).first(std::min<std::size_t>(length, CAPACITY));
}

std::string MediaText::text() const {
  std::string out;
  for (std::uint8_t byte : as_latin1()) {
    // Latin-1 is the first 256 code points: one or two UTF-8 bytes each.
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return out;
}

std::string_view word(FeedbackKind kind) {
  switch (kind) {
    case FeedbackKind::Processing: return "processing";
    case FeedbackKind::StateConfirmed: return "stateConfirmed";
    case FeedbackKind::ExecutionConfirmed: return "executionConfirmed";
    case FeedbackKind::Unverified: return "unverified";
    case FeedbackKind::Error: return "error";
    case FeedbackKind::Quiet: return "quiet";
  }
  return "unverified";
}

}  // namespace morvel_model::desk
