/*
 * Runs the event emitters against a recording shell and checks the name, target window and exact
 * JSON of what was sent. Two tests follow an activity entry from the log through its emission,
 * once delivered and once refused. The others go through `expect_one`, which runs an emitter
 * twice, first with sending working and then with it failing. Payloads are compared as dumped
 * text, so a renamed, reordered or added key fails a test.
 */
#include "ipc/events.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "shell/recording.hpp"

namespace {

using namespace std::chrono_literals;

TEST(ActivityLogEvent, OneRecordedEntryIsSentOnceToEveryWindowWithItsRecord) {
  // The clock stands still at this second, which is the "at" time 2026-01-05T09:03:07Z in the
  // expected record.
  base::clock::ManualWallClock clock(base::clock::WallTime(1'767'603'787s));
  activity::ActivityLog log(activity::ACTIVITY_LOG_CAPACITY, clock);
  shell::RecordingShell shell;

  auto event = log.record(activity::ActivityKind::DeskActionRequested, activity::ActivityDetail::DeskAction{4});
  ipc::events::emit_activity_log(shell, event);

  auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "activity-log://event");
  // No window name means the event was addressed to every window; the splash events below carry
  // one.
  EXPECT_EQ(events[0].window, std::nullopt);
  // The id is taken from the recorded entry, so the test does not depend on where the log starts
  // counting. Doubled braces are fmt's way of writing a literal brace.
  EXPECT_EQ(events[0].payload.dump(),
            fmt::format(R"({{"id":{},"at":"2026-01-05T09:03:07Z","type":"deskActionRequested",)"
                        R"("summary":"Action requested.","severity":"info","source":"action","outcome":"started",)"
                        R"("metadata":{{"retryCount":0,"elapsedMs":0,"action":"shortcut"}}}})",
                        event.id));
}

TEST(ActivityLogEvent, AFailedSendIsDropped) {
  activity::ActivityLog log(activity::ACTIVITY_LOG_CAPACITY);
  shell::RecordingShell shell;
  shell.set_emissions_fail(true);
  ipc::events::emit_activity_log(shell, log.record(activity::ActivityKind::ConfigSaved));
  shell.set_emissions_fail(false);
  // Tried once, refused, and neither retried nor sent later.
  const auto refused = shell.refused_events();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].name, "activity-log://event");
  // This log was given no fixed clock, so only the type is compared and not the whole record with
  // its time.
  EXPECT_EQ(refused[0].payload["type"], "configSaved");
  // A second entry shows that the first was not queued: a late retry would make two delivered
  // events here instead of one.
  ipc::events::emit_activity_log(shell, log.record(activity::ActivityKind::ConfigSaved));
  EXPECT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.refused_events().size(), 1u);
  // Both entries are found, though one send was refused: recording happens before the emission and
  // does not depend on it.
  EXPECT_EQ(log.recent(2).size(), 2u) << "the entry stays in the log for the page to read";
}

// What one emitter should produce. An empty `window` stands for every window, and `payload` is the
// compact dump, without spaces and with its keys in order.
struct Expected {
  const char* name;
  std::optional<std::string> window;
  std::string payload;
};

// Each emitter sends exactly one event with its name, target and payload.
void expect_one(const std::function<void(shell::AppHandle&)>& emit, const Expected& expected) {
  // A fresh shell for each call keeps the counts at exactly one.
  shell::RecordingShell shell;
  emit(shell);
  auto events = shell.events();
  // Guards the indexing below. A failed ASSERT returns from this function only, so the calling
  // test goes on to its next event; the name in the message tells which one failed.
  ASSERT_EQ(events.size(), 1u) << expected.name;
  EXPECT_EQ(events[0].name, expected.name);
  EXPECT_EQ(events[0].window, expected.window) << expected.name;
  EXPECT_EQ(events[0].payload.dump(), expected.payload) << expected.name;

  // A failed send is dropped: it was tried once, with the same event, and
  // nothing is retried once sending works again.
  shell.clear_events();
  shell.set_emissions_fail(true);
  // The same callable runs a second time, so an emitter passed in must not use up what it
  // captured.
  emit(shell);
  shell.set_emissions_fail(false);
  const auto refused = shell.refused_events();
  ASSERT_EQ(refused.size(), 1u) << expected.name;
  EXPECT_EQ(refused[0].name, expected.name);
  EXPECT_EQ(refused[0].payload.dump(), expected.payload) << expected.name;
  // The first, delivered event was cleared above, so anything found here would be a late retry.
  EXPECT_TRUE(shell.events().empty()) << expected.name;
}

