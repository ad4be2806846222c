#pragma once

// Records about the application itself: its version and protocol, the
// first-run setup flags and the launch-at-login setting; and the mascot
// action words the page sends.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/dto/common.hpp"
#include "morvel-model/mascot.hpp"

namespace ipc::dto {

// This build's version and the commit it was built from.
inline constexpr std::string_view APP_VERSION = "0.3.1";
inline constexpr std::string_view APP_SOURCE_ID = "fa267e03eced";
// The protocol majors this build speaks.
inline constexpr std::array<std::uint16_t, 1> SUPPORTED_MAJORS{0};
// The platform the records name: this build is the macOS companion.
inline constexpr std::string_view PLATFORM_WORD = "macos";

struct AppInfoDto {
  std::string app_version;
  ProtocolVersionDto protocol_version;
  std::vector<std::uint16_t> supported_majors;
  bool device_studio_enabled = false;
  std::optional<std::string> source_id;

  bool operator==(const AppInfoDto&) const = default;
};

AppInfoDto app_info(bool device_studio);

struct OnboardingDto {
  bool completed = false;
  bool accessibility_asked = false;

  bool operator==(const OnboardingDto&) const = default;
};

struct StartupSettingsDto {
  bool launch_at_login = false;
  std::string platform{PLATFORM_WORD};

  bool operator==(const StartupSettingsDto&) const = default;
};

// "greet" to "comfort"; any other word, case included, names none.
std::optional<morvel_model::mascot::MascotAction> mascot_action_from_token(std::string_view word);

nlohmann::ordered_json to_json(const AppInfoDto& record);
nlohmann::ordered_json to_json(const OnboardingDto& record);
nlohmann::ordered_json to_json(const StartupSettingsDto& record);

}  // namespace ipc::dto
