#pragma once

// The built-in profiles by id, and references to a profile by the text the web
// interface sends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace config::schema {

// Ordered by index: the settings file lists profile overrides in this order.
enum class ProfileId : std::uint8_t {
  General = 0,
  Browser = 1,
  Code = 2,
  Media = 3,
  Zoom = 4,
  Teams = 5,
  Capcut = 6,
  Photoshop = 7,
  Aftereffects = 8,
  Premiere = 9,
  Blender = 10,
  Claudecode = 11,
  Codex = 12,
  Opencode = 13,
};

inline constexpr std::size_t PROFILE_ID_COUNT = 14;

inline constexpr std::array<std::string_view, PROFILE_ID_COUNT> PROFILE_ID_WORDS = {
    "general",   "browser",      "code",     "media",   "zoom",       "teams",     "capcut",
    "photoshop", "aftereffects", "premiere", "blender", "claudecode", "codex",     "opencode",
};

std::string_view word(ProfileId id);
// Byte for byte: "General" names no profile.
std::optional<ProfileId> profile_id_from_word(std::string_view word);

// A profile named by a command: a built-in id or a custom profile's id text.
class ProfileRef {
 public:
  static ProfileRef builtin(ProfileId id) { return ProfileRef(id); }

  // A built-in id, or "custom-" with 1 to 4 ASCII digits (whether such a
  // custom profile exists is not looked at); anything else names nothing.
  static std::optional<ProfileRef> parse(std::string_view text);

  std::optional<ProfileId> builtin_id() const;
  // The text that names it, as parse reads it.
  std::string text() const;
  // The custom id text, or nothing for a built-in reference.
  const std::string* custom_id() const { return std::get_if<std::string>(&value_); }

  bool operator==(const ProfileRef&) const = default;

 private:
  explicit ProfileRef(ProfileId id) : value_(id) {}
  explicit ProfileRef(std::string custom) : value_(std::move(custom)) {}

  std::variant<ProfileId, std::string> value_;
};

}  // namespace config::schema
