/*
 * Tests the application state from the window side, with the test standing in for the device
 * thread. make_state keeps the receiving end of the command channel, so a test can read what was
 * sent, or drop that end to act as a thread that has ended. A typical test sets a connection,
 * phase or offer, makes a request, and then looks at the error, the channel, the firmware status
 * and the activity log. The shutdown test runs a real thread, and the internals test builds its
 * state by hand to supply a manual clock.
 */
#include "runtime/state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "firmware/bundle.hpp"
#include "firmware/offer.hpp"
#include "firmware/status.hpp"
#include "morvel-model/capabilities.hpp"
#include "runtime/state_test_support.hpp"

namespace {

using namespace std::chrono_literals;
using morvel_model::connection::ConnectionState;
using runtime::state::AppState;
using runtime::state::DeviceCommand;
using namespace state_test;

// These texts are written out again because the constants in state.cpp sit in an unnamed
// namespace. This one reaches the caller through the offer tracker's refusals, which AppState
// passes on unchanged.
constexpr std::string_view NOTHING_TO_INSTALL = "There is no firmware update to install.";
constexpr std::string_view NOT_FLASHABLE = "Connect a compatible device before flashing firmware.";

// AppState can be neither copied nor moved, so it lives behind a pointer and Setup itself stays
// movable. The receiver is declared first and so outlives the state.
struct Setup {
  base::channel::Receiver<DeviceCommand> device_end;
  std::unique_ptr<AppState> state;
};

// The status the device thread shows while idle with a device whose firmware
// is older than the built-in image.
firmware::FirmwareStatus idle_status() {
  // The phase keeps its default, which must not count as busy, or the tests that queue a job from
  // this status would be refused.
  firmware::FirmwareStatus status;
  status.available = true;
  status.message = "Firmware update available.";
  // The size, version and advice differ from what reserve_and_queue resets them to, so a cleared
  // status can be told from one left alone or put back.
  status.image_size = 123456;
  status.bundled_version = "0.3.1";
  status.advice = firmware::UpdateAdvice::UpdateAvailable;
  return status;
}

// By default there is no thread to join. A test that runs one passes in the flag as well, so that
// its thread and the state watch the same object.
Setup make_state(std::optional<base::thread::JoinHandle> device_thread = std::nullopt,
                 std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false),
                 firmware::FirmwareStatus firmware = idle_status()) {
  auto [tx, rx] = base::channel::unbounded<DeviceCommand>();
  // The only sender moves into the state, so whatever arrives at device_end was sent through
  // AppState.
  auto state = std::make_unique<AppState>(false, runtime::state::SharedRecords::starting(std::move(firmware)),
                                          std::move(tx), std::move(flag), std::move(device_thread));
  return Setup{std::move(rx), std::move(state)};
}

std::size_t activity_count(const AppState& state) {
  // Asks for as many entries as the log can hold, so that no smaller limit cuts the count short.
  return state.activity->recent(activity::ACTIVITY_LOG_CAPACITY).size();
}

void set_phase(AppState& state, firmware::FirmwarePhase phase) {
  // Writes the phase directly, as the device thread would, without reserving a job or sending a
  // command.
  state.firmware->with_locked([&](firmware::FirmwareStatus& status) { status.phase = phase; });
}

TEST(AppState, CommandsReachTheDeviceThreadInTheOrderSent) {
  auto setup = make_state();
  using morvel_model::state::SendableState;
  ASSERT_TRUE(setup.state->send_command({DeviceCommand::SetDesiredState{SendableState::Busy}}).has_value());
  ASSERT_TRUE(setup.state->send_command({DeviceCommand::PinProfile{std::nullopt}}).has_value());
  // Sent straight through send_command, so neither the token check nor the firmware reservation
  // takes part; only delivery is tested.
  ASSERT_TRUE(setup.state->send_command({DeviceCommand::RestoreFirmwareFor{"c3-supermini", std::nullopt}}).has_value());
  ASSERT_TRUE(setup.state->send_command({DeviceCommand::SetDisplayMode{3}}).has_value());

  auto first = setup.device_end.try_recv();
  ASSERT_TRUE(first.has_value());
  // Asserted before std::get, which would throw on another alternative instead of reporting a
  // failed check.
  ASSERT_TRUE(std::holds_alternative<DeviceCommand::SetDesiredState>(first->value));
  EXPECT_EQ(std::get<DeviceCommand::SetDesiredState>(first->value).state, SendableState::Busy);
  EXPECT_TRUE(std::holds_alternative<DeviceCommand::PinProfile>(setup.device_end.try_recv()->value));
  auto restore = setup.device_end.try_recv();
  ASSERT_TRUE(std::holds_alternative<DeviceCommand::RestoreFirmwareFor>(restore->value));
  EXPECT_EQ(std::get<DeviceCommand::RestoreFirmwareFor>(restore->value).product, "c3-supermini");
  EXPECT_EQ(std::get<DeviceCommand::SetDisplayMode>(setup.device_end.try_recv()->value).view, 3);
  // Four commands were sent and four taken, so an empty channel shows that none was delivered
  // twice.
  EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty);
}

