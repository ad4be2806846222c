#include "runtime/tray.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "firmware/bundle.hpp"
#include "firmware/offer.hpp"
#include "platform/synth.hpp"
#include "runtime/lifecycle.hpp"
#include "runtime/startup.hpp"
#include "runtime/state.hpp"
#include "shell/autostart.hpp"
#include "shell/recording.hpp"
#include "support/temp_dir.hpp"

namespace runtime::lifecycle {
namespace {

using namespace std::chrono_literals;
using morvel_model::connection::ConnectionState;
using testing::ElementsAre;

// The parse result is dereferenced unchecked, so the literal has to stay a valid version. The
// expected tooltips below repeat both values.
application_context::PackageInfo package() {
  application_context::PackageInfo info;
  info.product_name = "Morvel";
  info.version = *updater::semver::parse("0.3.1");
  return info;
}

// A firmware version is what creates the device record, whatever the connection is. Leaving it out
// keeps the initial record's device, and the tooltip then has no firmware part.
ipc::dto::ConnectionStatusDto status(ConnectionState connection, std::optional<std::string> firmware = std::nullopt,
                                     ipc::dto::HostStateDto host = ipc::dto::HostStateDto::Active) {
  auto record = ipc::dto::initial_connection_status();
  record.connection = connection;
  record.host = host;
  if (firmware) {
    record.device.emplace();
    record.device->firmware_version = *firmware;
  }
  return record;
}

TEST(TrayModel, TextsFollowTheConnectionTheFirmwareAndTheUpdates) {
  using ipc::dto::HostStateDto;
  using firmware::UpdateAdvice;
  // The update version is a view, which is fine here because the rows give it string literals.
  struct Row {
    const char* name;
    ipc::dto::ConnectionStatusDto status;
    UpdateAdvice advice;
    std::optional<std::string_view> app_update;
    bool firmware_offer;
    TrayModel expected;
  };
  // The rows pin down which input wins. The host state is tested before the connection, so a
  // connected device on a sleeping host reads "Paused while locked". The firmware part follows the
  // device record and not the connection, so the incompatible device still shows 0.0.9. With both
  // an update to 0.4.0 and a firmware offer, only the update label is set.
  const Row rows[] = {
      {"nothing yet", status(ConnectionState::Disconnected), UpdateAdvice::Unknown, std::nullopt, false,
       {"Not connected", "Morvel · Desktop 0.3.1", std::nullopt, std::nullopt}},
      {"connected, firmware up to date", status(ConnectionState::Connected, "0.1.3"), UpdateAdvice::UpToDate,
       std::nullopt, false, {"Connected", "Morvel · Desktop 0.3.1 · Firmware 0.1.3", std::nullopt, std::nullopt}},
      {"connected, firmware behind", status(ConnectionState::Connected, "0.1.3"), UpdateAdvice::UpdateAvailable,
       std::nullopt, false,
       {"Connected", "Morvel · Desktop 0.3.1 · Firmware 0.1.3 · Update available", std::nullopt, std::nullopt}},
      {"asleep while connected", status(ConnectionState::Connected, "0.1.3", HostStateDto::Sleeping),
       UpdateAdvice::UpToDate, std::nullopt, false,
       {"Paused while locked", "Morvel · Desktop 0.3.1 · Firmware 0.1.3", std::nullopt, std::nullopt}},
      {"locked while looking", status(ConnectionState::Connecting, std::nullopt, HostStateDto::Locked),
       UpdateAdvice::Unknown, std::nullopt, false,
       {"Paused while locked", "Morvel · Desktop 0.3.1", std::nullopt, std::nullopt}},
      {"incompatible device", status(ConnectionState::Incompatible, "0.0.9"), UpdateAdvice::Unknown, std::nullopt,
       false, {"Not connected", "Morvel · Desktop 0.3.1 · Firmware 0.0.9", std::nullopt, std::nullopt}},
      {"firmware offer", status(ConnectionState::Connected, "0.1.3"), UpdateAdvice::UpdateAvailable, std::nullopt,
       true,
       {"Connected", "Morvel · Desktop 0.3.1 · Firmware 0.1.3 · Update available", std::nullopt,
        "Update Morvel firmware…"}},
      {"application update hides the firmware offer", status(ConnectionState::Connected, "0.1.3"),
       UpdateAdvice::UpdateAvailable, "0.4.0", true,
       {"Connected", "Morvel · Desktop 0.3.1 · Firmware 0.1.3 · Update available · Morvel 0.4.0 is ready",
        "Update to v0.4.0…", std::nullopt}},
      {"application update alone", status(ConnectionState::Disconnected), UpdateAdvice::Unknown, "0.4.0", false,
       {"Not connected", "Morvel · Desktop 0.3.1 · Morvel 0.4.0 is ready", "Update to v0.4.0…", std::nullopt}},
  };
  // The whole model is compared, so a label that should be absent fails the row as well as a wrong
  // text does.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tray_model(package(), row.status, row.advice, row.app_update, row.firmware_offer), row.expected);
  }
}

// How the stand-in device thread's wait for its last job on the main thread
// ended.
enum class LastJob { Ran, Dropped, RanOutItsLimit };

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// the enum. Without it a failed comparison would print the raw bytes of the value.
void PrintTo(LastJob job, std::ostream* out) {
  *out << (job == LastJob::Ran ? "ran" : job == LastJob::Dropped ? "dropped" : "ran out its limit");
}

// The window side as start-up leaves it, on the recording shell: the
// application state, a hidden main window and a launch-at-login entry in a
// folder of the test's own.
class TrayAndWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The state gets the sending end. The fixture keeps the receiving end, so the channel is not
    // closed while a test runs.
    auto [tx, rx] = base::channel::unbounded<state::DeviceCommand>();
    device_end_.emplace(std::move(rx));
    firmware::FirmwareStatus firmware;
    firmware.available = true;
    // Shows up as "Update available" in the tooltip, but only once a device is connected, since
    // the advice is added inside the device part.
    firmware.advice = firmware::UpdateAdvice::UpdateAvailable;
    // Stands in for the device thread: once the shutdown flag is set it has
    // one last job done on the main thread and waits for it, up to the limit
    // a key event in flight waits (the key events are made there); then it
    // ends.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    // The thread writes to members of the fixture through `this`, so it must have ended before the
    // fixture is destroyed; the shut-down in `TearDown` sees to that.
    auto thread = base::thread::spawn({}, "test device thread", [flag, this] {
      while (!flag->load()) std::this_thread::sleep_for(1ms);
      // The reply end moves into the posted job. If the job is destroyed without having run, the
      // reply end goes with it and the wait below ends at once with an error other than a timeout,
      // which is recorded as `Dropped`.
      auto [reply, answer] = base::channel::oneshot<bool>();
      (void)shell_.post_to_main([reply = std::move(reply)]() mutable { (void)std::move(reply).send(true); });
      const auto got = answer.recv_for(platform::synth::KeyEventSynth::WAIT_LIMIT);
      last_job_ = got                                                          ? LastJob::Ran
                  : got.error() == base::channel::RecvTimeoutError::Timeout ? LastJob::RanOutItsLimit
                                                                              : LastJob::Dropped;
      joined_ = true;
    });
    // The state shares the flag the thread polls, so its shut-down can end the polling loop before
    // it joins.
    state_ = std::make_shared<state::AppState>(false, state::SharedRecords::starting(firmware), std::move(tx), flag,
                                               std::move(thread));
    shell_.manage(state_);
    application_context::WindowConfig main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(shell_.open_window(main));
  }

  // The program's end: the loop ends, then the shut-down stops the device
  // thread.
  void TearDown() override {
    // In the other order the join would wait for a thread whose last job nobody runs, until that
    // thread's limit had passed. The quit test has already done both steps by the time this runs,
    // so they have to bear being repeated.
    shell_.stop_main_loop();
    state_->shutdown();
  }

  // Call it before `build()`, which reads the launch setting for the initial check mark. Without
  // an entry the setting cannot be read and the item shows as unchecked.
  void use_login_entry(std::filesystem::path entry) {
    shell_.manage(std::make_shared<shell::autostart::LaunchAtLogin>(std::move(entry), "/usr/bin/morvel"));
  }

  // Building ends with a refresh that is posted, so the queue is run here to let tests start from
  // an applied menu.
  void build() {
    ASSERT_TRUE(build_tray(shell_, package()));
    shell_.run_posted();
  }

  // Renders the menu as text, for example "Connected (off)" for a disabled item and "Launch at
  // login [x]" for a checked one. Items without a check state get no brackets.
  std::vector<std::string> menu() const {
    std::vector<std::string> lines;
    for (const auto& item : shell_.tray_items()) {
      std::string line = item.text + (item.enabled ? "" : " (off)");
      if (item.checked) line += *item.checked ? " [x]" : " [ ]";
      lines.push_back(line);
    }
    return lines;
  }

  // Replaces the whole record, which also sets the host back to active. The tray does not change
  // until a test refreshes it.
  void publish(ConnectionState connection) {
    state_->status->with_locked([&](ipc::dto::ConnectionStatusDto& current) {
      current = status(connection, connection == ConnectionState::Connected ? std::optional<std::string>("0.1.3")
                                                                             : std::nullopt);
    });
  }

  // Both evaluations use generation 1, so the tracker sees one connection at 0 ms and again at
  // 5000 ms. The last `false` of the link makes the offer optional rather than required.
  void store_optional_offer() {
    static const firmware_bundle::FirmwareImage image{{}, "0.1.4", {0, 1}, 1, 1};
    firmware_offer::OfferDevice device;
    device.image = &image;
    device.link = firmware_offer::ConnectedDevice{"a1b2c3d4", "0.1.3", firmware_offer::DeviceNumbers{1, 1}, false};
    device.generation = 1;
    device.firmware_available = true;
    state_->offers->with_locked([&](firmware_offer::OfferTracker& tracker) {
      tracker.evaluate(0ms, device);
      tracker.evaluate(5000ms, device);
    });
  }

  // The program's own record of visibility, kept apart from what the shell reports for the window;
  // the tests check that the two agree.
  bool visible_mark() {
    return state_->lifecycle.with_locked([](const window_lifecycle::WindowLifecycle& lifecycle) { return lifecycle.visible; });
  }

  shell::RecordingShell shell_;
  std::optional<base::channel::Receiver<state::DeviceCommand>> device_end_;
  std::shared_ptr<state::AppState> state_;
  std::atomic<bool> joined_{false};
  // Empty until the thread's wait has ended, which is how a test can tell that the shut-down has
  // not begun.
  std::atomic<std::optional<LastJob>> last_job_;
  morvel::test_support::TempDir config_;
};

