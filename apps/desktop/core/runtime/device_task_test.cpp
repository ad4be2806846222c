/*
 * Drives a DeviceTask by hand, one turn at a time, on a clock that moves only when told to and a
 * simulated port with a simulated device behind it. Tests that turn the task call set_up first,
 * then run turns until the connection manager reaches the wanted state. What happened is read from
 * the objects handed to the task: the activity log, the recording shell, the status record and the
 * port's own event list. The last tests go without a task and call the publishing helpers and
 * synchronize_session directly.
 */
#include "runtime/device_task.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>

#include "device/identity.hpp"
#include "base/logging.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "shell/recording.hpp"
#include "support/simulated_device.hpp"

namespace {

using namespace device_task_test;
using morvel_model::connection::ConnectionState;
using runtime::device_task::DeviceTask;
using runtime::device_task::Environment;
using runtime::device_task::Handed;
using runtime::device_task::SessionKey;
namespace msg = morvel_protocol::message;

// The connection state carried by each connectionStateChanged entry, in order.
std::vector<ConnectionState> recorded_states(const activity::ActivityLog& log) {
  std::vector<ConnectionState> out;
  // Asking for the log's whole capacity returns all it still holds, oldest first. The kind is
  // checked before std::get below, which would throw on a detail of another type.
  for (const auto& event : log.recent(activity::ACTIVITY_LOG_CAPACITY)) {
    if (event.kind != ActivityKind::ConnectionStateChanged || !event.detail) continue;
    out.push_back(std::get<activity::ActivityDetail::Connection>(event.detail->value).state);
  }
  return out;
}

// The task and the test share the state below through shared pointers, so a test sees what a turn
// wrote without asking the task. Everything runs on the test's own thread unless a test spawns the
// device thread, so results are there as soon as a turn returns.
class DeviceTaskTest : public ::testing::Test {
 protected:
  // The simulated device is declared, so the stand-in image is carried for it.
  test_support::SimulatedDevice simulated;

  DeviceTaskTest() {
    // A device that says what it is, so its sessions can be followed.
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    port.device().settings.identity = device_sim::Identity{legacy.product, legacy.board};
  }

  // The log, shell, status and flags are the fixture's own, but each call makes a new firmware
  // status that the fixture keeps no hold on. No command channel is set here; a test that sends
  // commands adds its receiver to the result.
  Handed handed() {
    return Handed{shell, status, log, runtime::state::make_shared_firmware_status(firmware::initial_status()), shutdown,
                  input_active};
  }

  // The environment refers to the fixture's clock and port without owning them, so whatever is
  // built from it must end before they do.
  Environment environment() { return manual_environment(steady, port); }

  // The task is built at the first call, not with the fixture. Until then a test can change the
  // port or fill task_ itself with other parts; after that this returns the same task.
  DeviceTask& task() {
    if (!task_) task_.emplace(handed(), environment());
    return *task_;
  }

  void turn() { run_turn(task(), steady); }

  // The limit is simulated time. At 50 ms a turn, 1 s allows 20 turns and 3 s allows 60. The
  // condition is checked after each turn and not before the first, so at least one turn runs even
  // if it already holds. Expecting false shows that something did not happen within the limit.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return run_turns_until(task(), steady, done, limit);
  }

  // The manager's live state, which can pass through values within a turn that the log does not
  // show.
  ConnectionState state() { return task().upkeep().manager().state(); }

  base::clock::ManualSteadyClock steady{base::clock::SteadyTime(std::chrono::hours(2))};
  std::shared_ptr<shell::RecordingShell> shell = std::make_shared<shell::RecordingShell>();
  runtime::state::SharedConnectionStatus status = runtime::state::make_shared_connection_status();
  std::shared_ptr<activity::ActivityLog> log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
  // Starts out true so that a test can tell that the thread cleared it.
  std::shared_ptr<std::atomic<bool>> input_active = std::make_shared<std::atomic<bool>>(true);
  test_support::SimPort port = make_port();
  // Declared last so that it is destroyed first: the task's environment points at the clock and
  // the port above.
  std::optional<DeviceTask> task_;
};