TEST(AppState, OnceTheDeviceThreadIsGoneCommandsFailAndTheirRepliesClose) {
  auto setup = make_state();
  { auto device_thread_ended = std::move(setup.device_end); }
  // The only reply sender moves into the command, so the outcome side closes as soon as the
  // undelivered command is destroyed.
  auto [reply, outcome] = base::channel::bounded<desk::actions::Outcome>(1);
  auto sent = setup.state->send_command({DeviceCommand::TestAction{desk::actions::Action::PlayPause{}, std::move(reply)}});
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error(), "device runtime is not available");
  // The time limit turns a reply sender that was wrongly kept alive into a failed check after ten
  // seconds instead of an endless wait.
  EXPECT_EQ(outcome.recv_for(10s).error(), base::channel::RecvTimeoutError::Closed)
      << "the test waiting for the outcome is not left hanging";
  // A second try with another command shows that the failure lasts and doesn't depend on the kind
  // of command.
  EXPECT_EQ(setup.state->send_command({DeviceCommand::FlashFirmware{}}).error(), "device runtime is not available");
}

TEST(AppState, ShutdownSetsTheFlagAndEveryCallerWaitsForTheDeviceThreadToEnd) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> ended{false};
  // The thread refers to the local variable ended, so it has to be joined before the test returns;
  // shutdown() does that.
  auto device = base::thread::spawn({.name = "morvel-device"}, "spawn morvel-device thread", [flag, &ended] {
    while (!flag->load()) std::this_thread::sleep_for(1ms);
    // The pause keeps the thread running after the flag is set. A shutdown() that returned without
    // waiting would then most likely find ended still false.
    std::this_thread::sleep_for(20ms);  // says goodbye to the device
    ended.store(true);
  });
  auto setup = make_state(std::move(device), flag);

  std::atomic<int> returned_before_end{0};
  std::vector<std::thread> callers;
  // One caller gets the handle and joins; the other two have to wait at the thread lock until that
  // join is over.
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      setup.state->shutdown();
      // Checked right after shutdown() returns, in the caller's own thread, because by the time
      // all callers are joined the device thread may have ended anyway.
      if (!ended.load()) returned_before_end.fetch_add(1);
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(ended.load());
  EXPECT_EQ(returned_before_end.load(), 0);
  setup.state->shutdown();  // nothing left to join
}

TEST(AppState, AFirmwareJobShowsPreparingAtOnceAndReachesTheDeviceThread) {
  auto setup = make_state();
  // Calls reserve_and_queue directly, so no connected device is needed; that check belongs to
  // queue_flash.
  ASSERT_TRUE(setup.state->reserve_and_queue(DeviceCommand::FlashFirmware{}).has_value());

  auto status = setup.state->firmware_status_snapshot();
  EXPECT_EQ(status.phase, firmware::FirmwarePhase::Preparing);
  EXPECT_EQ(status.message, "Preparing firmware update.");
  // The idle status started with 123456, "0.3.1" and UpdateAvailable; the reservation has cleared
  // all three.
  EXPECT_EQ(status.image_size, 0u);
  EXPECT_EQ(status.bundled_version, std::nullopt);
  EXPECT_EQ(status.advice, firmware::UpdateAdvice::Unknown);
  // Availability has to survive the reservation, or the next job would be refused as unavailable.
  EXPECT_TRUE(status.available);
  EXPECT_TRUE(setup.state->firmware_busy());
  EXPECT_TRUE(std::holds_alternative<DeviceCommand::FlashFirmware>(setup.device_end.try_recv()->value));

  // The command has already been taken from the channel, yet a second job is refused: the phase in
  // the status decides, not what is waiting in the channel.
  EXPECT_EQ(setup.state->reserve_and_queue(DeviceCommand::RestoreFirmware{}).error(),
            "A firmware update is already in progress.");
  EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty) << "nothing more was sent";
}