TEST_F(TrayAndWindow, TheMenuShowsTheStateAndTheFirmwareOfferComesAndGoes) {
  use_login_entry(config_.path() / "autostart" / "id.harvelt.morvel.desktop");
  build();
  EXPECT_THAT(menu(), ElementsAre("Not connected (off)", "Open Morvel", "Launch at login [ ]", "Quit"));
  EXPECT_EQ(shell_.tray_tooltip(), "Morvel · Desktop 0.3.1");

  publish(ConnectionState::Connected);
  store_optional_offer();
  // Refreshed twice before the main thread gets to it: one item, once.
  refresh_tray(shell_, state_->status_snapshot());
  // Two jobs are now queued, both asking for the firmware item. The first inserts it and sets its
  // `shown` flag; the second finds the flag set and leaves the menu alone.
  refresh_tray(shell_, state_->status_snapshot());
  shell_.run_posted();
  refresh_tray(shell_, state_->status_snapshot());
  shell_.run_posted();
  EXPECT_THAT(menu(), ElementsAre("Connected (off)", "Update Morvel firmware…", "Open Morvel", "Launch at login [ ]",
                                  "Quit"));
  EXPECT_EQ(shell_.tray_tooltip(), "Morvel · Desktop 0.3.1 · Firmware 0.1.3 · Update available");

  // Put off until the next connection: the item goes.
  ASSERT_TRUE(state_->postpone_firmware_offer());
  // Postponing changes only the stored decision. This refresh reads it as no offer, and the posted
  // job then removes the item.
  refresh_tray(shell_, state_->status_snapshot());
  shell_.run_posted();
  EXPECT_THAT(menu(), ElementsAre("Connected (off)", "Open Morvel", "Launch at login [ ]", "Quit"));
}

