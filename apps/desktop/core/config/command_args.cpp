/*
 * Looks up a command's argument by key and builds the error texts for one that is missing,
 * unreadable or sent as bytes, all in the wording of invalid_args.
 */
#include "config/command_args.hpp"

#include <fmt/format.h>

namespace config::schema {

std::string invalid_args(std::string_view command, std::string_view key, std::string_view message) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return invalid_args(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string bytes_argument(std::string_view command, std::string_view key) {
  return invalid_args(
      command, key,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                  command, key));
}

const nlohmann::json* find_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // The pointer refers into args, so it holds only while the caller keeps args alive and
  // unchanged.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace config::schema
