#pragma once

// The settings as the page edits them: profiles with their effective
// bindings and what the user changed, macros, display and mascot settings;
// and the page's view words turned back into views.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/action_records.hpp"
#include "config/schema.hpp"

namespace ipc::dto {

// What the settings store had to do with the file it opened at start-up.
enum class ConfigNoticeDto : std::uint8_t {
  RecoveredCorrupt = 0,
  RecoveredNewerVersion = 1,
  Migrated = 2,
  BackupFailed = 3,
  SettingsSetAside = 4,
};

std::string_view word(ConfigNoticeDto notice);

struct RotateDto {
  config::schema::RotateSpec spec;
  std::string device_label;
  bool overridden = false;

  bool operator==(const RotateDto&) const = default;
};

struct SlotDto {
  // None when the slot is unbound.
  std::optional<config::schema::ActionSpec> action;
  std::optional<std::string> label;
  // What the device shows; empty when unbound.
  std::string device_label;
  bool overridden = false;

  bool operator==(const SlotDto&) const = default;
};

// The hold of the middle button: reserved for pinning profiles, written as
// the bare string "pin".
struct PinHold {
  bool operator==(const PinHold&) const = default;
};

using HoldDto = std::variant<SlotDto, PinHold>;

struct ButtonDto {
  SlotDto press;
  HoldDto hold;

  bool operator==(const ButtonDto&) const = default;
};

struct ProfileConfigDto {
  std::string id;
  std::string name;
  bool custom = false;
  bool in_pin_cycle = false;
  std::vector<std::string> apps;
  RotateDto rotate;
  std::optional<config::schema::RotateSpec> held_rotate;
  bool held_rotate_overridden = false;
  SlotDto press;
  SlotDto hold;
  std::array<ButtonDto, 3> buttons;

  bool operator==(const ProfileConfigDto&) const = default;
};

// Made only from the settings record, so that what the page is told and what
// the settings hold cannot disagree, defaults included.
struct DisplaySettingsDto {
  config::schema::View default_view;
  config::schema::SecondaryView secondary_view;
  std::uint8_t brightness;

  bool operator==(const DisplaySettingsDto&) const = default;

 private:
  friend DisplaySettingsDto display_settings_dto(const config::schema::DisplaySettings& display);
  DisplaySettingsDto(config::schema::View view, config::schema::SecondaryView secondary, std::uint8_t level)
      : default_view(view), secondary_view(secondary), brightness(level) {}
};

DisplaySettingsDto display_settings_dto(const config::schema::DisplaySettings& display);

struct BuddySettingsDto {
  bool reactions = true;
  config::schema::Intensity intensity = config::schema::Intensity::Normal;

  bool operator==(const BuddySettingsDto&) const = default;
};

struct ConfigDto {
  std::uint32_t version = 0;
  std::uint64_t revision = 0;
  std::optional<ConfigNoticeDto> notice;
  std::vector<ProfileConfigDto> profiles;
  std::vector<config::schema::MacroSpec> macros;
  DisplaySettingsDto display = display_settings_dto({});
  BuddySettingsDto buddy;

  bool operator==(const ConfigDto&) const = default;
};

BuddySettingsDto buddy_settings_dto(const config::schema::BuddySettings& buddy);

// "buddy", "clock", "volume", "media", "system"; any other word, case
// included, names no view.
std::optional<config::schema::View> display_mode_from_token(std::string_view word);

// The default view and the double-press view ("cycle" for none) the page
// chose; the brightness is left to the caller.
using DisplayViews = std::pair<config::schema::View, config::schema::SecondaryView>;
std::expected<DisplayViews, std::string> display_settings_from_tokens(std::string_view default_view,
                                                                      std::string_view double_press_view);

nlohmann::ordered_json to_json(const SlotDto& record);
nlohmann::ordered_json to_json(const ProfileConfigDto& record);
nlohmann::ordered_json to_json(const DisplaySettingsDto& record);
nlohmann::ordered_json to_json(const BuddySettingsDto& record);
nlohmann::ordered_json to_json(const ConfigDto& record);

}  // namespace ipc::dto
