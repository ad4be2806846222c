/*
 * Describes this build and writes the application records as JSON for the page, and turns mascot
 * words from the page back into actions. Keys come out in the order they are assigned, because
 * ordered_json keeps insertion order, and the tests compare the dumped text, so moving an
 * assignment changes the output.
 */
#include "ipc/dto/app.hpp"

#include "morvel-model/version.hpp"

namespace ipc::dto {

AppInfoDto app_info(bool device_studio) {
  return AppInfoDto{
      .app_version = std::string(APP_VERSION),
      .protocol_version = protocol_version_dto(morvel_model::version::COMPANION_PROTOCOL),
      .supported_majors = {SUPPORTED_MAJORS.begin(), SUPPORTED_MAJORS.end()},
      .device_studio_enabled = device_studio,
      .source_id = std::string(APP_SOURCE_ID),
  };
}

std::optional<morvel_model::mascot::MascotAction> mascot_action_from_token(std::string_view word) {
  using morvel_model::mascot::MascotAction;
  // Matching goes through each listed action's own word, so an action left out of this list is not
  // recognised even if the model has a word for it.
  for (auto action : {MascotAction::Greet, MascotAction::Pet, MascotAction::Tickle, MascotAction::Surprise,
                      MascotAction::Comfort}) {
    if (morvel_model::mascot::word(action) == word) return action;
  }
  return std::nullopt;
}

nlohmann::ordered_json to_json(const AppInfoDto& record) {
  nlohmann::ordered_json json;
  json["appVersion"] = record.app_version;
  json["protocolVersion"] = to_json(record.protocol_version);
  json["supportedMajors"] = record.supported_majors;
  json["deviceStudioEnabled"] = record.device_studio_enabled;
  // An absent source id still writes its key, with null as the value.
  json["sourceId"] = or_null(record.source_id);
  return json;
}

nlohmann::ordered_json to_json(const OnboardingDto& record) {
  nlohmann::ordered_json json;
  json["completed"] = record.completed;
  json["accessibilityAsked"] = record.accessibility_asked;
  return json;
}

nlohmann::ordered_json to_json(const StartupSettingsDto& record) {
  nlohmann::ordered_json json;
  json["launchAtLogin"] = record.launch_at_login;
  json["platform"] = record.platform;
  return json;
}

}  // namespace ipc::dto
