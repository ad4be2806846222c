// The commands that act on the device, its firmware and its mascot, through
// the real dispatch: every refusal with its text and without a trace, and
// what each accepted command hands the device thread and tells the page.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ipc/commands/dispatch_fixture.hpp"
#include "ipc/commands/handlers.hpp"
#include "runtime/state_test_support.hpp"
#include "runtime/tray.hpp"
#include "support/temp_dir.hpp"

namespace {

using ipc::commands::testing::DeviceCommand;
using ipc::commands::testing::DispatchFixture;
using morvel_model::connection::ConnectionState;
using nlohmann::json;
using state_test::Offer;

// Expected when the receiving end of the command channel has been dropped. Like most of the texts
// here it is written out rather than shared with the handlers, so a change of wording there fails
// a test.
constexpr std::string_view GONE = "device runtime is not available";
// Refuses a state or a reaction while a firmware job runs. A second firmware job is refused with
// JOB_RUNNING instead, so the two texts are not interchangeable in the table.
constexpr std::string_view BUSY = ipc::commands::FIRMWARE_BUSY;
constexpr std::string_view JOB_RUNNING = "A firmware update is already in progress.";
constexpr std::string_view APP_INSTALLING = "An app update is being installed. Try again after restarting.";
constexpr std::string_view NO_FIRMWARE = "Firmware is unavailable in this application build.";
constexpr std::string_view NOT_FLASHABLE = "Connect a compatible device before flashing firmware.";
constexpr std::string_view BAD_TARGET = "Choose a valid catalog product and board before restoring firmware.";
constexpr std::string_view BOARD_ALONE = "Choose a product with the board before restoring firmware.";
constexpr std::string_view NOTHING_TO_INSTALL = "There is no firmware update to install.";
constexpr std::string_view UNKNOWN_PROFILE = "unknown profile";

// The situation a command meets: what the device thread last published and
// who holds the firmware and the installation slot.
struct World {
  // A settings folder of its own, so that profiles can be added and deleted.
  morvel::test_support::TempDir folder;
  // Declared after the folder and therefore destroyed before it, so the settings store is closed
  // while its directory still exists. The first argument registers the application state with the
  // shell.
  DispatchFixture fixture{true, config::store::ConfigStore::open(folder.path())};
  // Keeps the installation slot taken until the World ends. As the last member it is destroyed
  // before the fixture whose application state handed it out.
  std::optional<runtime::state::AppInstallGuard> install;