TEST_F(DeviceTaskTest, SetUpRecordsTheFirmwareAndTheDisconnectedStateBeforeTheFirstTurn) {
  // Capturing begins before set_up, since the line looked for below is logged during it.
  base::logging::Capture capture;
  ASSERT_TRUE(task().set_up());
  EXPECT_EQ(port.opens(), 0);

  const auto events = log->recent(activity::ACTIVITY_LOG_CAPACITY);
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].kind, ActivityKind::FirmwareAvailable);
  EXPECT_EQ(events[1].kind, ActivityKind::ConnectionStateChanged);
  ASSERT_TRUE(events[1].detail.has_value());
  EXPECT_EQ(std::get<activity::ActivityDetail::Connection>(events[1].detail->value),
            (activity::ActivityDetail::Connection{ConnectionState::Disconnected, 0, 0}));

  // Each entry went out to the page as it was recorded, and the first
  // connection status between the two.
  const auto emitted = shell->events();
  // Two log entries and one status make three events, in the order entry, status, entry.
  ASSERT_EQ(emitted.size(), 3U);
  EXPECT_EQ(emitted[0].name, "activity-log://event");
  EXPECT_EQ(emitted[0].payload["id"], events[0].id);
  EXPECT_EQ(emitted[1].name, "connection://status");
  EXPECT_EQ(emitted[1].payload["connection"], "disconnected");
  EXPECT_EQ(emitted[1].payload["device"], nullptr);
  EXPECT_EQ(emitted[2].name, "activity-log://event");
  EXPECT_EQ(emitted[2].payload["summary"], "Connection changed to disconnected.");
  // The shared record and the payload sent to the page must agree, so a reader of either sees the
  // same status.
  EXPECT_EQ(ipc::dto::to_json(status->with_locked([](const auto& record) { return record; })), emitted[1].payload);

  const auto lines = capture.with_message("device connection changed");
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"connection", "Disconnected"}, {"retries", "0"}}));
}

// The loop does its own set-up, which is why the disconnected state is still recorded. The flag is
// looked at before the first turn, so the port is not opened and there is no session to take leave
// of.
TEST_F(DeviceTaskTest, AShutdownFlagSetBeforeTheLoopEndsItWithoutATurnOrAGoodbye) {
  shutdown->store(true);
  runtime::device_task::device_loop(handed(), environment());
  EXPECT_EQ(port.opens(), 0);
  EXPECT_EQ(count_prefix(port.events(), "goodbye"), 0U);
  EXPECT_EQ(recorded_states(*log), std::vector<ConnectionState>{ConnectionState::Disconnected});
}

TEST_F(DeviceTaskTest, RecordsEachStateOnceAndFollowsTheSessionItConnected) {
  ASSERT_TRUE(task().set_up());
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  // Sixty further turns without leaving connected, so the exact list of states below also shows
  // that a steady state is not recorded again.
  EXPECT_FALSE(run_until([&] { return state() != ConnectionState::Connected; }, 3s));

  EXPECT_EQ(recorded_states(*log), (std::vector<ConnectionState>{ConnectionState::Disconnected,
                                                                 ConnectionState::Connecting,
                                                                 ConnectionState::Connected}));
  const auto& session = task().upkeep().session();
  EXPECT_EQ(task().session_key(), (SessionKey{true, session.session_id(), session.generation()}));
  EXPECT_FALSE(input_active->load());
  // The session's own entries were recorded by the thread.
  EXPECT_EQ(count_of(kinds(*log), ActivityKind::HandshakeSucceeded), 1U);
  // A first connection is no recovery: nothing had been lost before it.
  EXPECT_EQ(count_of(kinds(*log), ActivityKind::ConnectionRecovered), 0U);
}

