/*
 * Checks the exact JSON text of the application records, key order included, and the match from
 * mascot words to actions. A change of version, source id, protocol version or supported majors
 * has to be carried into the expected text.
 */
#include "ipc/dto/app.hpp"

#include <gtest/gtest.h>

namespace {

using morvel_model::mascot::MascotAction;

TEST(AppInfoDto, NamesThisBuildAndItsProtocol) {
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::app_info(false)).dump(),
            R"({"appVersion":"0.3.1","protocolVersion":{"major":0,"minor":3},"supportedMajors":[0],)"
            R"("deviceStudioEnabled":false,"sourceId":"fa267e03eced"})");
  EXPECT_TRUE(ipc::dto::app_info(true).device_studio_enabled);
}

TEST(AppRecords, OnboardingAndStartupSettings) {
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::OnboardingDto{true, false}).dump(),
            R"({"completed":true,"accessibilityAsked":false})");
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::StartupSettingsDto{.launch_at_login = true}).dump(),
            R"({"launchAtLogin":true,"platform":"macos"})");
}

TEST(MascotActionToken, TheFiveWordsExactly) {
  struct Case {
    const char* word;
    std::optional<MascotAction> action;
  };
  // The last four cases give nothing: a capital letter, a trailing space, an empty word and a word
  // that none of the listed actions has.
  const Case cases[] = {
      {"greet", MascotAction::Greet},     {"pet", MascotAction::Pet},         {"tickle", MascotAction::Tickle},
      {"surprise", MascotAction::Surprise}, {"comfort", MascotAction::Comfort}, {"Greet", std::nullopt},
      {"greet ", std::nullopt},           {"", std::nullopt},                 {"hug", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ipc::dto::mascot_action_from_token(c.word), c.action) << c.word;
}

}  // namespace