  // Sets the two status fields that play_mascot_action reads. The flag can be turned off
  // separately, because a connected device without mascot interaction has a refusal of its own.
  void connect(bool mascot = true) {
    state_test::set_connection(*fixture.app, ConnectionState::Connected);
    fixture.app->status->with_locked([&](ipc::dto::ConnectionStatusDto& s) { s.mascot_interaction = mascot; });
  }
  // Writes the phase straight into the shared status, so commands meet a running job without any
  // job having been queued.
  void firmware_job() {
    fixture.app->firmware->with_locked(
        [](firmware::FirmwareStatus& s) { s.phase = firmware::FirmwarePhase::Flashing; });
  }
  // The fixture starts with firmware available, so this situation has to switch it off.
  void no_firmware() {
    fixture.app->firmware->with_locked([](firmware::FirmwareStatus& s) { s.available = false; });
  }
  // A failed assertion returns only from this function. The refusal test therefore checks for a
  // fatal failure after arranging, before it goes on.
  void installing() {
    auto guard = fixture.app->try_reserve_app_install();
    ASSERT_TRUE(guard.has_value());
    install.emplace(std::move(*guard));
  }
  // The application state keeps its sending end while the receiver goes, which is how an ended
  // device thread looks to a command.
  void thread_gone() { fixture.device_end.reset(); }
};

using Arrange = std::function<void(World&)>;

// A callable that does nothing is needed here, since calling an empty std::function throws.
const Arrange nothing = [](World&) {};
const Arrange connected = [](World& w) { w.connect(); };
const Arrange connected_without_mascot = [](World& w) { w.connect(false); };
const Arrange busy = [](World& w) { w.firmware_job(); };
// Connected as well, so that the missing connection cannot be what refuses the command.
const Arrange busy_connected = [](World& w) {
  w.connect();
  w.firmware_job();
};
const Arrange gone = [](World& w) { w.thread_gone(); };
// The connection matters: play_mascot_action refuses a disconnected device before it sends
// anything, so without it the failed send would never be reached.
const Arrange gone_connected = [](World& w) {
  w.connect();
  w.thread_gone();
};
const Arrange installing = [](World& w) { w.installing(); };
const Arrange no_firmware = [](World& w) { w.no_firmware(); };
const Arrange connected_installing = [](World& w) {
  w.connect();
  w.installing();
};
const Arrange connected_no_firmware = [](World& w) {
  w.connect();
  w.no_firmware();
};
// The offer is made without connecting, so accepting it gets past the lack of an offer and meets
// the missing device.
const Arrange offered_disconnected = [](World& w) { state_test::make_offer(*w.fixture.app, Offer::Optional); };
const Arrange offered_busy = [](World& w) {
  w.connect();
  state_test::make_offer(*w.fixture.app, Offer::Optional);
  w.firmware_job();
};
const Arrange offered_gone = [](World& w) {
  w.connect();
  state_test::make_offer(*w.fixture.app, Offer::Optional);
  w.thread_gone();
};
// Uses a required offer where its neighbours use an optional one, so the acceptance of both kinds
// is covered.
const Arrange offered_installing = [](World& w) {
  w.connect();
  state_test::make_offer(*w.fixture.app, Offer::Required);
  w.installing();
};
// Serves the dismissal: a required offer cannot be postponed and is answered as if nothing had
// been offered.
const Arrange required_offer = [](World& w) {
  w.connect();
  state_test::make_offer(*w.fixture.app, Offer::Required);
};
// The custom profile the page still shows has just been deleted.
const Arrange deleted_custom = [](World& w) {
  // The World has a settings folder of its own, so the first custom profile gets the predictable
  // id custom-1, which the deletion and the later pin rely on.
  auto added = w.fixture.call("add_custom_profile", json{{"appId", "com.example.editor"}, {"name", "Editor"}});
  ASSERT_TRUE(added) << added.error();
  ASSERT_TRUE(w.fixture.call("delete_profile", json{{"profile", "custom-1"}}));
};

// One row of the table: a situation, a call and the text it must be refused with. An empty error
// means the text contains the token sent and is put together by expected_error.
struct Refusal {
  std::string situation;
  Arrange arrange;
  std::string command;
  json args;
  // A view suffices because the rows use literals and constants, which live as long as the
  // program.
  std::string_view error;
};

// Several rows combine two obstacles to fix which check comes first. With a firmware job running,
// the state "Idle" must give the busy text; with no job the same token gives "not a sendable
// state: Idle".
const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> table{
      {"booting is no wish", nothing, "set_desired_state", json{{"state", "booting"}}, ""},
      {"offline is no wish", nothing, "set_desired_state", json{{"state", "offline"}}, ""},
      {"letter case counts", nothing, "set_desired_state", json{{"state", "Idle"}}, ""},
      {"firmware job, known state", busy, "set_desired_state", json{{"state", "happy"}}, BUSY},
      {"firmware job before the token", busy, "set_desired_state", json{{"state", "Idle"}}, BUSY},
      {"thread ended", gone, "set_desired_state", json{{"state", "happy"}}, GONE},

      {"letter case counts", nothing, "set_display_mode", json{{"mode", "Clock"}}, ""},
      {"thread ended", gone, "set_display_mode", json{{"mode", "clock"}}, GONE},

      {"token before the connection", nothing, "play_mascot_action", json{{"action", "wave"}}, ""},
      {"not connected", nothing, "play_mascot_action", json{{"action", "greet"}},
       "Connect Morvel before playing a reaction."},
      {"no mascot interaction", connected_without_mascot, "play_mascot_action", json{{"action", "pet"}},
       "Reactions are unavailable on this device."},
      {"firmware job before the token", busy_connected, "play_mascot_action", json{{"action", "wave"}}, BUSY},
      {"thread ended", gone_connected, "play_mascot_action", json{{"action", "greet"}}, GONE},

      {"no such profile", nothing, "pin_profile", json{{"profile", "nonexistent"}}, UNKNOWN_PROFILE},
      {"built-in id in capitals", nothing, "pin_profile", json{{"profile", "General"}}, UNKNOWN_PROFILE},
      {"custom profile just deleted", deleted_custom, "pin_profile", json{{"profile", "custom-1"}}, UNKNOWN_PROFILE},
      {"thread ended, unpin", gone, "pin_profile", json{{"profile", nullptr}}, GONE},

      {"board without product", nothing, "restore_firmware", json{{"board", "c3-supermini"}}, BOARD_ALONE},
      {"product in capitals", nothing, "restore_firmware", json{{"product", "C3"}}, BAD_TARGET},
      {"empty board", nothing, "restore_firmware", json{{"product", "nubo"}, {"board", ""}}, BAD_TARGET},
      {"empty piece in product", nothing, "restore_firmware", json{{"product", "a--b"}}, BAD_TARGET},
      {"app update installing", installing, "restore_firmware", json::object(), APP_INSTALLING},
      {"no firmware in the build", no_firmware, "restore_firmware", json{{"product", "nubo"}}, NO_FIRMWARE},
      {"firmware job running", busy, "restore_firmware", json::object(), JOB_RUNNING},
      {"firmware job, named product", busy, "restore_firmware", json{{"product", "nubo"}}, JOB_RUNNING},
      {"thread ended", gone, "restore_firmware", json{{"product", nullptr}, {"board", nullptr}}, GONE},

      {"not connected", nothing, "flash_firmware", json::object(), NOT_FLASHABLE},
      {"app update installing", connected_installing, "flash_firmware", json::object(), APP_INSTALLING},
      {"no firmware in the build", connected_no_firmware, "flash_firmware", json::object(), NO_FIRMWARE},
      {"firmware job running", busy_connected, "flash_firmware", json::object(), JOB_RUNNING},
      {"thread ended", gone_connected, "flash_firmware", json::object(), GONE},

      {"nothing offered", connected, "accept_firmware_offer", json::object(), NOTHING_TO_INSTALL},
      {"offer, device gone", offered_disconnected, "accept_firmware_offer", json::object(), NOT_FLASHABLE},
      {"offer, firmware job running", offered_busy, "accept_firmware_offer", json::object(), JOB_RUNNING},
      {"requirement, app update installing", offered_installing, "accept_firmware_offer", json::object(),
       APP_INSTALLING},
      {"offer, thread ended", offered_gone, "accept_firmware_offer", json::object(), GONE},

      {"nothing offered", connected, "dismiss_firmware_offer", json::object(), NOTHING_TO_INSTALL},
      {"a requirement cannot wait", required_offer, "dismiss_firmware_offer", json::object(), NOTHING_TO_INSTALL},
  };
  return table;
}