TEST_F(TrayAndWindow, BothOptionalItemsStackAtTheTop) {
  build();
  auto handles = shell_.try_state<TrayHandles>();
  ASSERT_TRUE(handles);
  // The items are shown directly because the model sets at most one of the two labels. Both go in
  // at position 1, so the firmware item lands there first and the update item then pushes it down
  // to 2.
  show_item(shell_, handles->firmware_update, true);
  show_item(shell_, handles->update, true);
  show_item(shell_, handles->update, true);
  // The update item still has its initial text, since only applying a model with an update label
  // puts a version into it.
  EXPECT_THAT(menu(), ElementsAre("Not connected (off)", "Update…", "Update Morvel firmware…", "Open Morvel",
                                  "Launch at login [ ]", "Quit"));
  show_item(shell_, handles->firmware_update, false);
  show_item(shell_, handles->firmware_update, false);
  EXPECT_THAT(menu(), ElementsAre("Not connected (off)", "Update…", "Open Morvel", "Launch at login [ ]", "Quit"));
}

TEST_F(TrayAndWindow, ARefreshFromAnotherThreadNeverWaitsForTheMainThread) {
  build();
  publish(ConnectionState::Connected);
  // The main thread is busy (here: not running its loop at all) while the
  // other thread refreshes; the refresh returns regardless.
  std::atomic<bool> returned{false};
  std::thread device([&] {
    refresh_tray(shell_, state_->status_snapshot());
    returned = true;
  });
  // If the refresh waited for the main thread, this join would hang, because nothing runs the
  // posted jobs until later.
  device.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(menu().front(), "Not connected (off)") << "applied on the main thread only";
  shell_.run_posted();
  EXPECT_EQ(menu().front(), "Connected (off)");
}

