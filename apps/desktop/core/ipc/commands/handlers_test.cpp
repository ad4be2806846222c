/*
 * Exercises the commands by name through the dispatch fixture and compares each answer with the
 * application state, a fixed text or the simulated system. A test first puts the state, the
 * simulated machine or the tools' exit statuses in place, then calls, then reads value() for a
 * success or error() for a refusal. GoogleTest builds a new object for each test, so each starts
 * with its own fixture. Within a test the steps build on each other, so their order matters.
 */
#include "ipc/commands/handlers.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "ipc/commands/dispatch_fixture.hpp"
#include "ipc/events.hpp"
#include "platform/hostsim/testing.hpp"
#include "platform/hostsim/tool_world.hpp"
#include "runtime/lifecycle.hpp"
#include "shell/autostart.hpp"

namespace {

using ipc::commands::testing::DeviceCommand;
using ipc::commands::testing::DispatchFixture;
using morvel_model::connection::ConnectionState;
using nlohmann::json;

class InlineCommands : public platform::hostsim::SimulatedMacTest {
 protected:
  DispatchFixture fixture;
};

TEST_F(InlineCommands, ReadinessIsSetByTheFirstReportAndLaterOnesChangeNothing) {
  EXPECT_FALSE(fixture.readiness->is_ready());
  // A command with nothing to report succeeds with JSON null, which is different from an error:
  // value() would throw on a refusal.
  EXPECT_EQ(fixture.call("app_ready").value(), nullptr);
  EXPECT_TRUE(fixture.readiness->is_ready());
  EXPECT_EQ(fixture.call("app_ready").value(), nullptr);
  EXPECT_TRUE(fixture.readiness->is_ready());
}

TEST_F(InlineCommands, RecordsAreTheStatesOwn) {
  EXPECT_EQ(fixture.call("get_app_info").value(), ipc::dto::to_json(ipc::dto::app_info(false)));
  EXPECT_EQ(fixture.call("get_connection_status").value(), ipc::dto::to_json(fixture.app->status_snapshot()));
  EXPECT_EQ(fixture.call("get_config").value(), ipc::dto::to_json(fixture.app->config_snapshot()));
  // Comparing the dumped text pins the key order as well as the values. "completed" stands before
  // "accessibilityAsked", which a JSON type that sorts its keys would turn round.
  EXPECT_EQ(fixture.call("get_onboarding").value().dump(), R"({"completed":false,"accessibilityAsked":false})");
  EXPECT_EQ(fixture.call("get_firmware_offer").value(), ipc::dto::to_json(fixture.app->firmware_offer_snapshot()));
  EXPECT_EQ(fixture.call("get_firmware_status").value(), firmware::to_json(fixture.app->firmware_status_snapshot()));
  const auto catalog = fixture.call("list_action_catalog").value();
  ASSERT_TRUE(catalog.is_array());
  EXPECT_FALSE(catalog.empty());
}

TEST_F(InlineCommands, DeskStatusAndDiagnosticsAnswerWhatTheDeviceThreadPublished) {
  // The test stands in for the device thread by writing the shared records under their locks; the
  // commands are expected to show exactly what was left there.
  fixture.app->desk->with_locked([](ipc::dto::DeskStatusDto& desk) {
    desk.volume_percent = 40;
    desk.media_title = "Blue in Green";
  });
  const auto desk = fixture.call("get_desk_status").value();
  EXPECT_EQ(desk, ipc::dto::to_json(fixture.app->desk_snapshot()));
  EXPECT_EQ(desk["mediaTitle"], "Blue in Green");

  fixture.app->diagnostics->with_locked([](ipc::dto::DiagnosticsSnapshot& snapshot) {
    snapshot.firmware_version = "1.2.3";
    snapshot.rtt_ms = 12;
  });
  const auto diagnostics = fixture.call("get_diagnostics").value();
  EXPECT_EQ(diagnostics["versions"]["firmware"], "1.2.3");
  EXPECT_EQ(diagnostics["connection"]["rttMs"], 12);
  // Only the firmware version and the round trip were written above, so the configuration part has
  // to come from elsewhere in the state: no macros are saved, hence 0.
  EXPECT_EQ(diagnostics["config"]["status"], "ok");
  EXPECT_EQ(diagnostics["config"]["macros"], 0);
}

TEST_F(InlineCommands, InternalsAskTheDeviceAndAnswerTheLastReportEvenWhenItIsGone) {
  const auto answer = fixture.call("get_device_internals").value();
  EXPECT_EQ(answer, ipc::dto::to_json(fixture.app->internals_snapshot()));
  auto sent = fixture.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<DeviceCommand::RequestInternals>(sent[0].value));

  // Without the receiving end the request reaches nobody, yet the command must still succeed with
  // the same last report.
  fixture.device_end.reset();
  EXPECT_EQ(fixture.call("get_device_internals").value(), answer);
}

