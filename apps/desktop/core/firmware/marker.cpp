/*
 * Finds text records in raw image bytes and parses them by strict rules. find_record looks for a
 * prefix, cuts the text at the next NUL and lets a grammar function from the caller, such as
 * is_triple, accept or refuse it. parse_image_identity splits a record's text into its fields, and
 * numbers go through parse_digits. Text that does not fit gives false or an empty optional.
 */
#include "firmware/marker.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace firmware_marker {
namespace {

// Non-empty ASCII digits (no sign, no blank) with a value of at most `max`.
std::optional<std::uint64_t> parse_digits(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so with the 16-bit and 32-bit limits used here the value cannot
    // wrap, however long the text. With a limit of 65535, "65536" stands at 6553 before its last
    // digit and fails on it.
    if (value > max) return std::nullopt;
  }
  return value;
}

std::optional<std::uint16_t> parse_u16(std::string_view text) {
  const auto value = parse_digits(text, std::numeric_limits<std::uint16_t>::max());
  if (!value) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

bool is_triple(std::string_view text) {
  for (int part = 0; part < 3; ++part) {
    const std::size_t dot = text.find('.');
    const bool last = part == 2;
    if (last != (dot == std::string_view::npos)) return false;
    if (!parse_digits(text.substr(0, dot), std::numeric_limits<std::uint32_t>::max())) {
      return false;
    }
    if (!last) text.remove_prefix(dot + 1);
  }
  return true;
}

std::optional<ImageIdentity> parse_image_identity(std::string_view text) {
  constexpr std::array<std::string_view, 4> KEYS = {"p=", "b=", "v=", "m="};
  std::array<std::string_view, 4> values;
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    const std::size_t end = text.find(';');
    const bool last = i + 1 == KEYS.size();
    // Exactly four fields: a fourth followed by ";" (even with nothing after) fails.
    if (last != (end == std::string_view::npos)) return std::nullopt;
    const std::string_view field = text.substr(0, end);
    if (!field.starts_with(KEYS[i])) return std::nullopt;
    values[i] = field.substr(KEYS[i].size());
    if (!last) text.remove_prefix(end + 1);
  }
  const auto [product_text, board_text, version, protocol] = values;
  if (!is_triple(version)) return std::nullopt;
  // Splits at the first dot; in "0.1.2" the rest is "1.2", which parse_u16 refuses.
  const std::size_t dot = protocol.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto product = parse_u16(product_text);
  const auto board = parse_u16(board_text);
  const auto major = parse_u16(protocol.substr(0, dot));
  const auto minor = parse_u16(protocol.substr(dot + 1));
  if (!product || !board || !major || !minor) return std::nullopt;
  return ImageIdentity{std::string(version), {*major, *minor}, *product, *board};
}

std::optional<Record> find_record(std::span<const std::uint8_t> image, std::size_t from,
                                  std::string_view prefix, std::size_t window,
                                  bool (*grammar)(std::string_view)) {
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  // Moves on by one byte, not past the whole record, so a prefix inside a refused text is found as
  // well.
  for (std::size_t at = bytes.find(prefix, from); at != std::string_view::npos;
       at = bytes.find(prefix, at + 1)) {
    const std::size_t start = at + prefix.size();
    // Near the end of the image the window is shorter. The NUL must lie inside it, so a window of
    // 8 admits at most 7 characters.
    const std::string_view after = bytes.substr(start, window);
    const std::size_t nul = after.find('\0');
    if (nul == std::string_view::npos) continue;
    // Both grammars admit only ASCII, so a text they accept is valid UTF-8
    // and needs no separate check.
    const std::string_view text = after.substr(0, nul);
    // The text is a view into the image, which must outlive the record.
    if (grammar(text)) return Record{at, text};
  }
  return std::nullopt;
}

}  // namespace firmware_marker
