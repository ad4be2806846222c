// Firmware jobs queued through the application state, run by the device
// thread with the stand-in flashing tool, on the simulated device.

#include "runtime/firmware_flash_fixture.hpp"

namespace {

using namespace firmware_flash_test;
using runtime::state::DeviceCommand;
using morvel_model::state::SendableState;

TEST_F(FirmwareFlashEndToEnd, AnAcceptedUpdateIsWrittenAndVerifiedOnTheDeviceThatComesBack) {
  // The tool writes the image only once the test has seen it at work and
  // the device has heard why the port went: the goodbye comes before the
  // image because the test orders it so.
  const auto gate = closed_gate("at-work-after-goodbye");
  tool({"check-image", "wait-taken " + gate, "write-image " + flashed_, "wait-taken " + flashed_});
  connect();
  const auto before = log_->recent(activity::ACTIVITY_LOG_CAPACITY).back().id;

  bool at_work = false;
  bool told = false;
  const auto seen = flash([&](const firmware::FirmwareStatus& status) {
    at_work = at_work || status.phase == FirmwarePhase::Flashing;
    told = told || sim_->wait_for(GOODBYE_FOR_FLASH, 0ms).has_value();
    if (at_work && told) fs::remove(gate);
  });
  // Without the goodbye the tool never wrote, and nothing below can hold.
  ASSERT_TRUE(told) << "the device was not told the port went for a flash";
  const auto& expected = VERIFIED_FLASH;
  EXPECT_TRUE(in_order(seen, expected)) << testing::PrintToString(seen);
  // The reservation shows at once (the device thread, which takes the job
  // as soon as it is queued, may be past it by the first look), the write
  // while the tool runs, and the job rests verified.
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(firmware::is_busy(seen.front().phase)) << testing::PrintToString(seen);
  EXPECT_NE(std::find(seen.begin(), seen.end(), expected[1]), seen.end()) << testing::PrintToString(seen);
  EXPECT_EQ(seen.back(), expected[3]);
  const auto status = firmware_status();
  EXPECT_EQ(status.failure, std::nullopt);

  // The device took the image from the tool and came back with it.
  EXPECT_EQ(sim_->wait_for("event flashed", PATIENCE), "event flashed version=" + carried_version());
  EXPECT_TRUE(eventually([&] { return connected_with(carried_version()); }, PATIENCE));
  EXPECT_FALSE(fs::exists(flashed_));

  EXPECT_EQ(firmware_kinds(), with(UNTIL_FLASHER, {ActivityKind::FirmwareFlashSucceeded,
                                                   ActivityKind::FirmwareReconnectWaiting,
                                                   ActivityKind::FirmwarePostFlashVerified}));
  // The page was told each entry as it was made, in the same order.
  std::vector<std::string> firmware_types;
  for (const auto& type : emitted_types()) {
    if (type.starts_with("firmware")) firmware_types.push_back(type);
  }
  EXPECT_EQ(firmware_types,
            (std::vector<std::string>{"firmwareAvailable", "firmwareFlashRequested", "firmwarePreparing",
                                      "firmwareSerialReleased", "firmwareFlasherStarted", "firmwareFlashSucceeded",
                                      "firmwareReconnectWaiting", "firmwarePostFlashVerified"}));
  EXPECT_EQ(last_of(ActivityKind::FirmwarePostFlashVerified)->summary, "Firmware update verified.");
  // Let go for the flash, then connected again on the same port.
  EXPECT_TRUE(eventually(
      [&] {
        const auto states = states_after(before);
        return states.size() >= 2 && states.back() == ConnectionState::Connected;
      },
      PATIENCE));
  EXPECT_NE(states_after(before).front(), ConnectionState::Connected);

  // With the job done, the image is shown against the new firmware.
  EXPECT_TRUE(eventually([&] { return firmware_status().advice == firmware::UpdateAdvice::UpToDate; }, PATIENCE));
}

TEST_F(FirmwareFlashEndToEnd, AVerifiedUpdateStaysWithItsSessionAndAnotherDeviceStartsIdle) {
  connect();
  const auto seen = flash();
  ASSERT_FALSE(seen.empty());
  ASSERT_EQ(seen.back(), VERIFIED_FLASH.back());
  EXPECT_TRUE(eventually([&] { return connected_with(carried_version()); }, PATIENCE));
  // The verifying session goes on showing its result.
  await_turn();
  EXPECT_EQ(firmware_status().phase, FirmwarePhase::Succeeded);

  // Another device, older than the carried firmware, comes up on the port.
  send("firmware 0.1.0");
  send("device-id f0e0d0c0b0a090807060504030201000");
  send("reboot");
  ASSERT_TRUE(eventually([&] { return connected_with("0.1.0"); }, PATIENCE));
  EXPECT_TRUE(eventually([&] { return firmware_status().phase == FirmwarePhase::Idle; }, PATIENCE));
  const auto status = firmware_status();
  EXPECT_EQ(status.message, "Firmware ready to flash.");
  EXPECT_EQ(status.failure, std::nullopt);
  EXPECT_TRUE(eventually([&] { return firmware_status().advice == firmware::UpdateAdvice::UpdateAvailable; }, PATIENCE));
}

TEST_F(FirmwareFlashEndToEnd, AFailingToolEndsTheJobAndTheDeviceIsFoundAgain) {
  tool({"err Error: espflash::connection_failed\\n  Failed to connect to the chip\\n", "exit 1"});
  connect();

  const auto seen = flash();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Seen{FirmwarePhase::Failed, "The device did not enter firmware download mode."}));
  EXPECT_EQ(firmware_status().failure, FlashFailure::NoDownloadMode);
  EXPECT_EQ(firmware_kinds(), with(UNTIL_FLASHER, {ActivityKind::FirmwareUpdateFailed}));
  EXPECT_EQ(last_of(ActivityKind::FirmwareUpdateFailed)->summary, "Firmware update failed.");

  // Nothing was written; the device is looked for the usual way and is
  // still the old one.
  EXPECT_TRUE(eventually([&] { return connected_with("0.1.0"); }, PATIENCE));
  EXPECT_EQ(firmware_status().phase, FirmwarePhase::Failed);
}

