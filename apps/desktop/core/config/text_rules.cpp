#include "config/text_rules.hpp"

#include <algorithm>

#include "base/case_mapping.hpp"
#include "morvel-model/desk.hpp"
#include "base/unicode.hpp"

namespace config::resolve {

namespace {

constexpr std::size_t MAX_LABEL_CHARACTERS = 32;
constexpr std::size_t MAX_NAME_CHARACTERS = 32;
constexpr std::size_t MAX_LIST_APPS = 32;

constexpr Message LABEL_TOO_LONG = "a label is at most 32 characters";
constexpr Message APP_TOO_LONG = "an app is at most 128 characters";
constexpr Message NAME_TOO_LONG = "a profile name is at most 32 characters";

// What the device can show: printable ASCII and the printable half of Latin-1.
bool printable_latin1(char32_t c) { return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF); }

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Latin-1 characters (each below U+0100) as UTF-8.
std::string latin1_to_utf8(std::u32string_view latin1) {
  std::string out;
  for (char32_t c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The text trimmed of white space, or `too_long` when it surely has more
// than `count` characters, judged by its size alone and so before it is
// decoded: first whole, since trimming reads all the white space at its
// ends, then trimmed.
std::expected<std::string_view, Message> trimmed_within(std::string_view text, std::size_t count,
                                                        Message too_long) {
  if (text.size() > MAX_TEXT_BYTES) return std::unexpected(too_long);
  const std::string_view trimmed = base::unicode::trim_white_space(text);
  if (base::unicode::surely_longer_than(trimmed, count)) return std::unexpected(too_long);
  return trimmed;
}

}  // namespace

std::expected<std::string, Message> label(std::string_view text) {
  const auto trimmed = trimmed_within(text, MAX_LABEL_CHARACTERS, LABEL_TOO_LONG);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (trimmed->empty()) return std::unexpected("a label cannot be empty");
  const std::u32string chars = base::unicode::characters(*trimmed);
  if (chars.size() > MAX_LABEL_CHARACTERS) return std::unexpected(LABEL_TOO_LONG);
  if (!std::ranges::all_of(chars, printable_latin1)) {
    return std::unexpected("a label can only use Latin-1 characters");
  }
  // The device's own fitting folds inner white space; within 32 characters
  // nothing is cut.
  const auto fitted = morvel_model::desk::MediaText::from_text(*trimmed);
  const auto bytes = fitted.as_latin1();
  return latin1_to_utf8(std::u32string(bytes.begin(), bytes.end()));
}

std::expected<std::string, Message> app_id(std::string_view text) {
  // Lower-casing maps each character to one or more, never to none: a text
  // with too many characters before it has too many after, and is refused
  // before it is mapped.
  const auto trimmed = trimmed_within(text, MAX_APP_CHARACTERS, APP_TOO_LONG);
  if (!trimmed) return std::unexpected(trimmed.error());
  std::string id = base::unicode::full_lower(*trimmed);
  if (id.empty()) return std::unexpected("an app cannot be empty");
  const std::u32string chars = base::unicode::characters(id);
  if (chars.size() > MAX_APP_CHARACTERS) return std::unexpected(APP_TOO_LONG);
  if (std::ranges::any_of(chars, [](char32_t c) { return control(c) || c == U'/' || c == U'\\'; })) {
    return std::unexpected("an app is a name, not a path");
  }
  return id;
}

std::string default_app_label(std::string_view id) {
  if (id.ends_with(".exe")) id.remove_suffix(4);
  std::u32string shown;
  for (char32_t c : base::unicode::characters(id)) {
    if (shown.size() == MAX_LABEL_CHARACTERS) break;
    if (printable_latin1(c)) shown.push_back(c);
  }
  // Of the kept characters only the blank and the no-break space are white.
  const bool blank = std::ranges::all_of(shown, [](char32_t c) { return c == 0x20 || c == 0xA0; });
  if (blank) return "App volume";
  return latin1_to_utf8(shown);
}

std::expected<std::string, Message> profile_name(std::string_view text) {
  const auto trimmed = trimmed_within(text, MAX_NAME_CHARACTERS, NAME_TOO_LONG);
  if (!trimmed) return std::unexpected(trimmed.error());
  if (trimmed->empty()) return std::unexpected("a profile name cannot be empty");
  const std::u32string chars = base::unicode::characters(*trimmed);
  if (chars.size() > MAX_NAME_CHARACTERS) return std::unexpected(NAME_TOO_LONG);
  if (std::ranges::any_of(chars, control)) {
    return std::unexpected("a profile name cannot hold control characters");
  }
  return std::string(*trimmed);
}

std::expected<std::vector<std::string>, Message> app_list(const std::vector<std::string>& list) {
  if (list.size() > MAX_LIST_APPS) return std::unexpected("a profile lists at most 32 apps");
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& entry : list) {
    auto id = app_id(entry);
    if (!id) return std::unexpected(id.error());
    if (std::ranges::find(out, *id) != out.end()) return std::unexpected("an app is listed twice");
    out.push_back(std::move(*id));
  }
  return out;
}

}  // namespace config::resolve
