#pragma once

// Records are written with ordered_json so keys keep the order the records give
// them. Texts that are not valid UTF-8 never make writing fail: the writer puts
// U+FFFD in their place.

#include <string>

#include <nlohmann/json.hpp>

namespace config::writer {

// No whitespace between tokens: the layout of records sent to the web interface.
inline std::string compact_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// Two-space indentation, one key or element per line: the settings file's layout.
inline std::string pretty_text(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace config::writer
