#pragma once

// What the device shows and which bindings are in force, as the page reads
// it: the desk status with its bindings, labels, media texts, the last desk
// action and the microphones.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desk/actions.hpp"
#include "morvel-model/desk.hpp"
#include "platform/services.hpp"

namespace ipc::dto {

// How an action ended, as the page reads it. The device's quiet form of
// "unverified" reads as "unverified".
enum class ActionResultDto : std::uint8_t {
  Processing = 0,
  StateConfirmed = 1,
  ExecutionConfirmed = 2,
  Unverified = 3,
  Error = 4,
};

// The word of a feedback code; codes past "error" read as "unverified".
ActionResultDto action_result(std::uint8_t feedback_code);

struct DeskActionDto {
  desk::actions::ActionCode action = desk::actions::ActionCode::Volume;
  ActionResultDto result = ActionResultDto::Processing;
  // The action needs a permission the system refused.
  bool permission_required = false;

  bool operator==(const DeskActionDto&) const = default;
};

// The answer of an action test: the action that ran and how it ended.
DeskActionDto desk_action_dto(desk::actions::ActionCode action, const desk::actions::Outcome& outcome);

// The desk's record of its last action: the action code in the high byte and
// the feedback code in the low byte. A high byte that names no action gives
// none.
std::optional<DeskActionDto> last_action_dto(std::uint16_t recorded, bool permission_required);

enum class MicMutedDto : std::uint8_t { Yes = 0, No = 1, Partial = 2, Unknown = 3 };

enum class MicDeviceStateDto : std::uint8_t {
  Muted = 0,
  Live = 1,
  Unknown = 2,
  CannotMuteIdle = 3,
  CannotMuteLive = 4,
  CannotMuteUnknown = 5,
};

struct MicDeviceDto {
  std::string name;
  MicDeviceStateDto state = MicDeviceStateDto::Unknown;

  bool operator==(const MicDeviceDto&) const = default;
};

struct MicDto {
  MicMutedDto muted = MicMutedDto::Unknown;
  // Some application records from a microphone; none when that cannot be seen.
  std::optional<bool> in_use;
  // A microphone is open and not fully muted.
  bool live = false;
  std::vector<MicDeviceDto> devices;

  bool operator==(const MicDto&) const = default;
};

// The microphones summed up: all muted, none, some, or not known.
MicDto mic_dto(std::span<const platform::MicDevice> devices, std::optional<bool> in_use);

struct RunningAppDto {
  std::string id;  // bundle identifier
  std::string name;

  bool operator==(const RunningAppDto&) const = default;
};

// An application as the page takes it: its name cut to 1,024 characters, and
// none for an id past 128 characters, which no profile can hold and the page
// refuses (one such entry would fail the whole record).
std::optional<RunningAppDto> running_app_dto(std::string_view id, std::string_view name);

struct DeskStatusDto {
  morvel_model::desk::DeskMode mode = morvel_model::desk::DeskMode::Buddy;
  std::optional<std::uint8_t> volume_percent;
  std::optional<bool> muted;
  std::optional<morvel_model::desk::MediaStatus> media;
  std::optional<std::uint8_t> cpu_percent;
  std::optional<std::uint8_t> ram_percent;
  bool high_load = false;
  // The shown profile's bindings; none where unbound. A double press always
  // shows the next view.
  std::optional<desk::actions::ActionCode> press_action;
  std::optional<desk::actions::ActionCode> hold_action;
  std::array<std::optional<desk::actions::ActionCode>, 3> button_actions;
  std::array<std::optional<desk::actions::ActionCode>, 3> button_hold_actions;
  std::string profile_id;
  // The profile label the device shows; none when it is empty.
  std::optional<std::string> profile;
  bool pinned = false;
  std::string rotate_label;
  std::array<std::string, 3> button_labels;
  // Both or neither.
  std::optional<std::string> media_title;
  std::optional<std::string> media_artist;
  std::optional<DeskActionDto> last_action;
  MicDto mic;
  std::optional<RunningAppDto> recent_app;

  bool operator==(const DeskStatusDto&) const = default;
};

nlohmann::ordered_json to_json(const DeskActionDto& record);
nlohmann::ordered_json to_json(const MicDto& record);
nlohmann::ordered_json to_json(const RunningAppDto& record);
nlohmann::ordered_json to_json(const std::vector<RunningAppDto>& records);
nlohmann::ordered_json to_json(const DeskStatusDto& record);

}  // namespace ipc::dto
