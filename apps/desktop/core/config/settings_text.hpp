#pragma once

// The bytes of the settings file: what is accepted when it is read, and the
// exact text it is written as.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "config/reader.hpp"
#include "config/schema.hpp"

namespace config::schema {

// A settings file holds at most this many bytes, final newline included.
inline constexpr std::size_t MAX_SETTINGS_BYTES = 262144;

// Parses the file's bytes into a JSON value tree: at most MAX_SETTINGS_BYTES,
// no byte-order mark, no NUL byte, nothing but one JSON value. Object keys come out in
// ascending byte order; a key written twice keeps the value written last.
std::expected<nlohmann::json, ReadError> parse_settings_text(std::string_view text);

enum class SerializeError {
  TooLarge,     // the text would not fit in a settings file
  WriteFailed,  // the JSON writer itself failed
};

// The record as the file holds it: pretty JSON with two-space indentation and
// one final newline.
std::expected<std::string, SerializeError> serialize(const ConfigFile& file);

}  // namespace config::schema