// The composite texts end with the token as the page sent it.
std::string expected_error(const Refusal& refusal) {
  // A fixed text is returned as it stands; only rows with an empty one go on to the composed
  // forms.
  if (!refusal.error.empty()) return std::string(refusal.error);
  // The lookup is on a const object, where the key must exist, so a row with an empty error has to
  // carry the token its command expects.
  const auto token = [&](const char* key) { return refusal.args[key].get<std::string>(); };
  // The row for the mode "Clock", for example, yields "unknown display mode: Clock". Whatever is
  // neither of the first two commands is taken for play_mascot_action, so another command with a
  // composed text needs a branch here.
  if (refusal.command == "set_desired_state") return "not a sendable state: " + token("state");
  if (refusal.command == "set_display_mode") return "unknown display mode: " + token("mode");
  return "unknown mascot action: " + token("action");
}

// Runs each row against a World of its own and compares the observable state before and after the
// call. The fixed part is the same for all rows; only the arrangement, the call and the text
// differ.
TEST(DeviceCommandRefusals, EachAnswersItsTextAndLeavesNoTrace) {
  for (const auto& refusal : refusals()) {
    SCOPED_TRACE(refusal.command + ": " + refusal.situation);
    // Built anew for each row, so that a job, an offer or a dropped receiver from one row cannot
    // affect the next.
    World world;
    refusal.arrange(world);
    // Ends the whole test, because a row whose situation was not reached would prove nothing about
    // the refusal.
    if (::testing::Test::HasFatalFailure()) return;
    auto& app = *world.fixture.app;
    (void)world.fixture.sent();
    // Arranging may itself make calls, as the deleted profile does, and their events must not
    // count against the command under test.
    world.fixture.shell.clear_events();
    // The status, the offer decision and the number of log entries are taken after arranging, so
    // the comparisons below see only what the refused call changed.
    const auto firmware = app.firmware_status_snapshot();
    const auto decision = state_test::decision_of(app);
    const auto entries = app.activity->recent(activity::ACTIVITY_LOG_CAPACITY).size();

    const auto answer = world.fixture.call(refusal.command, refusal.args);
    // The rest reads the error, which exists only for a refused call, so an unexpected success has
    // to stop here and show its answer.
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(answer.error(), expected_error(refusal));

    // Nothing sent, queued, recorded or told; a refused firmware job leaves
    // the status the page polls exactly as it was.
    if (world.fixture.device_end) {
      EXPECT_TRUE(world.fixture.sent().empty());
    }
    EXPECT_TRUE(world.fixture.shell.events().empty());
    EXPECT_EQ(app.firmware_status_snapshot(), firmware);
    EXPECT_EQ(state_test::decision_of(app), decision);
    EXPECT_EQ(app.activity->recent(activity::ACTIVITY_LOG_CAPACITY).size(), entries);
  }
}