TEST(AppState, FirmwareJobsAreRefusedInOrderAndLeaveTheStatusAlone) {
  {
    auto setup = make_state();
    // The guard must stay in a named variable, because dropping it would free the slot and let the
    // job past the first check.
    auto install = setup.state->try_reserve_app_install();
    ASSERT_TRUE(install.has_value());
    // Set only after the slot is taken, since try_reserve_app_install gives nothing out while the
    // phase is busy.
    set_phase(*setup.state, firmware::FirmwarePhase::Reconnecting);  // would also refuse, but later
    auto before = setup.state->firmware_status_snapshot();
    EXPECT_EQ(setup.state->reserve_and_queue(DeviceCommand::FlashFirmware{}).error(),
              "An app update is being installed. Try again after restarting.");
    EXPECT_EQ(setup.state->firmware_status_snapshot(), before);
  }
  {
    auto status = idle_status();
    status.available = false;
    // Both the availability check and the busy check would refuse this status. The expected text
    // shows that availability is tested first.
    status.phase = firmware::FirmwarePhase::Flashing;
    auto setup = make_state(std::nullopt, std::make_shared<std::atomic<bool>>(false), status);
    EXPECT_EQ(setup.state->reserve_and_queue(DeviceCommand::FlashFirmware{}).error(),
              "Firmware is unavailable in this application build.");
    EXPECT_EQ(setup.state->firmware_status_snapshot(), status);
  }
  {
    auto status = idle_status();
    // Failed does not count as busy, so the request passes the checks, marks the status and fails
    // only at the send.
    status.phase = firmware::FirmwarePhase::Failed;
    // The failure and the restore choices are fields that the marking clears, so the comparison
    // below succeeds only if the rollback brings them back.
    status.failure = firmware::FlashFailure::ChooseProduct;
    status.restore_choices = {{"morvel-desk", "Morvel Desk", "c3-supermini", "C3 SuperMini"}};
    auto setup = make_state(std::nullopt, std::make_shared<std::atomic<bool>>(false), status);
    { auto device_thread_ended = std::move(setup.device_end); }
    EXPECT_EQ(setup.state->reserve_and_queue(DeviceCommand::RestoreFirmwareFor{"morvel-desk", "c3-supermini"})
                  .error(),
              "device runtime is not available");
    EXPECT_EQ(setup.state->firmware_status_snapshot(), status) << "the status from before the request is back";
    EXPECT_FALSE(setup.state->firmware_busy());
  }
}

TEST(AppState, ARestoreTargetIsCheckedBeforeItIsQueued) {
  struct Case {
    std::string product;
    std::optional<std::string> board;
    bool queued;
  };
  // The cases cover the edges of the token rule: 64 characters pass and 65 don't, a "-" may stand
  // only between two non-empty pieces, and an empty board is refused although a missing one is
  // accepted.
  const Case cases[] = {
      {"c3-supermini", std::nullopt, true},
      {"morvel-desk", "c3-supermini", true},
      {"a1", "b2-c3-d4", true},
      {std::string(64, 'x'), std::nullopt, true},
      {std::string(65, 'x'), std::nullopt, false},
      {"", std::nullopt, false},
      {"c3-supermini", "", false},
      {"C3", std::nullopt, false},
      {"-x", std::nullopt, false},
      {"x-", std::nullopt, false},
      {"a--b", std::nullopt, false},
      {"a_b", std::nullopt, false},
      {"morvel-desk", "c3 mini", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product + " / " + c.board.value_or("<none>"));
    // Each case needs a new state, because a queued restore leaves the phase at Preparing and the
    // next one would be refused as busy.
    auto setup = make_state();
    auto result = setup.state->queue_firmware_restore_for(c.product, c.board);
    if (c.queued) {
      ASSERT_TRUE(result.has_value());
      auto sent = setup.device_end.try_recv();
      ASSERT_TRUE(sent.has_value());
      const auto& restore = std::get<DeviceCommand::RestoreFirmwareFor>(sent->value);
      EXPECT_EQ(restore.product, c.product);
      EXPECT_EQ(restore.board, c.board);
    } else {
      EXPECT_EQ(result.error(), "Choose a valid catalog product and board before restoring firmware.");
      EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty);
      // A bad token is turned away before the reservation, so the status never shows "preparing".
      EXPECT_FALSE(setup.state->firmware_busy());
    }
  }
}

