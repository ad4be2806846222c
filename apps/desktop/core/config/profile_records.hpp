#pragma once

// The user's profile changes as kept in the settings file: overrides of the
// built-in profiles (only what differs) and user-made profiles with their own
// complete bindings. Whether their values make sense is decided when the
// settings are resolved, not here.

#include <array>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/action_records.hpp"

namespace config::schema {

inline constexpr std::size_t BUTTON_COUNT = 3;

// One control slot. A slot without an action binds nothing: in an override it
// unbinds what the built-in profile binds there.
struct SlotSpec {
  std::optional<ActionSpec> action;
  std::optional<std::string> label;

  bool operator==(const SlotSpec&) const = default;

  static std::expected<SlotSpec, ReadError> from_json(const nlohmann::json& value);
  // set_binding's slot argument: a slot record, or null or a missing key for none.
  static std::expected<std::optional<SlotSpec>, std::string> optional_from_command(
      std::string_view command, std::string_view key, const nlohmann::json& args);
  nlohmann::ordered_json to_json() const;
};

// The press and hold slots of one button; an absent slot keeps the built-in binding.
struct ButtonOverride {
  std::optional<SlotSpec> press;
  std::optional<SlotSpec> hold;

  bool operator==(const ButtonOverride&) const = default;
  bool is_empty() const { return !press && !hold; }

  static std::expected<ButtonOverride, ReadError> from_json(const nlohmann::json& value);
  nlohmann::ordered_json to_json() const;
};

// What differs from one built-in profile. Absent parts keep the built-in ones.
struct ProfileOverride {
  std::optional<RotateSpec> rotate;
  std::optional<RotateSpec> held_rotate;
  std::optional<SlotSpec> press;  // knob press
  std::optional<SlotSpec> hold;   // knob hold
  std::array<ButtonOverride, BUTTON_COUNT> buttons;
  std::vector<std::string> added_apps;
  std::vector<std::string> removed_apps;
  bool in_pin_cycle = false;

  bool operator==(const ProfileOverride&) const = default;
  // The override that changes nothing; the edits drop such overrides.
  bool is_empty() const;

  static std::expected<ProfileOverride, ReadError> from_json(const nlohmann::json& value);
  nlohmann::ordered_json to_json() const;
};

// A profile the user made, with its own applications and a complete set of bindings.
struct CustomProfile {
  std::string id;
  std::string name;
  std::vector<std::string> apps;
  bool in_pin_cycle = false;
  ProfileOverride bindings;

  bool operator==(const CustomProfile&) const = default;

  static std::expected<CustomProfile, ReadError> from_json(const nlohmann::json& value);
  nlohmann::ordered_json to_json() const;
};

}  // namespace config::schema
