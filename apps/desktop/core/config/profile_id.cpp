/*
 * Converts between profile ids and their text. Built-in ids go through the word table by index,
 * and other text must have the custom form to become a reference.
 */
#include "config/profile_id.hpp"

namespace config::schema {

namespace {

constexpr std::string_view CUSTOM_PREFIX = "custom-";
constexpr std::size_t MAX_CUSTOM_DIGITS = 4;

bool is_custom_id(std::string_view text) {
  if (!text.starts_with(CUSTOM_PREFIX)) return false;
  std::string_view digits = text.substr(CUSTOM_PREFIX.size());
  // Leading zeros count as digits and the text is kept as given, so "custom-7" and "custom-007"
  // are two different references.
  if (digits.empty() || digits.size() > MAX_CUSTOM_DIGITS) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// The enum value is the table index, so both must keep the same order.
std::string_view word(ProfileId id) { return PROFILE_ID_WORDS[static_cast<std::size_t>(id)]; }

std::optional<ProfileId> profile_id_from_word(std::string_view word) {
  for (std::size_t i = 0; i < PROFILE_ID_WORDS.size(); ++i) {
    if (PROFILE_ID_WORDS[i] == word) return static_cast<ProfileId>(i);
  }
  return std::nullopt;
}

std::optional<ProfileRef> ProfileRef::parse(std::string_view text) {
  if (auto id = profile_id_from_word(text)) return ProfileRef(*id);
  if (is_custom_id(text)) return ProfileRef(std::string(text));
  return std::nullopt;
}

std::optional<ProfileId> ProfileRef::builtin_id() const {
  if (const auto* id = std::get_if<ProfileId>(&value_)) return *id;
  return std::nullopt;
}

std::string ProfileRef::text() const {
  if (const auto* custom = custom_id()) return *custom;
  // The dereference is sound because a reference without custom text holds a built-in id.
  return std::string(word(*builtin_id()));
}

}  // namespace config::schema