// Shared by the tests of accepted commands. The World is new for each test but lasts through all
// calls within one, so phases and connections set earlier in a test still hold later.
class DeviceCommandsSent : public ::testing::Test {
 protected:
  // Makes a call that must succeed with a JSON null and returns what it queued. Taking the
  // commands empties the queue, so each result holds only what was sent since the last take.
  std::vector<DeviceCommand> call_and_take(const std::string& name, json args) {
    const auto answer = world.fixture.call(name, std::move(args));
    EXPECT_TRUE(answer.has_value()) << answer.error();
    // The expectation above does not stop the function, so the answer is looked at only if there
    // is one.
    if (answer) {
      EXPECT_EQ(*answer, nullptr);
    }
    return world.fixture.sent();
  }

  World world;
};

TEST_F(DeviceCommandsSent, WishesReachTheDeviceThreadWhateverTheConnection) {
  using config::schema::ProfileId;
  using config::schema::ProfileRef;
  using morvel_model::state::SendableState;
  // Pinning accepts only ids found in the settings, so custom-1 has to exist before it is pinned
  // below.
  ASSERT_TRUE(world.fixture.call("add_custom_profile", json{{"appId", "com.example.editor"}, {"name", "Editor"}}));
  (void)world.fixture.sent();
  // Drops what adding the profile told, so that the check at the end of the test covers only the
  // commands made from here on.
  world.fixture.shell.clear_events();

  // Pinning and the display mode go to the thread with no device connected
  // and during a firmware job: the thread decides what to do with them.
  world.firmware_job();
  // Pins a built-in and then a custom profile, and unpins in two ways. A null profile and a
  // missing key must both arrive as no profile at all.
  auto sent = call_and_take("pin_profile", json{{"profile", "browser"}});
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<DeviceCommand::PinProfile>(sent[0].value).profile, ProfileRef::builtin(ProfileId::Browser));
  sent = call_and_take("pin_profile", json{{"profile", "custom-1"}});
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<DeviceCommand::PinProfile>(sent[0].value).profile, ProfileRef::parse("custom-1"));
  sent = call_and_take("pin_profile", json{{"profile", nullptr}});
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<DeviceCommand::PinProfile>(sent[0].value).profile, std::nullopt);
  sent = call_and_take("pin_profile", json::object());
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<DeviceCommand::PinProfile>(sent[0].value).profile, std::nullopt);

  // The numbers are what goes into the command: the handler converts the mode found for the word
  // to a byte, so "volume" must arrive as 2. Reordering the modes would show here.
  for (const auto& [word, view] : std::vector<std::pair<std::string, int>>{
           {"buddy", 0}, {"clock", 1}, {"volume", 2}, {"media", 3}, {"system", 4}}) {
    sent = call_and_take("set_display_mode", json{{"mode", word}});
    ASSERT_EQ(sent.size(), 1U) << word;
    EXPECT_EQ(std::get<DeviceCommand::SetDisplayMode>(sent[0].value).view, view) << word;
  }

  // Unlike the commands above, set_desired_state is refused during a job. A finished phase lifts
  // that, while the device is still not connected.
  world.fixture.app->firmware->with_locked(
      [](firmware::FirmwareStatus& s) { s.phase = firmware::FirmwarePhase::Succeeded; });
  // These four words are the whole set a page may wish for. Each must arrive as its own value,
  // which catches two words mapped to the same state.
  for (const auto& [word, state] : std::vector<std::pair<std::string, SendableState>>{
           {"idle", SendableState::Idle},
           {"happy", SendableState::Happy},
           {"busy", SendableState::Busy},
           {"sleeping", SendableState::Sleeping}}) {
    sent = call_and_take("set_desired_state", json{{"state", word}});
    ASSERT_EQ(sent.size(), 1U) << word;
    EXPECT_EQ(std::get<DeviceCommand::SetDesiredState>(sent[0].value).state, state) << word;
  }

  // Reactions are the one kind of command here that needs a connected device with mascot
  // interaction.
  world.connect();
  // As with the display modes, the number is the position the device thread receives, so "tickle"
  // must arrive as 2.
  for (const auto& [word, action] : std::vector<std::pair<std::string, int>>{
           {"greet", 0}, {"pet", 1}, {"tickle", 2}, {"surprise", 3}, {"comfort", 4}}) {
    sent = call_and_take("play_mascot_action", json{{"action", word}});
    ASSERT_EQ(sent.size(), 1U) << word;
    EXPECT_EQ(std::get<DeviceCommand::PlayMascotAction>(sent[0].value).action, action) << word;
  }
  // None of these is recorded or told from here: the device thread does that
  // when it carries them out.
  EXPECT_TRUE(world.fixture.shell.events().empty());
}

