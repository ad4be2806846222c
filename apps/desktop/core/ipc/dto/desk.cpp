/*
 * Builds the page's records for desk actions, microphones and running applications, and writes
 * these and the desk status as JSON. The builders settle the limits first: they cut names, refuse
 * overlong ids and bring feedback codes into range. The writers then turn enum values into words
 * through the tables below and put keys in a fixed order. The desk status writer calls the smaller
 * writers for its nested records. Nothing here keeps state between calls.
 */
#include "ipc/dto/desk.hpp"

#include <string_view>

#include "base/unicode.hpp"
#include "config/schema.hpp"
#include "config/text_rules.hpp"
#include "ipc/dto/common.hpp"

namespace ipc::dto {
namespace {

using platform::MicMute;

// A word's position is the number of its ActionResultDto value (4 is Error and gives "error"), so
// the table and the enum must change together.
constexpr std::array<std::string_view, 5> RESULT_WORDS{"processing", "stateConfirmed", "executionConfirmed",
                                                       "unverified", "error"};
constexpr std::array<std::string_view, 4> MIC_MUTED_WORDS{"yes", "no", "partial", "unknown"};
// Ordered by the numbers of MicDeviceStateDto; the last three words split one platform state,
// CannotMute, by whether the device is capturing.
constexpr std::array<std::string_view, 6> MIC_DEVICE_WORDS{"muted",          "live",           "unknown",
                                                           "cannotMuteIdle", "cannotMuteLive", "cannotMuteUnknown"};
constexpr std::array<std::string_view, 3> MEDIA_WORDS{"playing", "paused", "stopped"};

// The page's limits on what the platform names, in characters; an id is
// held to the settings' own rule.
constexpr std::size_t MAX_APP_NAME_CHARACTERS = 1024;
constexpr std::size_t MAX_MIC_NAME_CHARACTERS = 256;

// An unbound control becomes null, so its key or array place stays in the JSON.
nlohmann::ordered_json action_word_or_null(const std::optional<desk::actions::ActionCode>& code) {
  return or_null(code, [](desk::actions::ActionCode c) { return desk::actions::word(c); });
}

MicDeviceStateDto device_state(const platform::MicDevice& device) {
  switch (device.mute) {
    case MicMute::Muted: return MicDeviceStateDto::Muted;
    case MicMute::Live: return MicDeviceStateDto::Live;
    case MicMute::Unknown: return MicDeviceStateDto::Unknown;
    // Leaves the switch because this state alone also depends on capturing.
    case MicMute::CannotMute: break;
  }
  // An unset capturing value has to be handled before the next line dereferences it.
  if (!device.capturing) return MicDeviceStateDto::CannotMuteUnknown;
  return *device.capturing ? MicDeviceStateDto::CannotMuteLive : MicDeviceStateDto::CannotMuteIdle;
}

}  // namespace

// The bound is the last enum value, so a value added after Error has to move it. Code 4 gives
// Error; 5 and above give Unverified instead of an enum value without a word.
ActionResultDto action_result(std::uint8_t feedback_code) {
  if (feedback_code > static_cast<std::uint8_t>(ActionResultDto::Error)) return ActionResultDto::Unverified;
  return static_cast<ActionResultDto>(feedback_code);
}

DeskActionDto desk_action_dto(desk::actions::ActionCode action, const desk::actions::Outcome& outcome) {
  return DeskActionDto{action, action_result(outcome.result), outcome.permission_required};
}

// For 0x0A04 the shift leaves 0x0A, the code of "macro", and the mask leaves 4, which
// action_result reads as Error.
std::optional<DeskActionDto> last_action_dto(std::uint16_t recorded, bool permission_required) {
  auto code = static_cast<std::uint8_t>(recorded >> 8);
  // Checked before the cast below, so that 0x0B00, whose code 11 has no word, ends here.
  if (!desk::actions::action_word(code)) return std::nullopt;
  return DeskActionDto{static_cast<desk::actions::ActionCode>(code),
                       action_result(static_cast<std::uint8_t>(recorded & 0xFF)), permission_required};
}

// One pass fills the device list and three flags, from which the summary is then chosen. The
// in_use argument concerns recording as a whole and affects only live; each device's own capturing
// value affects muted.
MicDto mic_dto(std::span<const platform::MicDevice> devices, std::optional<bool> in_use) {
  MicDto record;
  record.in_use = in_use;
  bool any_open = false;  // a device that is live now or may be
  bool any_muted = false;
  bool any_unknown = false;
  for (const auto& device : devices) {
    // Devices keep the order they came in, and one whose name is cut still counts in the summary.
    record.devices.push_back(
        MicDeviceDto{std::string(base::unicode::first_characters(device.name, MAX_MIC_NAME_CHARACTERS)),
                     device_state(device)});
    switch (device.mute) {
      case MicMute::Muted: any_muted = true; break;
      case MicMute::Live: any_open = true; break;
      case MicMute::Unknown: any_unknown = true; break;
      case MicMute::CannotMute:
        // Unknown use counts as open. A device known to be idle sets no flag, so next to a muted
        // one the sum is Yes, and on its own it is No.
        if (device.capturing.value_or(true)) any_open = true;
        break;
    }
  }
  // Tested first, since an empty list sets no flag and would otherwise end as No.
  if (devices.empty()) {
    record.muted = MicMutedDto::Unknown;
  } else if (any_open) {
    // An open device outweighs an unknown one: unknown with live gives No, and adding a muted one
    // gives Partial.
    record.muted = any_muted ? MicMutedDto::Partial : MicMutedDto::No;
  } else if (any_unknown) {
    record.muted = MicMutedDto::Unknown;
  } else {
    // Reached when each device is either muted or unmutable and idle.
    record.muted = any_muted ? MicMutedDto::Yes : MicMutedDto::No;
  }
  // Needs muted to be settled above. An empty in_use compares unequal to true, so unknown use
  // never gives live.
  record.live = (record.muted == MicMutedDto::No || record.muted == MicMutedDto::Partial) && in_use == true;
  return record;
}

nlohmann::ordered_json to_json(const DeskActionDto& record) {
  nlohmann::ordered_json json;
  json["action"] = desk::actions::word(record.action);
  json["result"] = word_of(RESULT_WORDS, record.result);
  json["permissionRequired"] = record.permission_required;
  return json;
}

nlohmann::ordered_json to_json(const MicDto& record) {
  nlohmann::ordered_json json;
  json["muted"] = word_of(MIC_MUTED_WORDS, record.muted);
  json["inUse"] = or_null(record.in_use);
  json["live"] = record.live;
  // Made as an array from the start, so no devices gives [] and not null.
  auto devices = nlohmann::ordered_json::array();
  for (const auto& device : record.devices) {
    nlohmann::ordered_json entry;
    entry["name"] = device.name;
    entry["state"] = word_of(MIC_DEVICE_WORDS, device.state);
    devices.push_back(std::move(entry));
  }
  json["devices"] = std::move(devices);
  return json;
}

std::optional<RunningAppDto> running_app_dto(std::string_view id, std::string_view name) {
  // A prefix shorter than the id means something was cut. Sizes are in bytes but the limit counts
  // characters: 128 four-byte characters pass whole at 512 bytes, while 129 plain letters are
  // refused. The id is never shortened, since a cut one would no longer be the application's own.
  if (base::unicode::first_characters(id, config::resolve::MAX_APP_CHARACTERS).size() < id.size()) return std::nullopt;
  return RunningAppDto{std::string(id), std::string(base::unicode::first_characters(name, MAX_APP_NAME_CHARACTERS))};
}

nlohmann::ordered_json to_json(const RunningAppDto& record) {
  nlohmann::ordered_json json;
  json["id"] = record.id;
  json["name"] = record.name;
  return json;
}

nlohmann::ordered_json to_json(const std::vector<RunningAppDto>& records) {
  auto json = nlohmann::ordered_json::array();
  for (const auto& record : records) json.push_back(to_json(record));
  return json;
}

nlohmann::ordered_json to_json(const DeskStatusDto& record) {
  nlohmann::ordered_json json;
  // The mode's number picks the view word, so both must be numbered alike; at() throws for a
  // number past the table.
  json["mode"] = config::schema::VIEW_WORDS.at(static_cast<std::size_t>(record.mode));
  json["volumePercent"] = or_null(record.volume_percent);
  json["muted"] = or_null(record.muted);
  json["media"] = or_null(record.media, [](auto media) { return word_of(MEDIA_WORDS, media); });
  json["cpuPercent"] = or_null(record.cpu_percent);
  json["ramPercent"] = or_null(record.ram_percent);
  json["highLoad"] = record.high_load;
  json["pressAction"] = action_word_or_null(record.press_action);
  json["holdAction"] = action_word_or_null(record.hold_action);
  // A constant, as the record has no field for a double press.
  json["doublePressAction"] = "nextView";
  // Each array keeps three places, with null for an unbound button, so the index still tells which
  // button is meant.
  auto words = [](const std::array<std::optional<desk::actions::ActionCode>, 3>& codes) {
    auto array = nlohmann::ordered_json::array();
    for (const auto& code : codes) array.push_back(action_word_or_null(code));
    return array;
  };
  json["buttonActions"] = words(record.button_actions);
  json["buttonHoldActions"] = words(record.button_hold_actions);
  json["profileId"] = record.profile_id;
  json["profile"] = or_null(record.profile);
  json["pinned"] = record.pinned;
  json["rotateLabel"] = record.rotate_label;
  json["buttonLabels"] = record.button_labels;
  json["mediaTitle"] = or_null(record.media_title);
  json["mediaArtist"] = or_null(record.media_artist);
  json["lastAction"] = or_null(record.last_action, [](const DeskActionDto& action) { return to_json(action); });
  json["mic"] = to_json(record.mic);
  json["recentApp"] = or_null(record.recent_app, [](const RunningAppDto& app) { return to_json(app); });
  return json;
}

}  // namespace ipc::dto