TEST_F(FirmwareFlashEndToEnd, ADeviceThatDoesNotComeBackEndsTheJobAtTheDeadline) {
  reconnect_wait_ = 1500ms;
  send("flash-return off");
  connect();

  const auto started = Clock::now();
  const auto seen = flash();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Seen{FirmwarePhase::Failed,
                               "Firmware flashed, but the device could not be verified after reconnecting."}));
  EXPECT_GE(Clock::now() - started, 1500ms);
  EXPECT_EQ(firmware_status().failure, FlashFailure::ReconnectTimedOut);
  ASSERT_TRUE(sim_->wait_for("event flashed", PATIENCE));

  // The job's own entries are all still there: the turns spent knocking on
  // the missing port made one attempt entry, not one per turn.
  EXPECT_EQ(firmware_kinds(),
            with(UNTIL_FLASHER, {ActivityKind::FirmwareFlashSucceeded, ActivityKind::FirmwareReconnectWaiting,
                                 ActivityKind::FirmwareReconnectTimedOut}));
  EXPECT_EQ(last_of(ActivityKind::FirmwareReconnectTimedOut)->summary, "Firmware reconnect timed out.");
  const auto waiting = last_of(ActivityKind::FirmwareReconnectWaiting)->id;
  std::size_t attempts = 0;
  for (const auto& event : log_->recent(activity::ACTIVITY_LOG_CAPACITY)) {
    if (event.id > waiting && event.kind == ActivityKind::ConnectionAttempted) ++attempts;
  }
  EXPECT_LE(attempts, 1U);

  // Plugged in again later, it is found by the usual search.
  send("replug");
  EXPECT_TRUE(eventually([&] { return connected_with(carried_version()); }, PATIENCE));
  EXPECT_EQ(firmware_status().phase, FirmwarePhase::Failed);
}

TEST_F(FirmwareFlashEndToEnd, AnotherDeviceOnThePortDoesNotCompleteTheUpdate) {
  reconnect_wait_ = 1500ms;
  connect();
  // What comes up after the flash answers with another device id.
  send("device-id f0e0d0c0b0a090807060504030201000");
  const auto before = log_->recent(activity::ACTIVITY_LOG_CAPACITY).back().id;

  const auto seen = flash();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Seen{FirmwarePhase::Failed,
                               "Firmware flashed, but the device could not be verified after reconnecting."}));
  EXPECT_EQ(firmware_kinds(),
            with(UNTIL_FLASHER, {ActivityKind::FirmwareFlashSucceeded, ActivityKind::FirmwareReconnectWaiting,
                                 ActivityKind::FirmwareReconnectTimedOut}));
  // It was in session during the wait, and is let go at the deadline and
  // found again the usual way.
  const auto timed_out = last_of(ActivityKind::FirmwareReconnectTimedOut)->id;
  std::vector<ConnectionState> during;
  for (const auto& event : log_->recent(activity::ACTIVITY_LOG_CAPACITY)) {
    if (event.id <= before || event.id >= timed_out || event.kind != ActivityKind::ConnectionStateChanged) continue;
    during.push_back(std::get<activity::ActivityDetail::Connection>(event.detail->value).state);
  }
  EXPECT_NE(std::find(during.begin(), during.end(), ConnectionState::Connected), during.end());
  EXPECT_TRUE(eventually(
      [&] {
        const auto states = states_after(timed_out);
        return states.size() >= 2 && states.back() == ConnectionState::Connected;
      },
      PATIENCE));
  EXPECT_TRUE(connected_with(carried_version()));
}