TEST_F(InlineCommands, ActivityLogAnswersTheNewestEntriesOldestFirst) {
  for (auto kind : {activity::ActivityKind::FirmwareOfferAccepted, activity::ActivityKind::FirmwareOfferLater,
                    activity::ActivityKind::FirmwareOfferAccepted}) {
    fixture.app->activity->record(kind);
  }
  // Three entries, oldest first. A limit of 2 must drop all[0] and keep the order, so answer[0] is
  // all[1] and answer[1] is all[2].
  const auto all = fixture.app->activity->recent(3);
  const auto answer = fixture.call("get_activity_log", json{{"limit", 2}}).value();
  ASSERT_EQ(answer.size(), 2u);
  EXPECT_EQ(answer[0]["id"], all[1].id);
  EXPECT_EQ(answer[1]["id"], all[2].id);
  // A limit of zero is valid and gives an empty array, neither an error nor the whole log.
  EXPECT_EQ(fixture.call("get_activity_log", json{{"limit", 0}}).value(), nlohmann::ordered_json::array());
}

TEST_F(InlineCommands, AccessibilityAsksTheSystem) {
  EXPECT_EQ(fixture.call("get_accessibility").value(), "granted");
  platform::hostsim::sim().set_trusted(false);
  EXPECT_EQ(fixture.call("get_accessibility").value(), "missing");
  // Reading the approval twice, once while it is missing, must not bring up the system prompt;
  // only the request below may.
  EXPECT_EQ(platform::hostsim::sim().prompts_shown(), 0u);

  // The prompt is shown; the user has not answered it yet.
  EXPECT_EQ(fixture.call("request_accessibility").value(), "missing");
  EXPECT_EQ(platform::hostsim::sim().prompts_shown(), 1u);
  platform::hostsim::sim().set_trusted(true);
  EXPECT_EQ(fixture.call("request_accessibility").value(), "granted");
}

TEST_F(InlineCommands, AccessibilityResetAndPaneAnswerTheirTexts) {
  using platform::hostsim::Tool;
  platform::hostsim::ToolWorld world;
  platform::hostsim::sim().set_trusted(false);
  // A reset that works answers the approval as it stands afterwards, here "missing" because trust
  // was taken away above.
  EXPECT_EQ(fixture.call("reset_accessibility").value(), "missing");
  EXPECT_EQ(fixture.call("open_accessibility_settings").value(), nullptr);

  world.set_exit_status(Tool::Tccutil, 1);
  EXPECT_EQ(fixture.call("reset_accessibility").error(), "macOS did not reset the approval.");
  // The reset tool is still set to fail, but the text changes: the absent bundle identifier
  // decides the answer ahead of the tool's status.
  platform::hostsim::sim().set_bundle_identifier(true, std::nullopt);
  EXPECT_EQ(fixture.call("reset_accessibility").error(), "There is no approval to reset here.");
  world.set_exit_status(Tool::Open, 1);
  EXPECT_EQ(fixture.call("open_accessibility_settings").error(), "System Settings could not be opened.");
}

TEST_F(InlineCommands, StartupSettingsReadAndSwitchLaunchAtLogin) {
  // Without a configuration folder there is no entry to write.
  EXPECT_EQ(fixture.call("get_startup_settings").error(), runtime::lifecycle::NO_LOGIN_ITEM);
  EXPECT_EQ(fixture.call("set_launch_at_login", json{{"enabled", true}}).error(), runtime::lifecycle::NO_LOGIN_ITEM);

  std::string folder = (std::filesystem::temp_directory_path() / "morvel-login-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and `folder`
  // holds the real name afterwards.
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  // Nothing here creates the autostart folder, so the entry can only exist later if switching on
  // makes its parent too.
  const std::filesystem::path entry = std::filesystem::path(folder) / "autostart" / "morvel.desktop";
  // From here on the shell has a login item to manage, and the same two commands that were refused
  // above succeed.
  fixture.shell.manage(std::make_shared<shell::autostart::LaunchAtLogin>(entry, "/bin/morvel"));

  EXPECT_EQ(fixture.call("get_startup_settings").value().dump(), R"({"launchAtLogin":false,"platform":"macos"})");
  fixture.shell.clear_events();
  EXPECT_EQ(fixture.call("set_launch_at_login", json{{"enabled", true}}).value().dump(),
            R"({"launchAtLogin":true,"platform":"macos"})");
  EXPECT_TRUE(std::filesystem::exists(entry));
  const auto changed = fixture.shell.events_named(ipc::events::STARTUP_CHANGED_EVENT);
  // One switch gives one event, whose payload agrees with the command's own answer.
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].payload["launchAtLogin"], true);
  EXPECT_EQ(fixture.call("get_startup_settings").value()["launchAtLogin"], true);
  EXPECT_EQ(fixture.call("set_launch_at_login", json{{"enabled", false}}).value()["launchAtLogin"], false);
  EXPECT_FALSE(std::filesystem::exists(entry));
  std::filesystem::remove_all(folder);
}

TEST_F(InlineCommands, ProductArtIsNeverBuiltIn) {
  // A named product and an empty name are both answered with null as a success, so the page needs
  // no error path for missing art.
  EXPECT_EQ(fixture.call("get_product_art", json{{"product", "nubo"}}).value(), nullptr);
  EXPECT_EQ(fixture.call("get_product_art", json{{"product", ""}}).value(), nullptr);
}

}  // namespace
