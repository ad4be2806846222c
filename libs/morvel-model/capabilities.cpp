/*
 * Both functions scan a constexpr name table from the front; the views that words() returns point
 * at string literals, so they outlive the vector.
 */
#include "morvel-model/capabilities.hpp"

namespace morvel_model::capabilities {

std::optional<Capabilities> from_upper_case_name(std::string_view name) {
  for (const auto& entry : UPPER_CASE_NAMES) {
    if (entry.name == name) return entry.flag;
  }
  return std::nullopt;
}

std::vector<std::string_view> words(Capabilities set) {
  std::vector<std::string_view> out;
  for (const auto& entry : WORDS) {
    if (set.contains(entry.flag)) out.push_back(entry.name);
  }
  return out;
}

}  // namespace morvel_model::capabilities