TEST_F(DeviceTaskTest, PublishesTheConnectionStatusWhenItChangesAndOnlyThen) {
  ASSERT_TRUE(task().set_up());
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  turn();  // the device reports the state it took
  // Counted after the extra turn; otherwise the device's report of its state would look like a
  // needless publication in the quiet time.
  const auto published = shell->events_named("connection://status").size();
  // Quiet turns publish nothing more.
  EXPECT_FALSE(run_until([&] { return shell->events_named("connection://status").size() > published; }, 3s));
  const auto all = shell->events_named("connection://status");
  // Only neighbours are compared: a status may come back later, but publishing the same one twice
  // running would be a repeat.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_NE(all[i].payload, all[i - 1].payload) << i;

  const auto& last = all.back().payload;
  EXPECT_EQ(ipc::dto::to_json(status->with_locked([](const auto& record) { return record; })), last);
  EXPECT_EQ(last["connection"], "connected");
  EXPECT_EQ(last["reported"], "idle");  // the device took the desired state
  EXPECT_EQ(last["connectionGeneration"], 1);
  EXPECT_EQ(last["device"]["deviceIdHashShort"], task().upkeep().manager().device()->device_id_hash_short);
  EXPECT_EQ(last["device"]["identity"]["known"], true);
  EXPECT_EQ(last["device"]["build"], nullptr);
  EXPECT_FALSE(last["capabilities"].empty());

  // Build facts the device reports later join the record.
  msg::BuildInfo build;
  // The report carries the id of the session now running, as a real one from this device would.
  build.session_id = task().upkeep().session().session_id();
  build.source_id = std::array<std::uint8_t, 6>{0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45};
  port.send(build);
  turn();
  const auto with_build = shell->events_named("connection://status").back().payload;
  // The six bytes become twelve lower-case hex digits in the same order, 0xAB first as "ab".
  EXPECT_EQ(with_build["device"]["build"]["sourceId"], "abcdef012345");
}

TEST_F(DeviceTaskTest, AProductTheCatalogDoesNotKnowShowsNoCapabilities) {
  // Replaces the identity set by the constructor, before the task exists. The connection still
  // succeeds; only the identity's known flag and the capabilities differ.
  port.device().settings.identity = device_sim::Identity{999, 1};
  ASSERT_TRUE(task().set_up());
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  turn();
  const auto last = shell->events_named("connection://status").back().payload;
  EXPECT_EQ(last["connection"], "connected");
  EXPECT_EQ(last["device"]["identity"]["known"], false);
  EXPECT_TRUE(last["capabilities"].empty());
}

TEST_F(DeviceTaskTest, ALostLinkIsReportedRecoveredRightBeforeTheConnectedState) {
  ASSERT_TRUE(task().set_up());
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  const auto first_generation = task().upkeep().session().generation();

  port.unplug();
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Error; }, 1s));
  // Once the link is lost the key is back to its default, so work tied to the old session finds no
  // active one.
  EXPECT_EQ(task().session_key(), SessionKey{});
  port.plug();
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 2s));

  // The loss stayed pending through the states that did not end in connected
  // (the way back from error through disconnected happens within one turn).
  EXPECT_EQ(recorded_states(*log),
            (std::vector<ConnectionState>{ConnectionState::Disconnected, ConnectionState::Connecting,
                                          ConnectionState::Connected, ConnectionState::Error,
                                          ConnectionState::Connecting, ConnectionState::Connected}));
  const auto all = kinds(*log);
  ASSERT_GE(all.size(), 2U);
  // The recovery note has to come directly before the last state change, so the second-last entry
  // is checked and not merely its presence.
  EXPECT_EQ(all[all.size() - 2], ActivityKind::ConnectionRecovered);
  EXPECT_EQ(all.back(), ActivityKind::ConnectionStateChanged);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionRecovered), 1U);
  EXPECT_FALSE(task().upkeep().link_lost());
  // The generation tells the new session from the lost one, even though it is the same device at
  // the same path.
  EXPECT_NE(task().session_key().generation, first_generation);
  EXPECT_TRUE(task().session_key().active);
}

