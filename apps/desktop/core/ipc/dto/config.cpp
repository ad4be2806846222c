/*
 * Writes the settings records as JSON and reads the page's view words back into views. A ConfigDto
 * is written from the outside in: its writer calls the one for each profile, which calls those for
 * rotation, slots and buttons, while specs and macros write themselves. Optional values go through
 * or_null, so their keys are present even when there is no value. In the other direction,
 * display_settings_from_tokens checks a pair of words and gives either both views or an error
 * text.
 */
#include "ipc/dto/config.hpp"

#include "ipc/dto/common.hpp"

namespace ipc::dto {
namespace {

// Indexed by the enumerator's value through word_of, so the order must follow ConfigNoticeDto:
// Migrated = 2 gives "migrated". An enumerator added without a word here makes at() throw
// std::out_of_range.
constexpr std::array<std::string_view, 5> NOTICE_WORDS{"recoveredCorrupt", "recoveredNewerVersion", "migrated",
                                                       "backupFailed", "settingsSetAside"};

nlohmann::ordered_json to_json(const RotateDto& record) {
  nlohmann::ordered_json json;
  json["spec"] = record.spec.to_json();
  json["deviceLabel"] = record.device_label;
  json["overridden"] = record.overridden;
  return json;
}

nlohmann::ordered_json to_json(const HoldDto& record) {
  // The pin gesture becomes a bare JSON string and an ordinary hold an object, so a reader of
  // "hold" has to accept both shapes.
  if (std::holds_alternative<PinHold>(record)) return "pin";
  return to_json(std::get<SlotDto>(record));
}

}  // namespace

std::string_view word(ConfigNoticeDto notice) { return word_of(NOTICE_WORDS, notice); }

DisplaySettingsDto display_settings_dto(const config::schema::DisplaySettings& display) {
  // The private constructor keeps DisplaySettingsDto from being an aggregate, so the values are
  // passed by position: default view, double-press view, brightness.
  return DisplaySettingsDto(display.default_view, display.secondary_view, display.brightness);
}

BuddySettingsDto buddy_settings_dto(const config::schema::BuddySettings& buddy) {
  return BuddySettingsDto{buddy.reactions, buddy.intensity};
}

std::optional<config::schema::View> display_mode_from_token(std::string_view word) {
  // The position in VIEW_WORDS is taken as the numeric value of the View, so the list has to stay
  // in enumerator order.
  for (std::size_t code = 0; code < config::schema::VIEW_WORDS.size(); ++code) {
    if (config::schema::VIEW_WORDS[code] == word) return static_cast<config::schema::View>(code);
  }
  return std::nullopt;
}

std::expected<DisplayViews, std::string> display_settings_from_tokens(std::string_view default_view,
                                                                      std::string_view double_press_view) {
  auto view = display_mode_from_token(default_view);
  if (!view) return std::unexpected("unknown default view");
  // "cycle" is not a view word and would fail the lookup, so it skips the block below and keeps
  // this initial value.
  auto secondary = config::schema::SecondaryView::cycle();
  if (double_press_view != "cycle") {
    auto double_press = display_mode_from_token(double_press_view);
    if (!double_press) return std::unexpected("unknown double-press view");
    // "clock" with "clock" ends here as an error, while "clock" with "cycle" passes, since only a
    // named view is compared.
    if (*double_press == *view) return std::unexpected("the double-press view must differ from the default view");
    secondary = config::schema::SecondaryView::of(*double_press);
  }
  return DisplayViews{*view, secondary};
}

nlohmann::ordered_json to_json(const SlotDto& record) {
  nlohmann::ordered_json json;
  // A null action does not by itself mean an unbound slot: slot_dto also leaves it empty for an
  // action without a record form, and then deviceLabel still has text.
  json["action"] = or_null(record.action, [](const config::schema::ActionSpec& spec) { return spec.to_json(); });
  json["label"] = or_null(record.label);
  json["deviceLabel"] = record.device_label;
  json["overridden"] = record.overridden;
  return json;
}

nlohmann::ordered_json to_json(const ProfileConfigDto& record) {
  nlohmann::ordered_json json;
  json["id"] = record.id;
  json["name"] = record.name;
  json["custom"] = record.custom;
  json["inPinCycle"] = record.in_pin_cycle;
  json["apps"] = record.apps;
  json["rotate"] = to_json(record.rotate);
  json["heldRotate"] =
      or_null(record.held_rotate, [](const config::schema::RotateSpec& spec) { return spec.to_json(); });
  json["heldRotateOverridden"] = record.held_rotate_overridden;
  json["press"] = to_json(record.press);
  json["hold"] = to_json(record.hold);
  auto buttons = nlohmann::ordered_json::array();
  for (const auto& button : record.buttons) {
    nlohmann::ordered_json entry;
    entry["press"] = to_json(button.press);
    entry["hold"] = to_json(button.hold);
    buttons.push_back(std::move(entry));
  }
  json["buttons"] = std::move(buttons);
  return json;
}

nlohmann::ordered_json to_json(const DisplaySettingsDto& record) {
  nlohmann::ordered_json json;
  json["defaultView"] = config::schema::word(record.default_view);
  json["secondaryView"] = record.secondary_view.word();
  json["brightness"] = record.brightness;
  return json;
}

nlohmann::ordered_json to_json(const BuddySettingsDto& record) {
  nlohmann::ordered_json json;
  json["reactions"] = record.reactions;
  json["intensity"] = config::schema::word(record.intensity);
  return json;
}

nlohmann::ordered_json to_json(const ConfigDto& record) {
  nlohmann::ordered_json json;
  json["version"] = record.version;
  json["revision"] = record.revision;
  json["notice"] = or_null(record.notice, [](ConfigNoticeDto notice) { return word(notice); });
  auto profiles = nlohmann::ordered_json::array();
  for (const auto& profile : record.profiles) profiles.push_back(to_json(profile));
  json["profiles"] = std::move(profiles);
  auto macros = nlohmann::ordered_json::array();
  for (const auto& macro : record.macros) macros.push_back(macro.to_json());
  json["macros"] = std::move(macros);
  json["display"] = to_json(record.display);
  json["buddy"] = to_json(record.buddy);
  return json;
}

}  // namespace ipc::dto