TEST(AppState, TheInstallationSlotIsHeldByOneUpdateAndNeverDuringAFirmwareJob) {
  auto setup = make_state();
  // Reconnecting still belongs to the job, so an install has to wait until the phase is one that
  // ends it.
  set_phase(*setup.state, firmware::FirmwarePhase::Reconnecting);
  EXPECT_FALSE(setup.state->try_reserve_app_install().has_value());
  for (auto ended : {firmware::FirmwarePhase::Succeeded, firmware::FirmwarePhase::Failed}) {
    set_phase(*setup.state, ended);
    auto guard = setup.state->try_reserve_app_install();
    ASSERT_TRUE(guard.has_value());
    EXPECT_FALSE(setup.state->try_reserve_app_install().has_value()) << "one install at a time";
    // Moving the optional leaves guard engaged but holding an emptied AppInstallGuard. The reset
    // below runs that guard's destructor, which must not free the slot. The variable moved frees
    // it at the end of each round, so the next round can reserve again.
    auto moved = std::move(guard);
    guard.reset();
    EXPECT_FALSE(setup.state->try_reserve_app_install().has_value()) << "the moved guard still holds the slot";
  }
  // Dropping the last guard freed the slot.
  EXPECT_TRUE(setup.state->try_reserve_app_install().has_value());
}

TEST(AppState, AFlashNeedsADeviceThatIsConnectedOrSpeaksAnIncompatibleProtocol) {
  struct Case {
    ConnectionState connection;
    bool queued;
  };
  // The starting status is available and not busy, so the connection state alone decides between
  // these cases.
  const Case cases[] = {
      {ConnectionState::Disconnected, false}, {ConnectionState::Connecting, false}, {ConnectionState::Error, false},
      {ConnectionState::Connected, true},     {ConnectionState::Incompatible, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(morvel_model::connection::word(c.connection)));
    auto setup = make_state();
    set_connection(*setup.state, c.connection);
    const auto before = setup.state->firmware_status_snapshot();
    auto result = setup.state->queue_firmware_flash();
    if (c.queued) {
      ASSERT_TRUE(result.has_value());
      auto sent = setup.device_end.try_recv();
      ASSERT_TRUE(sent.has_value());
      // get_if gives null for any other alternative, so a wrong command fails the check below
      // instead of throwing.
      const auto* flash = std::get_if<DeviceCommand::FlashFirmware>(&sent->value);
      ASSERT_NE(flash, nullptr);
      EXPECT_FALSE(flash->offer_accepted) << "nobody accepted an offer";
      EXPECT_EQ(setup.state->firmware_status_snapshot().phase, firmware::FirmwarePhase::Preparing);
    } else {
      EXPECT_EQ(result.error(), NOT_FLASHABLE);
      EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty);
      // The refusal comes before reserve_and_queue is reached, so the whole record has to be
      // untouched.
      EXPECT_EQ(setup.state->firmware_status_snapshot(), before);
    }
  }
}

TEST(AppState, WithNothingOfferedThereIsNothingToAcceptOrPostpone) {
  // Two ways to have no offer: none was ever decided, or an optional one was made and has already
  // been postponed.
  for (auto decided : {std::optional<Offer>{}, std::optional<Offer>{Offer::Optional}}) {
    auto setup = make_state();
    // With a connected device the connection check would pass, so the refusals can only come from
    // the offer.
    set_connection(*setup.state, ConnectionState::Connected);
    if (decided) {
      make_offer(*setup.state, *decided);
      ASSERT_TRUE(setup.state->postpone_firmware_offer().has_value());  // the offer is gone for this connection
    }
    // Counted after the postponement above, which records an entry of its own in the second round.
    const auto logged = activity_count(*setup.state);
    EXPECT_EQ(setup.state->accept_firmware_offer().error(), NOTHING_TO_INSTALL);
    EXPECT_EQ(setup.state->postpone_firmware_offer().error(), NOTHING_TO_INSTALL);
    EXPECT_EQ(activity_count(*setup.state), logged) << "a refusal records nothing";
    EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty);
    EXPECT_FALSE(setup.state->firmware_busy());
  }
}