TEST_F(DeviceCommandsSent, CompanionStatesAreListedInTheirOrder) {
  world.connect();
  // The list must be answered in full even while a job makes set_desired_state refuse its words.
  world.firmware_job();
  // Comparing the dumped text fixes the order as well as the words. The list includes "booting"
  // and "offline", which can be shown but not wished for.
  EXPECT_EQ(world.fixture.call("list_states").value().dump(),
            R"(["booting","idle","happy","busy","sleeping","offline"])");
}

// Covers the three accepted forms of a restore: nothing named, a product alone, and a product with
// a board. The first is queued as a different command from the other two.
TEST_F(DeviceCommandsSent, ARestoreIsQueuedForWhatItNames) {
  struct Case {
    json args;
    std::function<void(const DeviceCommand&)> check;
  };
  const std::vector<Case> cases{
      {json::object(),
       [](const DeviceCommand& c) { EXPECT_TRUE(std::holds_alternative<DeviceCommand::RestoreFirmware>(c.value)); }},
      // A product alone: no board is checked or sent.
      {json{{"product", "nubo"}, {"board", nullptr}},
       [](const DeviceCommand& c) {
         // std::get throws if another kind of command was queued, so the wrong alternative fails
         // the test before its fields are read.
         const auto& restore = std::get<DeviceCommand::RestoreFirmwareFor>(c.value);
         EXPECT_EQ(restore.product, "nubo");
         EXPECT_EQ(restore.board, std::nullopt);
       }},
      {json{{"product", "nubo"}, {"board", "c3-supermini"}},
       [](const DeviceCommand& c) {
         const auto& restore = std::get<DeviceCommand::RestoreFirmwareFor>(c.value);
         EXPECT_EQ(restore.product, "nubo");
         EXPECT_EQ(restore.board, "c3-supermini");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The previous round leaves the phase at Preparing, which would refuse this one. A failed job
    // no longer blocks a new one.
    world.fixture.app->firmware->with_locked(
        [](firmware::FirmwareStatus& s) { s.phase = firmware::FirmwarePhase::Failed; });
    const auto sent = call_and_take("restore_firmware", c.args);
    ASSERT_EQ(sent.size(), 1U);
    c.check(sent[0]);
    // The job shows at once; a second one waits for it.
    EXPECT_EQ(world.fixture.app->firmware_status_snapshot().phase, firmware::FirmwarePhase::Preparing);
    // Repeats the very same call, so the only thing that can refuse it is the phase set by the
    // first.
    EXPECT_EQ(world.fixture.call("restore_firmware", c.args).error(), JOB_RUNNING);
  }
  EXPECT_TRUE(world.fixture.shell.events().empty());
}

TEST_F(DeviceCommandsSent, AnAcceptedOfferFlashesWithTheAcceptanceForTheDeviceThreadToTell) {
  world.connect();
  state_test::make_offer(*world.fixture.app, Offer::Optional);
  // Counted after the offer is made, so an entry caused by making it would not be mistaken for one
  // from the acceptance.
  const auto logged = world.fixture.app->activity->recent(activity::ACTIVITY_LOG_CAPACITY).size();
  const auto sent = call_and_take("accept_firmware_offer", json::object());
  ASSERT_EQ(sent.size(), 1U);
  // std::get_if gives null for another alternative, so a wrong command ends in a readable
  // assertion instead of an exception.
  const auto* flash = std::get_if<DeviceCommand::FlashFirmware>(&sent[0].value);
  ASSERT_NE(flash, nullptr);
  // The acceptance travels inside the flash command; this flag is how the device thread learns
  // that the job came from an offer.
  EXPECT_TRUE(flash->offer_accepted);
  EXPECT_EQ(world.fixture.app->firmware_status_snapshot().phase, firmware::FirmwarePhase::Preparing);

  // The device thread records and tells the acceptance as the job's first
  // entry; the command itself tells nothing.
  EXPECT_TRUE(world.fixture.shell.events().empty());
  EXPECT_EQ(world.fixture.app->activity->recent(activity::ACTIVITY_LOG_CAPACITY).size(), logged);
  // The offer stands until the device thread sees the job under way.
  EXPECT_EQ(world.fixture.call("get_firmware_offer").value()["kind"], "offerOptional");
}

TEST_F(DeviceCommandsSent, APostponedOfferTellsItsEntryThenTheOfferThatNowStands) {
  auto& shell = world.fixture.shell;
  application_context::PackageInfo package;
  package.product_name = "Morvel";
  // The tray must exist before it is refreshed, because the test follows its firmware item from
  // the offer to the postponement.
  ASSERT_TRUE(runtime::lifecycle::build_tray(shell, package));
  world.connect();
  state_test::make_offer(*world.fixture.app, Offer::Optional);
  // Runs the work posted to the shell before reading the items, so that the texts reflect the
  // latest refresh.
  const auto tray_texts = [&] {
    shell.run_posted();
    std::vector<std::string> texts;
    for (const auto& item : shell.tray_items()) texts.push_back(item.text);
    return texts;
  };
  runtime::lifecycle::refresh_tray(shell, world.fixture.app->status_snapshot());
  const auto offered = tray_texts();
  // The item has to be there first; otherwise its absence after the postponement would prove
  // nothing.
  ASSERT_NE(std::find(offered.begin(), offered.end(), "Update Morvel firmware…"), offered.end());

  const auto answer = world.fixture.call("dismiss_firmware_offer");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["kind"], "none");

  const auto events = world.fixture.shell.events();
  // Exactly two events, looked at by position, because the page must hear of the postponement
  // before the offer that follows from it.
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].name, "activity-log://event");
  EXPECT_EQ(events[0].payload["type"], "firmwareOfferLater");
  EXPECT_EQ(events[0].payload["summary"], "Firmware update postponed until the next connect.");
  EXPECT_EQ(events[1].name, "firmware://offer");
  // No window is named, so the offer goes to every window and not just to the one that made the
  // call.
  EXPECT_EQ(events[1].window, std::nullopt);
  // The answer and the event come from one snapshot, so the calling page and the other windows
  // cannot be told different things.
  EXPECT_EQ(events[1].payload, *answer);
  EXPECT_TRUE(world.fixture.sent().empty());

  // The tray no longer offers it.
  const auto after = tray_texts();
  EXPECT_EQ(std::find(after.begin(), after.end(), "Update Morvel firmware…"), after.end());
  // One item fewer: the update item went and nothing took its place, so the rest of the menu is
  // untouched.
  EXPECT_EQ(after.size(), offered.size() - 1);

  // Put off for this connection: asked again, there is nothing to put off.
  EXPECT_EQ(world.fixture.call("dismiss_firmware_offer").error(), NOTHING_TO_INSTALL);
  // Still the two events from before, since a refused postponement returns ahead of the first one
  // it would send.
  EXPECT_EQ(world.fixture.shell.events().size(), 2U);
  EXPECT_EQ(tray_texts(), after);
}

TEST_F(DeviceCommandsSent, TheActivityLogAnswersAsManyAsAskedOldestFirst) {
  // Recorded directly in the log, so the test does not depend on which commands write entries.
  for (int i = 0; i < 5; ++i) world.fixture.app->activity->record(activity::ActivityKind::FirmwareOfferLater);
  const auto held = world.fixture.app->activity->recent(activity::ACTIVITY_LOG_CAPACITY);
  // The largest limit the argument type accepts. It exceeds what the log holds, so the answer must
  // be everything held, without padding or an error.
  const auto all = world.fixture.call("get_activity_log", json{{"limit", 65535}}).value();
  ASSERT_EQ(all.size(), held.size());
  // Compared place by place, so an answer with the right entries in another order fails.
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(all[i]["id"], held[i].id);
  // A limit of zero is a valid request and gives an empty array, not null and not a refusal.
  EXPECT_EQ(world.fixture.call("get_activity_log", json{{"limit", 0}}).value(), nlohmann::ordered_json::array());
}

}  // namespace