TEST_F(DeviceTaskTest, DeviceInputNeverPilesUpOverASession) {
  ASSERT_TRUE(task().set_up());
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  // A reference to the live session, so each size read below is the queue as that turn left it.
  const auto& session = task().upkeep().session();
  // Twenty turns of a knob spun hard: 1,000 events over 50 turns.
  std::vector<std::size_t> queued;
  for (int t = 0; t < 50; ++t) {
    for (int i = 0; i < 20; ++i) {
      // Numbers run from 0 to 999 without repeats: turn 2, event 3 gives 2 * 20 + 3 = 43. No event
      // can be taken for a copy of an earlier one.
      const auto gesture = static_cast<std::uint16_t>(t * 20 + i);
      port.send(msg::Input{msg::InputEvent{session.session_id(), gesture, morvel_model::input::InputSource::rotary_turn(),
                                           morvel_model::input::InputPhase::start(), gesture}});
    }
    turn();
    // Checked every turn, because a dropped session would make the queue sizes say nothing about
    // piling up.
    ASSERT_EQ(state(), ConnectionState::Connected);
    queued.push_back(session.input_events().size());
  }
  // What is held stays within the bound, and over the second half of the
  // traffic it no longer grows: the memory it takes is flat.
  EXPECT_LE(*std::max_element(queued.begin(), queued.end()), device::session::INPUT_QUEUE_LIMIT);
  // Index 25 is the size after 26 turns, or 520 events sent; the last is after all 1,000. Equal
  // sizes mean the later 480 added nothing lasting.
  EXPECT_EQ(queued.back(), queued[25]);
}

TEST_F(DeviceTaskTest, ExitSaysGoodbyeToADeviceInSessionAndToNoOtherDevice) {
  ASSERT_TRUE(task().set_up());
  // Without a session, exit sends nothing, and the task can still be turned and connect
  // afterwards.
  task().exit();
  EXPECT_EQ(count_prefix(port.events(), "goodbye"), 0U);

  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  task().exit();
  EXPECT_EQ(count_prefix(port.events(), "goodbye reason=1"), 1U);
  EXPECT_FALSE(task().upkeep().session().established());
}

TEST_F(DeviceTaskTest, WaitsOnTheOpenPortAndSleepsWithoutOne) {
  ASSERT_TRUE(task().set_up());
  // No port yet: the turn sleeps its 50 ms.
  port.unplug();
  auto before = steady.now();
  // Turned directly and not through the fixture's turn(), which adds 50 ms itself when no time has
  // passed and would hide the difference measured here.
  task().turn();
  EXPECT_EQ(steady.now() - before, 50ms);
  // With a port the turn waits on it instead, which returns as soon as bytes
  // are there (at once here), without sleeping.
  port.plug();
  // Plugging in does not open the port; a turn has to find and open it first, and only then is
  // there a link to wait on.
  ASSERT_TRUE(run_until([&] { return task().upkeep().link() != nullptr; }, 1s));
  before = steady.now();
  task().turn();
  EXPECT_EQ(steady.now(), before);
}

TEST_F(DeviceTaskTest, AWakeUpEndsOneWaitAndIsThenTaken) {
  auto [commands, receiver] = base::channel::unbounded<runtime::state::DeviceCommand>();
  Handed with_commands = handed();
  with_commands.commands = std::move(receiver);
  // Fills task_ before the first call of task(), which would otherwise build one without the
  // command receiver.
  task_.emplace(std::move(with_commands), environment());
  ASSERT_TRUE(task().set_up());
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  for (int i = 0; i < 3; ++i) turn();
  // Taken as a baseline after the session has settled, since only the wake-ups from here on
  // matter.
  const int woken = port.woken_waits();

  // A command wakes the thread: the wait of the turn that takes it ends at
  // once. The wake-up is then used up; a wake-up left standing would end
  // every later wait at once too, and the thread would spin.
  ASSERT_TRUE(commands.send(runtime::state::DeviceCommand{runtime::state::DeviceCommand::RequestInternals{}}));
  // Twenty turns give a wake-up left standing ample chance to show: the count would rise with each
  // wait instead of by one.
  for (int i = 0; i < 20; ++i) turn();
  EXPECT_EQ(port.woken_waits(), woken + 1);
  EXPECT_EQ(count_prefix(port.events(), "internals-request"), 1U);
}

using DeviceTaskDeathTest = DeviceTaskTest;

TEST_F(DeviceTaskDeathTest, AnExceptionOutOfATurnStopsTheProgramNamingTheThread) {
  // This style runs the test binary anew for the child process instead of only forking, which
  // matters because the statement starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The listing throws inside the spawned thread, and the program ends there, so join does not
  // return. The message must name both the thread and the exception's text, and is matched against
  // the child's error output.
  EXPECT_DEATH(
      {
        Environment broken = environment();
        broken.ports.list = []() -> std::vector<device::discovery::PortCandidate> {
          throw std::runtime_error("enumeration broke");
        };
        runtime::device_task::spawn(handed(), std::move(broken)).join();
      },
      "fatal: morvel-device thread ended by an exception: enumeration broke");
}