TEST(AppState, AcceptingARequiredUpdateFlashesAndKeepsTheRequirement) {
  // A required update has to be installable over an incompatible connection too, which queue_flash
  // lets through like a connected one.
  for (auto connection : {ConnectionState::Connected, ConnectionState::Incompatible}) {
    SCOPED_TRACE(std::string(morvel_model::connection::word(connection)));
    auto setup = make_state();
    set_connection(*setup.state, connection);
    make_offer(*setup.state, Offer::Required);
    // Kept for comparison: neither the refused postponement nor the acceptance may change the
    // decision.
    const auto required = decision_of(*setup.state);

    EXPECT_EQ(setup.state->postpone_firmware_offer().error(), NOTHING_TO_INSTALL)
        << "a required update cannot be put off";
    EXPECT_EQ(decision_of(*setup.state), required);

    const auto logged = activity_count(*setup.state);
    const auto accepted = setup.state->accept_firmware_offer();
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(decision_of(*setup.state), required);
    // The job carries the acceptance: the device thread records it as the
    // job's first entry, so nothing is recorded here.
    auto sent = setup.device_end.try_recv();
    ASSERT_TRUE(sent.has_value());
    const auto* flash = std::get_if<DeviceCommand::FlashFirmware>(&sent->value);
    ASSERT_NE(flash, nullptr);
    // This mark is what tells an accepted offer from the plain flash of queue_firmware_flash.
    EXPECT_TRUE(flash->offer_accepted);
    EXPECT_EQ(activity_count(*setup.state), logged);
    EXPECT_EQ(setup.state->firmware_status_snapshot().phase, firmware::FirmwarePhase::Preparing);
  }
}

TEST(AppState, AnAcceptedOfferThatCannotBeQueuedPassesTheRefusalOnAndRecordsNothing) {
  struct Case {
    const char* name;
    ConnectionState connection;
    firmware::FirmwarePhase phase;
    std::string_view error;
  };
  // The two refusals come from different depths: the first from the connection check in
  // queue_flash, the second from the busy check in reserve_and_queue.
  const Case cases[] = {
      {"the device went away", ConnectionState::Connecting, firmware::FirmwarePhase::Idle, NOT_FLASHABLE},
      {"a job already runs", ConnectionState::Connected, firmware::FirmwarePhase::Flashing,
       "A firmware update is already in progress."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto setup = make_state();
    set_connection(*setup.state, ConnectionState::Connected);
    // The offer is made first and the case's connection and phase are set afterwards, so the offer
    // itself is still acceptable and the refusal has to come from the queueing.
    make_offer(*setup.state, Offer::Optional);
    set_connection(*setup.state, c.connection);
    set_phase(*setup.state, c.phase);
    const auto offered = decision_of(*setup.state);
    const auto logged = activity_count(*setup.state);

    EXPECT_EQ(setup.state->accept_firmware_offer().error(), c.error);
    EXPECT_EQ(activity_count(*setup.state), logged);
    // The offer must still stand after the refusal, so that the user can accept it again later.
    EXPECT_EQ(decision_of(*setup.state), offered);
    EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty);
  }
}