TEST_F(FirmwareFlashEndToEnd, QuittingWhileTheToolRunsStopsItAndTheThreadEnds) {
  tool({"hang"});
  connect();
  ASSERT_TRUE(state_->queue_firmware_flash().has_value());
  ASSERT_TRUE(eventually([&] { return firmware_status().phase == FirmwarePhase::Flashing; }, PATIENCE));

  const auto quit = Clock::now();
  state_->shutdown();
  // The tool is stopped at its next poll, not at its time limit.
  EXPECT_LT(Clock::now() - quit, firmware::FlashSettings{}.time_limit / 3);
  const auto status = firmware_status();
  EXPECT_EQ(status.phase, FirmwarePhase::Failed);
  EXPECT_EQ(status.failure, FlashFailure::Cancelled);
  EXPECT_EQ(status.message, "Firmware flashing was cancelled.");
  EXPECT_EQ(firmware_kinds(), with(UNTIL_FLASHER, {ActivityKind::FirmwareUpdateFailed}));

  // The thread ended without looking for the device again: nothing it wrote
  // after the quit greeted the device. Whatever it wrote is in the
  // simulator's log before the answer to a later command.
  send("pongs on");
  std::vector<std::string> after;
  for (const auto& line : sim_->take_unread_stamped()) {
    ASSERT_TRUE(line.at) << line.text;
    if (*line.at >= quit) after.push_back(line.text);
  }
  EXPECT_EQ(std::ranges::count_if(after, [](const auto& text) { return text.starts_with("event hello"); }), 0)
      << testing::PrintToString(after);
}

TEST_F(FirmwareFlashEndToEnd, CommandsSentJustBeforeAFlashReachTheDeviceFirst) {
  // The image goes to the device only once it has said goodbye: a device
  // reset before it read everything would drop what the test looks for.
  const auto gate = closed_gate("goodbye-heard");
  tool({"check-image", "wait-taken " + gate, "write-image " + flashed_, "wait-taken " + flashed_});
  connect();
  (void)sim_->take_unread();
  const auto mode_changes = [&] {
    return std::ranges::count_if(log_->recent(activity::ACTIVITY_LOG_CAPACITY),
                                 [](const auto& event) { return event.kind == ActivityKind::DisplayModeChanged; });
  };
  const auto modes_before = mode_changes();
  // Sent together, so the thread takes them in one turn, after the flash
  // request has already marked the shared record busy.
  ASSERT_TRUE(state_->send_command({DeviceCommand::SetDesiredState{SendableState::Busy}}));
  ASSERT_TRUE(state_->send_command({DeviceCommand::PlayMascotAction{3}}));
  ASSERT_TRUE(state_->send_command({DeviceCommand::RequestInternals{}}));
  ASSERT_TRUE(state_->send_command(
      {DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(config::schema::View::Clock)}}));
  ASSERT_TRUE(state_->queue_firmware_flash().has_value());

  ASSERT_TRUE(eventually([&] { return std::ranges::count(sim_->unread(), GOODBYE_FOR_FLASH) == 1; }, PATIENCE))
      << testing::PrintToString(sim_->unread());
  // What the device was told before it let go of the port.
  std::vector<std::string> before;
  for (auto& line : sim_->take_unread()) {
    if (line == GOODBYE_FOR_FLASH) break;
    before.push_back(std::move(line));
  }
  fs::remove(gate);
  for (const std::string expected :
       {"event state-request state=2", "event message PlayMascotAction action=3", "event internals-request"}) {
    EXPECT_NE(std::ranges::find(before, expected), before.end()) << expected << " was dropped";
  }
  EXPECT_EQ(mode_changes(), modes_before + 1) << "the display mode was dropped";
  EXPECT_TRUE(eventually([&] { return !firmware::is_busy(firmware_status().phase); }, PATIENCE));
  EXPECT_EQ(firmware_status().phase, FirmwarePhase::Succeeded) << firmware_status().message;
}

TEST_F(FirmwareFlashEndToEnd, ADeviceOfAnotherProtocolIsRestoredOnItsPort) {
  // Firmware that speaks a protocol this program does not: the only way out
  // is a restore, which the image's firmware brings back to speaking terms.
  send("major 9");
  start();
  ASSERT_TRUE(eventually([&] { return connection().connection == ConnectionState::Incompatible; }, PATIENCE));

  const auto seen = flash();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (Seen{FirmwarePhase::Succeeded, "Firmware update verified."}));
  EXPECT_TRUE(eventually([&] { return connected_with(carried_version()); }, PATIENCE));
  // Once it says what it is, the image for it is shown.
  EXPECT_TRUE(eventually([&] { return firmware_status().bundled_version == carried_version(); }, PATIENCE));
}

}  // namespace