TEST_F(TrayAndWindow, OpenShowsTheMainWindowAndClosingOnlyHidesIt) {
  build();
  // Cleared first, so that the mark found set below can only come from the click.
  state_->lifecycle.with_locked([](window_lifecycle::WindowLifecycle& lifecycle) { lifecycle.visible = false; });
  shell_.click_tray_item("open");
  shell_.run_posted();
  EXPECT_TRUE(shell_.window_visible("main"));
  EXPECT_TRUE(visible_mark());

  EXPECT_TRUE(on_window_event(shell_, "main")) << "the close is refused";
  EXPECT_FALSE(shell_.window_visible("main"));
  EXPECT_FALSE(visible_mark());
  EXPECT_TRUE(on_window_event(shell_, "main")) << "refused again while hidden";
  EXPECT_FALSE(on_window_event(shell_, "splash")) << "other windows close";
  // Closing the main window must not end the program, so no exit code has been set.
  EXPECT_FALSE(shell_.exit_code());
}

TEST_F(TrayAndWindow, QuitEndsTheLoopAndTheShutDownAfterItStopsTheDeviceThread) {
  build();
  shell_.click_tray_item("quit");
  EXPECT_EQ(shell_.exit_code(), 0);
  // Nothing is waited for inside the click, where the loop stands still: the
  // device thread is not joined there.
  EXPECT_FALSE(last_job_.load());
  EXPECT_FALSE(joined_);

  // As for a stop signal: the loop ends, dropping what it had not run, then
  // the device thread is stopped, and what it needed of the main thread is
  // given up at once instead of waited out.
  shell_.stop_main_loop();
  // Joins the device thread, so both results are final when they are read below.
  runtime::startup::on_exit(shell_);
  EXPECT_TRUE(joined_);
  EXPECT_EQ(last_job_.load(), LastJob::Dropped);
}

TEST_F(TrayAndWindow, LaunchAtLoginIsSwitchedAndReadBack) {
  const auto entry = config_.path() / "autostart" / "id.harvelt.morvel.desktop";
  use_login_entry(entry);
  build();
  shell_.click_tray_item("launch");
  EXPECT_TRUE(std::filesystem::exists(entry));
  // Index 2 counts the status line and "Open Morvel" before it, and holds only while no optional
  // item is in the menu.
  EXPECT_EQ(menu().at(2), "Launch at login [x]");
  // The handler asks for the opposite of the state it reads back, so the same click now removes
  // the entry.
  shell_.click_tray_item("launch");
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(menu().at(2), "Launch at login [ ]");
  std::vector<std::string> payloads;
  for (const auto& event : shell_.events_named("startup://changed")) payloads.push_back(event.payload.dump());
  EXPECT_THAT(payloads, ElementsAre(R"({"launchAtLogin":true,"platform":"macos"})",
                                    R"({"launchAtLogin":false,"platform":"macos"})"));
}

TEST_F(TrayAndWindow, AFailedSwitchAnswersItsErrorAndShowsTheStateReadBack) {
  // The autostart folder is a file: the entry can be neither written nor
  // found, so launch at login reads back as off.
  std::ofstream(config_.path() / "autostart") << "not a folder";
  use_login_entry(config_.path() / "autostart" / "id.harvelt.morvel.desktop");
  build();
  // Called directly because the menu handler does not pass the error on.
  auto changed = set_launch_at_login(shell_, true);
  ASSERT_FALSE(changed);
  EXPECT_FALSE(changed.error().empty());
  EXPECT_EQ(menu().at(2), "Launch at login [ ]");
  // A failed switch still announces the state, with the value read back instead of the one asked
  // for.
  ASSERT_EQ(shell_.events_named("startup://changed").size(), 1u);
  EXPECT_EQ(shell_.events_named("startup://changed").front().payload.dump(),
            R"({"launchAtLogin":false,"platform":"macos"})");
  // From the tray the failure is only logged.
  shell_.click_tray_item("launch");
  EXPECT_EQ(menu().at(2), "Launch at login [ ]");
}

TEST_F(TrayAndWindow, WithoutALoginEntryTheSettingsAnswerWhy) {
  build();
  EXPECT_EQ(startup_settings(shell_).error(), NO_LOGIN_ITEM);
  EXPECT_EQ(set_launch_at_login(shell_, true).error(), NO_LOGIN_ITEM);
  // Unlike a switch that failed on the file, a missing entry leaves no state to announce.
  EXPECT_TRUE(shell_.events_named("startup://changed").empty());
}

}  // namespace
}  // namespace runtime::lifecycle