TEST(Events, EachEventGoesOutWithItsNameTargetAndPayload) {
  expect_one([](shell::AppHandle& app) {
               ipc::events::emit_connection_status(app, ipc::dto::initial_connection_status());
             },
             {"connection://status", std::nullopt,
              R"({"connection":"disconnected","desired":"idle","reported":null,"device":null,)"
              R"("incompatibleReason":null,"retryCount":0,"connectionGeneration":0,"capabilities":[],)"
              R"("mascotInteraction":false,"mascotAction":null,"host":"active"})"});

  // Only some fields are set; the rest of the expected record, such as the mode "buddy" and the
  // nulls, comes from the defaults. A changed default therefore fails this test too.
  ipc::dto::DeskStatusDto desk;
  desk.profile_id = "general";
  desk.rotate_label = "Volume";
  desk.button_labels = {"Prev", "Play", "Next"};
  // This code and flag come out as "playPause", "executionConfirmed" and a required permission in
  // the expected record.
  desk.last_action = ipc::dto::last_action_dto(0x0102, true);
  expect_one([&](shell::AppHandle& app) { ipc::events::emit_desk_status(app, desk); },
             {"desk://status", std::nullopt,
              R"({"mode":"buddy","volumePercent":null,"muted":null,"media":null,"cpuPercent":null,)"
              R"("ramPercent":null,"highLoad":false,"pressAction":null,"holdAction":null,)"
              R"("doublePressAction":"nextView","buttonActions":[null,null,null],)"
              R"("buttonHoldActions":[null,null,null],"profileId":"general","profile":null,"pinned":false,)"
              R"("rotateLabel":"Volume","buttonLabels":["Prev","Play","Next"],"mediaTitle":null,)"
              R"("mediaArtist":null,"lastAction":{"action":"playPause","result":"executionConfirmed",)"
              R"("permissionRequired":true},"mic":{"muted":"unknown","inUse":null,"live":false,"devices":[]},)"
              R"("recentApp":null})"});

  // A record made from the settings' defaults shows their defaults.
  ipc::dto::ConfigDto config{.version = 2, .revision = 3, .notice = std::nullopt, .profiles = {}, .macros = {},
                             .display = ipc::dto::display_settings_dto({}), .buddy = {}};
  expect_one([&](shell::AppHandle& app) { ipc::events::emit_config_changed(app, config); },
             {"config://changed", std::nullopt,
              R"({"version":2,"revision":3,"notice":null,"profiles":[],"macros":[],)"
              R"("display":{"defaultView":"buddy","secondaryView":"system","brightness":5},)"
              R"("buddy":{"reactions":true,"intensity":"normal"}})"});

  // The expected key joins the three parts of `OfferKey` with colons, the last part first:
  // {"0a1b2c3d", "0.1.4", 2} gives "2:0a1b2c3d:0.1.4".
  auto offer = ipc::dto::firmware_offer_dto(
      firmware_offer::OfferOptional{firmware_offer::OfferKey{"0a1b2c3d", "0.1.4", 2}, "0.1.3", "0.1.4"}, "Nubo");
  expect_one([&](shell::AppHandle& app) { ipc::events::emit_firmware_offer(app, offer); },
             {"firmware://offer", std::nullopt,
              R"({"kind":"offerOptional","product":"Nubo","from":"0.1.3","to":"0.1.4","reason":null,)"
              R"("key":"2:0a1b2c3d:0.1.4"})"});

  expect_one([](shell::AppHandle& app) { ipc::events::emit_startup_changed(app, {.launch_at_login = true}); },
             {"startup://changed", std::nullopt, R"({"launchAtLogin":true,"platform":"macos"})"});

  // The reason stays null because only the disabled state has one.
  auto status = ipc::dto::update_status_dto(updater::policy::Machine::start({updater::policy::Availability::Unsupported{}}), true);
  expect_one([&](shell::AppHandle& app) { ipc::events::emit_update_status(app, status); },
             {"updater://status", std::nullopt,
              R"({"state":"unsupported","reason":null,"currentVersion":"0.3.1","lastChecked":null,)"
              R"("autoCheck":true,"update":null,"progress":null})"});

  // An event without data dumps as the word null, not as an empty text.
  expect_one([](shell::AppHandle& app) { ipc::events::emit_updater_show(app); },
             {"updater://show", std::nullopt, "null"});
  expect_one([](shell::AppHandle& app) { ipc::events::emit_firmware_show_offer(app); },
             {"firmware://show-offer", std::nullopt, "null"});
  // The payload is a JSON string, so its dump keeps the quotes.
  expect_one([](shell::AppHandle& app) { ipc::events::emit_splash_phase(app, ipc::events::SplashPhase::Starting); },
             {"splash-phase", "splash", R"("starting")"});
  expect_one([](shell::AppHandle& app) { ipc::events::emit_splash_phase(app, ipc::events::SplashPhase::Looking); },
             {"splash-phase", "splash", R"("looking")"});
  expect_one([](shell::AppHandle& app) { ipc::events::emit_splash_close(app); },
             {"splash-close", "splash", "null"});
}

}  // namespace