TEST(DeviceTaskPublishing, TheFirmwareStatusIsReplacedByTheWorkflowsWhole) {
  auto shared = runtime::state::make_shared_firmware_status(firmware::initial_status());
  firmware::FlashWorkflow workflow(true);
  workflow.fail_preparation_with(firmware::FlashFailure::Unknown);
  // The two must differ beforehand, or the equality after publishing would prove nothing.
  ASSERT_NE(shared->with_locked([](const firmware::FirmwareStatus& s) { return s; }), workflow.status());
  runtime::device_task::publish_firmware_status(*shared, workflow);
  EXPECT_EQ(shared->with_locked([](const firmware::FirmwareStatus& s) { return s; }), workflow.status());
}

TEST(DeviceTaskPublishing, TheMainThreadRunnerPostsToTheEventLoopAndDropsWhatItCannotPost) {
  auto shell = std::make_shared<shell::RecordingShell>();
  const auto run = runtime::device_task::main_thread_runner(shell);
  int ran = 0;
  run([&ran] { ++ran; });
  // Handing over a job only queues it; it runs when the event loop does, played here by
  // run_posted.
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(shell->run_posted(), 1U);
  EXPECT_EQ(ran, 1);

  shell->stop_main_loop();
  // The job captures a copy of this pointer, so the count stays above 1 for as long as any copy of
  // the job is alive.
  auto held = std::make_shared<int>(7);
  run([&ran, held] { ++ran; });
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(held.use_count(), 1);  // the job was dropped, not kept
}

// The key follows one usable session at a time.
TEST(SessionSyncTest, StartsFollowsEndsAndReplacesTheFollowedSession) {
  using runtime::device_task::SessionSync;
  using runtime::device_task::synchronize_session;
  auto port = make_port();
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  port.device().settings.identity = device_sim::Identity{legacy.product, legacy.board};
  device::session::Session session(std::make_unique<CountingNonces>());
  device::fsm::ConnectionManager manager;
  auto link = port.open();
  ASSERT_TRUE(link.has_value());
  // Captures the link by reference, so after the link is replaced further down the same lambda
  // pumps the new one.
  const auto pump = [&] {
    ASSERT_TRUE(session.pump(**link, manager, morvel_model::state::SendableState::Idle, std::nullopt).has_value());
  };

  SessionKey key;
  // An empty result means nothing changed for the followed session; the key is left as it was.
  EXPECT_EQ(synchronize_session(key, session, manager), SessionSync{});

  // Connecting is not yet usable.
  ASSERT_TRUE(session.open(**link, manager).has_value());
  EXPECT_EQ(synchronize_session(key, session, manager), SessionSync{});
  pump();
  ASSERT_EQ(manager.state(), ConnectionState::Connected);
  // Established, but what the device is arrives with its identity report.
  pump();
  ASSERT_TRUE(session.can_sync_state());
  // Nothing ended, this session began, and the last flag is set for the first session followed.
  // The key is updated by the same call, so asking again straight away reports no change.
  EXPECT_EQ(synchronize_session(key, session, manager), (SessionSync{false, session.session_id(), true}));
  EXPECT_EQ(key, (SessionKey{true, session.session_id(), session.generation()}));
  EXPECT_EQ(synchronize_session(key, session, manager), SessionSync{});

  // A new session on the same device replaces the followed one.
  link = port.open();
  // Opened over the running session without the manager hearing of a removal, so the end of the
  // old session and the start of the new one come out of a single call.
  ASSERT_TRUE(session.open(**link, manager).has_value());
  pump();
  pump();
  EXPECT_EQ(synchronize_session(key, session, manager), (SessionSync{true, session.session_id(), false}));
  EXPECT_EQ(key.generation, session.generation());

  // The device goes: nothing is followed.
  manager.apply(device::fsm::ManagerEvent::PortRemoved{});
  EXPECT_EQ(synchronize_session(key, session, manager), (SessionSync{true, std::nullopt, false}));
  EXPECT_EQ(key, SessionKey{});
}

}  // namespace
