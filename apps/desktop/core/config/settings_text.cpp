#include "config/settings_text.hpp"

#include <exception>

#include <fmt/format.h>

#include "config/writer.hpp"

namespace config::schema {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

}  // namespace

std::expected<nlohmann::json, ReadError> parse_settings_text(std::string_view text) {
  if (text.size() > MAX_SETTINGS_BYTES) {
    return std::unexpected(
        ReadError{fmt::format("settings text of {} bytes exceeds {} bytes", text.size(),
                              MAX_SETTINGS_BYTES)});
  }
  // The JSON parser would skip a byte-order mark silently; the file format has none.
  if (text.starts_with(BYTE_ORDER_MARK)) {
    return std::unexpected(ReadError{"settings text starts with a byte-order mark"});
  }
  // The JSON parser takes a NUL for the end of the text and would accept
  // whatever came before it; no JSON text holds one.
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(ReadError{"settings text holds a NUL byte"});
  }
  try {
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::unexpected(ReadError{"settings text is not JSON"});
    return value;
  } catch (const std::exception&) {
    return std::unexpected(ReadError{"settings text is not JSON"});
  }
}

std::expected<std::string, SerializeError> serialize(const ConfigFile& file) {
  std::string text;
  try {
    text = writer::pretty_text(file.to_json());
  } catch (const std::exception&) {
    return std::unexpected(SerializeError::WriteFailed);
  }
  // The limit counts the file with its newline.
  if (text.size() >= MAX_SETTINGS_BYTES) return std::unexpected(SerializeError::TooLarge);
  text += '\n';
  return text;
}

}  // namespace config::schema