TEST(AppState, PostponingAnOptionalOfferDismissesItsKeyAndRecordsIt) {
  auto setup = make_state();
  set_connection(*setup.state, ConnectionState::Connected);
  make_offer(*setup.state, Offer::Optional, 7);

  auto postponed = setup.state->postpone_firmware_offer();
  ASSERT_TRUE(postponed.has_value());
  EXPECT_EQ(postponed->kind, activity::ActivityKind::FirmwareOfferLater);
  EXPECT_EQ(postponed->summary, "Firmware update postponed until the next connect.");
  // The event handed back must equal the newest entry in the log, not merely resemble it.
  EXPECT_EQ(setup.state->activity->recent(1), std::vector{*postponed});
  setup.state->offers->with_locked([](const firmware_offer::OfferTracker& tracker) {
    EXPECT_EQ(tracker.decision(), firmware_offer::Decision{firmware_offer::NoOffer{}});
    EXPECT_EQ(tracker.dismissed(), offer_key(7));
  });
  EXPECT_EQ(setup.state->firmware_offer_snapshot().kind, ipc::dto::OfferKindDto::None);
  EXPECT_EQ(setup.device_end.try_recv().error(), base::channel::TryRecvError::Empty) << "nothing is flashed";

  // The next connection offers again, and putting that off replaces the key.
  make_offer(*setup.state, Offer::Optional, 8);
  ASSERT_TRUE(setup.state->postpone_firmware_offer().has_value());
  // Only the newest dismissed key is kept: after 7 and then 8, the tracker reports 8.
  EXPECT_EQ(setup.state->offers->with_locked(
                [](const firmware_offer::OfferTracker& tracker) { return tracker.dismissed(); }),
            offer_key(8));
}

TEST(AppState, TheOfferRecordNamesTheProductOfTheConnectedDevice) {
  auto setup = make_state();
  set_connection(*setup.state, ConnectionState::Connected);
  // The number passed here comes back as the first part of the key expected below.
  make_offer(*setup.state, Offer::Optional, 3);

  auto record = setup.state->firmware_offer_snapshot();
  EXPECT_EQ(record.kind, ipc::dto::OfferKindDto::OfferOptional);
  EXPECT_EQ(record.product, "Morvel Nubo");
  EXPECT_EQ(record.from, "0.1.3");
  EXPECT_EQ(record.to, "0.1.4");
  EXPECT_EQ(record.key, "3:a1b2c3d4:0.1.4");

  // The status no longer shows a device: the offer still stands, unnamed.
  set_connection(*setup.state, ConnectionState::Connecting);
  // The product is looked up in the status on each call and not stored with the offer, so it
  // vanishes as soon as the device does.
  record = setup.state->firmware_offer_snapshot();
  EXPECT_EQ(record.kind, ipc::dto::OfferKindDto::OfferOptional);
  EXPECT_EQ(record.product, std::nullopt);
}

TEST(AppState, TheInternalsReportIsReadFromTheSharedDiagnosticsAndAgedByTheClock) {
  // This clock moves only when told to, so the age can be compared exactly. It is declared before
  // the state, which keeps a reference to it and must not outlive it.
  base::clock::ManualSteadyClock clock{base::clock::SteadyTime(std::chrono::hours(1))};
  auto records = runtime::state::SharedRecords::starting(idle_status());
  // Copied before records is moved into the state, because the pointer left in records is null
  // after that. Both copies lead to the same locked object.
  auto device_side = records.diagnostics;  // what the device thread would hold
  auto [tx, rx] = base::channel::unbounded<DeviceCommand>();
  // Built by hand because make_state has no parameter for a clock.
  AppState state(false, std::move(records), std::move(tx), std::make_shared<std::atomic<bool>>(false), std::nullopt,
                 clock);

  // Before anything is published, the answer has to come without a report instead of with one full
  // of zeros.
  EXPECT_FALSE(state.internals_snapshot().snapshot.has_value());
  device_side->with_locked([&](ipc::dto::DiagnosticsSnapshot& snapshot) {
    snapshot.connection = ConnectionState::Connected;
    snapshot.generation = 4;
    snapshot.known_device_capabilities = morvel_model::capabilities::Capabilities::DEVICE_INTERNALS_V1.bits();
    snapshot.internals = morvel_model::internals::DeviceInternals{};
    snapshot.internals->ram_free_bytes = 40960;
    // Stamped at one hour and read 1250 ms later, so the age expected below is exactly 1250.
    snapshot.last_internals_at = clock.now();
  });
  clock.advance(1250ms);

  auto internals = state.internals_snapshot();
  EXPECT_EQ(internals.connection_generation, 4u);
  EXPECT_TRUE(internals.connected);
  EXPECT_TRUE(internals.supported);
  EXPECT_EQ(internals.snapshot_age_ms, 1250u);
  ASSERT_TRUE(internals.snapshot.has_value());
  EXPECT_EQ(internals.snapshot->values.ram_free_bytes, 40960u);
}

}  // namespace
