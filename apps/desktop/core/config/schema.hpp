#pragma once

// The settings file's top-level record with its sections. Every record refuses
// keys it does not know; sections may also be given as arrays of their values
// in key order. Writing gives the canonical form: every top-level key, every
// section key, profile overrides in profile order.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/action_records.hpp"
#include "config/profile_id.hpp"
#include "config/profile_records.hpp"

namespace config::schema {

inline constexpr std::uint32_t CURRENT_VERSION = 2;

enum class View : std::uint8_t { Buddy = 0, Clock = 1, Volume = 2, Media = 3, System = 4 };
inline constexpr std::array<std::string_view, 5> VIEW_WORDS = {"buddy", "clock", "volume", "media",
                                                               "system"};
std::string_view word(View view);

enum class Intensity : std::uint8_t { Low = 0, Normal = 1, High = 2 };
inline constexpr std::array<std::string_view, 3> INTENSITY_WORDS = {"low", "normal", "high"};
std::string_view word(Intensity intensity);

// The view a double press on the knob switches to: one view, or cycling
// through them all.
class SecondaryView {
 public:
  // Kept apart from the five view indices.
  static constexpr std::uint8_t CYCLE_CODE = 0xFF;

  static constexpr SecondaryView cycle() { return SecondaryView(CYCLE_CODE); }
  static constexpr SecondaryView of(View view) {
    return SecondaryView(static_cast<std::uint8_t>(view));
  }

  bool is_cycle() const { return code_ == CYCLE_CODE; }
  std::optional<View> view() const;
  std::uint8_t code() const { return code_; }
  std::string_view word() const;

  bool operator==(const SecondaryView&) const = default;

 private:
  constexpr explicit SecondaryView(std::uint8_t code) : code_(code) {}
  std::uint8_t code_;
};

struct DisplaySettings {
  View default_view = View::Buddy;
  SecondaryView secondary_view = SecondaryView::of(View::System);
  std::uint8_t brightness = 5;  // a step from 1 to 5

  bool operator==(const DisplaySettings&) const = default;
};

struct BuddySettings {
  bool reactions = true;
  Intensity intensity = Intensity::Normal;

  bool operator==(const BuddySettings&) const = default;
};

struct OnboardingState {
  bool completed = false;
  bool accessibility_asked = false;

  bool operator==(const OnboardingState&) const = default;
};

struct UpdateSnooze {
  std::string version;
  std::uint64_t at = 0;  // whole seconds since the Unix epoch

  bool operator==(const UpdateSnooze&) const = default;
};

struct UpdateSettings {
  bool auto_check = true;
  std::optional<std::string> skipped_version;
  std::optional<UpdateSnooze> snoozed;

  bool operator==(const UpdateSettings&) const = default;
};

struct ConfigFile {
  std::uint32_t version = CURRENT_VERSION;
  std::map<ProfileId, ProfileOverride> profiles;
  std::vector<CustomProfile> custom_profiles;
  std::vector<MacroSpec> macros;
  DisplaySettings display;
  BuddySettings buddy;
  OnboardingState onboarding;
  UpdateSettings updates;

  bool operator==(const ConfigFile&) const = default;

  // Reads the record from the top-level value; absent sections take their
  // defaults. The version is read as a number, not judged.
  static std::expected<ConfigFile, ReadError> from_json(const nlohmann::json& value);
  nlohmann::ordered_json to_json() const;

  // The checks of a usable file that need no resolution, in order; the
  // message of the first that fails.
  std::expected<void, std::string_view> check() const;

  // Whether a control slot of any built-in override or custom profile runs
  // the macro with exactly this id. Rotations cannot name macros.
  bool macro_bound(std::string_view macro_id) const;
};

// Whether the top-level object of a file holds the key "onboarding" at all.
bool onboarding_key_present(const nlohmann::json& top);

// Reads a file being loaded. A file without the key "onboarding" was written
// before first-run setup existed, and its user has long been set up: its
// setup counts as completed.
std::expected<ConfigFile, ReadError> load_config_file(const nlohmann::json& top);

}  // namespace config::schema
