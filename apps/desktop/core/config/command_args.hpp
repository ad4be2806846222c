#pragma once

// Settings records taken from the arguments of a call from the web interface.
// A record that cannot be read ends the call before its handler runs, with one
// text that names the argument and the command.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace config::schema {

// A call whose arguments arrived as raw bytes instead of a JSON object.
struct BytesPayload {};

// "invalid args `key` for command `command`: " followed by the message.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view message);

// The whole error text for a call that lacks the key.
std::string missing_argument(std::string_view command, std::string_view key);

// The whole error text for a call made with a bytes payload.
std::string bytes_argument(std::string_view command, std::string_view key);

// The value under the key, or nullptr when the arguments do not hold it.
const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key);

template <class T, class ReadRecord>
std::expected<T, std::string> required_argument(std::string_view command, std::string_view key,
                                                const nlohmann::json& args, ReadRecord&& read) {
  const nlohmann::json* value = find_argument(args, key);
  if (value == nullptr) return std::unexpected(missing_argument(command, key));
  auto record = read(*value);
  if (!record) return std::unexpected(invalid_args(command, key, record.error().message));
  return T(std::move(*record));
}

// An argument that may be left out: a missing key and null both mean none.
template <class T, class ReadRecord>
std::expected<std::optional<T>, std::string> optional_argument(std::string_view command,
                                                               std::string_view key,
                                                               const nlohmann::json& args,
                                                               ReadRecord&& read) {
  const nlohmann::json* value = find_argument(args, key);
  if (value == nullptr || value->is_null()) return std::optional<T>{};
  auto record = read(*value);
  if (!record) return std::unexpected(invalid_args(command, key, record.error().message));
  return std::optional<T>(std::move(*record));
}

}  // namespace config::schema
