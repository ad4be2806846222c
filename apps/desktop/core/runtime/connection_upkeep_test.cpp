/*
 * Drives a ConnectionUpkeep against a simulated port and a clock moved by hand, so back-offs,
 * deadlines and pings are checked to the millisecond without real waiting. A turn moves the clock,
 * runs one upkeep step and then records what the session still has queued; tests change the port
 * or the device between turns and look for the effect in a later one. Connecting normally takes
 * two turns: one opens the port and sends the hello, the next reads the answer. Results are read
 * from the upkeep's state, the activity log and the events noted by the simulated port. Two
 * parameterised suites repeat one body for several kinds of link loss and several moments of
 * shutdown.
 */
#include "runtime/connection_upkeep.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>

#include "base/logging.hpp"
#include "base/clock.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "shell/recording.hpp"

namespace {

using namespace device_task_test;
using device::fsm::ManagerEvent;
using morvel_model::connection::ConnectionState;
using runtime::device_task::ConnectionUpkeep;
using runtime::device_task::DeviceClock;
using runtime::device_task::Instant;
using runtime::device_task::Recorder;
using runtime::device_task::SendableState;
namespace msg = morvel_protocol::message;

// Members are built in the order declared, so the clock, log, port and flags that the upkeep's
// constructor arguments use exist before it, and they outlive it on destruction.
class UpkeepTest : public ::testing::Test {
 protected:
  // One upkeep step after `step` of time, with the session's own entries
  // recorded afterwards as the device thread does later in its turn.
  void turn(std::chrono::milliseconds step = 50ms) {
    // Time moves before the step, so after a turn steady.now() is still the instant the step saw.
    // That is why deadlines can be compared exactly, such as now plus 5 s right after the open.
    steady.advance(step);
    upkeep.step(suspended, SendableState::Idle, std::nullopt);
    // A recovery inside the step has already recorded the session's pending entries, so this adds
    // what is left. The exact lists compared in the tests would show an entry recorded twice or
    // out of order.
    Recorder{shell, log}(upkeep.session().take_activities());
  }

  // Turns until the condition holds; how long that took, or none within `limit`.
  std::optional<std::chrono::milliseconds> run_until(const std::function<bool()>& done,
                                                     std::chrono::milliseconds limit,
                                                     std::chrono::milliseconds step = 50ms) {
    const Instant start = steady.now();
    // The condition is looked at after a turn, never before the first one, so even a condition
    // that already holds costs one step. The time returned is a multiple of step; with 50 ms steps
    // a 10 s limit allows 200 turns.
    while (steady.now() - start < limit) {
      turn(step);
      if (done()) return std::chrono::duration_cast<std::chrono::milliseconds>(steady.now() - start);
    }
    return std::nullopt;
  }

  ConnectionState state() const { return upkeep.manager().state(); }

  // A frame in the device's own protocol major, whatever it says.
  void speak_own_major() {
    msg::HealthReport report;
    report.free_bytes = 1024;
    port.send(report);
  }

  // Needs a closed link and no back-off in the way, because the very first turn must open the
  // port. On success 100 ms have passed and the next ping is due one second later.
  void connect() {
    turn();
    ASSERT_EQ(state(), ConnectionState::Connecting);
    turn();
    ASSERT_EQ(state(), ConnectionState::Connected);
  }

  // Turns up to the one that sends the next ping.
  void until_ping_sent() {
    // A sent ping shows as a new due time. Losing the link clears that time and would end the wait
    // as well, so this is for a session that is expected to stay up.
    const auto before = upkeep.next_ping_at();
    ASSERT_TRUE(run_until([&] { return upkeep.next_ping_at() != before; }, 2s));
  }

  // Null when the rotator has no entry for this port's path, so tests assert on it before reading
  // fields. It is looked up afresh after turns instead of being kept across them.
  const device::discovery::PortHistory* history() const {
    for (const auto& entry : upkeep.rotator().history()) {
      if (entry.path == port.path()) return &entry;
    }
    return nullptr;
  }

  // A retry must be scheduled: the optional is read without a check. Where none is expected, the
  // tests compare retry_at() with nullopt instead.
  std::chrono::milliseconds retry_in() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(*upkeep.retry_at() - steady.now());
  }

  base::clock::ManualSteadyClock steady{base::clock::SteadyTime(std::chrono::hours(1))};
  DeviceClock clock{steady};
  shell::RecordingShell shell;
  activity::ActivityLog log{activity::ACTIVITY_LOG_CAPACITY};
  test_support::SimPort port = make_port();
  // Shared with the nonce source inside the upkeep, so a test can make session starts fail and
  // later work again without rebuilding anything.
  std::shared_ptr<bool> nonces_fail = std::make_shared<bool>(false);
  // The test keeps the writable side of the flag; the upkeep's constructor takes it as pointer to
  // const and can only read it.
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ConnectionUpkeep upkeep{clock,
                          Recorder{shell, log},
                          access_to(port),
                          device::discovery::default_allowlist(),
                          std::make_unique<CountingNonces>(nonces_fail),
                          catalog::Catalog::embedded(),
                          stop};
  bool suspended = false;
};

TEST_F(UpkeepTest, OpensTheListedPortHandshakesAndKeepsPingingWhileTheDeviceAnswers) {
  turn();
  ASSERT_NE(upkeep.link(), nullptr);
  EXPECT_EQ(upkeep.port_path(), port.path());
  // The deadline counts from the turn that opened the port, not from the device's first byte.
  EXPECT_EQ(upkeep.handshake_deadline(), steady.now() + 5s);
  EXPECT_EQ(count_prefix(port.events(), "hello "), 1U);

  turn();
  ASSERT_EQ(state(), ConnectionState::Connected);
  EXPECT_EQ(upkeep.handshake_deadline(), std::nullopt);
  EXPECT_EQ(upkeep.next_ping_at(), steady.now() + 1s);
  ASSERT_NE(history(), nullptr);
  EXPECT_EQ(history()->backoff_steps, 0U);
  EXPECT_EQ(history()->backoff_until, std::nullopt);

  // Ten seconds of turns: one ping a second, every one answered.
  EXPECT_FALSE(run_until([&] { return state() != ConnectionState::Connected; }, 10s));
  // With the session up at T, pings are due at T+1 s to T+10 s. The last of the 200 turns falls
  // exactly on T+10 s, so the tenth ping has gone out but its answer is still unread.
  EXPECT_EQ(count_prefix(port.events(), "ping ms="), 10U);
  turn();  // reads the last ping's answer
  EXPECT_EQ(upkeep.session().unanswered_pings(), 0U);
  EXPECT_TRUE(upkeep.session().round_trip_ms().has_value());
  EXPECT_FALSE(upkeep.link_lost());
  // The whole log is compared, so ten seconds of answered pings must leave no entry of their own.
  EXPECT_EQ(kinds(log), (std::vector<ActivityKind>{ActivityKind::ConnectionAttempted, ActivityKind::ConnectionOpened,
                                                   ActivityKind::HandshakeStarted, ActivityKind::HandshakeSucceeded,
                                                   ActivityKind::DeviceNegotiated}));
}

// What each way of losing an established link leads to.
struct LossCase {
  // Also the suffix of the generated test name, so it has to be unique within the suite and free
  // of spaces and punctuation.
  const char* name;
  std::function<void(test_support::SimPort&)> fault;
  // Expected value of the "event" field in the log line written when the link is lost.
  const char* event;
  ActivityKind kind;
  ConnectionState state;
  // The manager's failure count after the loss. It goes with the retry: at 0 the wait is the
  // port's own 250 ms, at 1 it is the manager's longer 500 ms.
  std::uint32_t failures;
  std::chrono::milliseconds retry;
};

// GoogleTest finds this by argument-dependent lookup, so it must live in the namespace of
// LossCase. It makes a failed case print its name.
void PrintTo(const LossCase& c, std::ostream* out) { *out << c.name; }

class LinkLossTest : public UpkeepTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LinkLossTest, RecoversTheLinkAndReconnectsAfterTheBackOff) {
  const LossCase& c = GetParam();
  connect();
  // Starting right after a ping gives all the cases the same phase in the ping cycle, and a
  // session that has already been through more than the handshake.
  until_ping_sent();
  base::logging::Capture capture;
  // Marks where the log stands before the fault, so that only the entries caused by the loss are
  // compared further down.
  const std::size_t entries_before = log.recent(activity::ACTIVITY_LOG_CAPACITY).size();

  c.fault(port);
  // Five seconds covers the slowest cases, the heartbeat ones, which take about three.
  ASSERT_TRUE(run_until([&] { return upkeep.link() == nullptr; }, 5s));

  EXPECT_EQ(state(), c.state);
  EXPECT_EQ(upkeep.manager().failures(), c.failures);
  EXPECT_EQ(retry_in(), c.retry);
  EXPECT_EQ(upkeep.port_path(), std::nullopt);
  EXPECT_EQ(upkeep.handshake_deadline(), std::nullopt);
  EXPECT_EQ(upkeep.next_ping_at(), std::nullopt);
  EXPECT_TRUE(upkeep.link_lost());
  EXPECT_FALSE(upkeep.session().established());
  ASSERT_NE(history(), nullptr);
  // The port takes one back-off step however the link was lost, and since the handshake had
  // succeeded, none of these losses counts as a handshake time-out.
  EXPECT_EQ(history()->backoff_steps, 1U);
  EXPECT_EQ(history()->handshake_timeouts, 0U);
  EXPECT_EQ(history()->backoff_until, clock.since_epoch() + 250ms);

  const auto all = kinds(log);
  EXPECT_EQ(std::vector<ActivityKind>(all.begin() + static_cast<std::ptrdiff_t>(entries_before), all.end()),
            (std::vector<ActivityKind>{c.kind, ActivityKind::ConnectionRetryScheduled}));
  const auto lost = capture.with_message("device link lost");
  // One loss must go through the recovery once; a second pass would log the line again and add
  // another back-off step.
  ASSERT_EQ(lost.size(), 1U);
  EXPECT_EQ(lost[0].fields, (std::vector<std::pair<std::string, std::string>>{{"event", c.event}}));

  // Whatever went wrong is over; the next attempt comes when the back-off ends.
  port.plug();
  port.device().faults = {};
  const Instant lost_at = steady.now();
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 2s));
  EXPECT_GE(steady.now() - lost_at, c.retry);
  // The 100 ms on top are two 50 ms turns. For a 250 ms retry the port opens in the turn at 250 ms
  // and the answer is read in the one at 300 ms.
  EXPECT_LE(steady.now() - lost_at, c.retry + 100ms);
}

// A goodbye is an orderly end: the state becomes Disconnected and no failure is counted. The other
// three leave the manager in Error with one failure. Withholding pongs alone ends the same way as
// complete silence.
INSTANTIATE_TEST_SUITE_P(
    Losses, LinkLossTest,
    ::testing::Values(
        LossCase{"Goodbye", [](test_support::SimPort& p) { p.send(msg::Goodbye{2}); }, "PortRemoved",
                 ActivityKind::ConnectionDisconnected, ConnectionState::Disconnected, 0, 250ms},
        LossCase{"Unplugged", [](test_support::SimPort& p) { p.unplug(); }, "IoError",
                 ActivityKind::ConnectionIoFailure, ConnectionState::Error, 1, 500ms},
        LossCase{"LostPongs", [](test_support::SimPort& p) { p.device().faults.pongs = false; }, "HeartbeatTimeout",
                 ActivityKind::HeartbeatTimedOut, ConnectionState::Error, 1, 500ms},
        LossCase{"Silent", [](test_support::SimPort& p) { p.device().faults.silent = true; }, "HeartbeatTimeout",
                 ActivityKind::HeartbeatTimedOut, ConnectionState::Error, 1, 500ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpkeepTest, TheThirdUnansweredPingEndsTheSessionThreeSecondsAfterTheLastAnsweredOne) {
  connect();
  until_ping_sent();
  // That ping's pong is already on its way; the next ones go unanswered.
  port.device().faults.pongs = false;
  // The 10 ms step narrows the measurement: a link dropped one step early or late would show up in
  // the exact comparison.
  const auto took = run_until([&] { return upkeep.link() == nullptr; }, 5s, 10ms);
  ASSERT_TRUE(took);
  // With the answered ping at 0 ms, those due at 1000 and 2000 ms get no pong, and the link goes
  // in the turn at 3000 ms, when the third is due.
  EXPECT_EQ(*took, 3000ms);
  EXPECT_EQ(count_of(kinds(log), ActivityKind::HeartbeatTimedOut), 1U);
}

TEST_F(UpkeepTest, ASilentDeviceTimesOutEveryHandshakeAndThePortBacksOffOnBothLayers) {
  port.device().faults.silent = true;
  // Each handshake waits 5 s; the manager's back-off grows with its failure
  // count, the port's with its own handshake time-outs.
  const std::chrono::milliseconds manager_retry[] = {500ms, 1000ms, 2000ms, 4000ms};
  const std::chrono::milliseconds port_backoff[] = {250ms, 500ms, 1000ms, 2000ms};
  for (std::uint32_t n = 0; n < 4; ++n) {
    SCOPED_TRACE(n);
    // The first round opens at once. Later rounds first sit out the retry of the round before, at
    // most 2000 ms for the fourth, which is well within the limit.
    ASSERT_TRUE(run_until([&] { return upkeep.link() != nullptr; }, 6s, 10ms));
    const Instant opened = steady.now();
    ASSERT_TRUE(run_until([&] { return upkeep.link() == nullptr; }, 6s, 10ms));
    EXPECT_EQ(steady.now() - opened, 5s);
    EXPECT_EQ(state(), ConnectionState::Error);
    EXPECT_EQ(upkeep.manager().failures(), n + 1);
    // The manager's wait is twice the port's in each round, for example 2000 ms against 1000 ms in
    // the third, so the manager's decides when the next open happens.
    EXPECT_EQ(retry_in(), manager_retry[n]);
    ASSERT_NE(history(), nullptr);
    EXPECT_EQ(history()->handshake_timeouts, n + 1);
    EXPECT_EQ(history()->backoff_until, clock.since_epoch() + port_backoff[n]);
  }
  const auto all = kinds(log);
  EXPECT_EQ(count_of(all, ActivityKind::HandshakeTimedOut), 4U);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionRetryScheduled), 4U);
  // One hello per round: the greeting is not repeated while its five seconds run.
  EXPECT_EQ(count_prefix(port.events(), "hello "), 4U);
}

// Both waits double up to a cap of 5000 ms. The port's starts at 250 ms and reaches the cap on the
// sixth failure; the manager's starts at 500 ms and reaches it on the fifth, where 8000 ms is cut
// to 5000 ms.
TEST_F(UpkeepTest, ConsecutiveOpenFailuresClimbTheWholeBackOffLadder) {
  port.fail_opens(device::transport::LinkError{device::transport::LinkErrorKind::Busy, 11, "port busy"});
  const std::chrono::milliseconds manager_retry[] = {500ms, 1000ms, 2000ms, 4000ms, 5000ms, 5000ms};
  const std::chrono::milliseconds port_backoff[] = {250ms, 500ms, 1000ms, 2000ms, 4000ms, 5000ms};
  Instant last_attempt{};
  for (std::size_t n = 0; n < std::size(manager_retry); ++n) {
    SCOPED_TRACE(n);
    const std::size_t attempts = count_of(kinds(log), ActivityKind::ConnectionAttempted);
    ASSERT_TRUE(run_until([&] { return count_of(kinds(log), ActivityKind::ConnectionAttempted) > attempts; }, 6s,
                          10ms));
    if (n > 0) {
      // The gap between two attempts must equal the retry announced by the earlier one, so the
      // test checks that the announced time is kept and not just computed.
      EXPECT_EQ(steady.now() - last_attempt, manager_retry[n - 1]);
    }
    last_attempt = steady.now();
    EXPECT_EQ(state(), ConnectionState::Error);
    EXPECT_EQ(upkeep.manager().failures(), n + 1);
    EXPECT_EQ(retry_in(), manager_retry[n]);
    ASSERT_NE(history(), nullptr);
    EXPECT_EQ(history()->backoff_until, clock.since_epoch() + port_backoff[n]);
    // A port that cannot be opened climbs the same back-off ladder, but is not counted among the
    // handshake time-outs, as no hello was ever sent.
    EXPECT_EQ(history()->handshake_timeouts, 0U);
  }
  // The simulated port counts successful opens, so six refused ones leave it at zero.
  EXPECT_EQ(port.opens(), 0);
  const auto all = kinds(log);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionIoFailure), 6U);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionRetryScheduled), 6U);

  // The port frees up: the next attempt connects and the failures are forgotten.
  port.fail_opens(std::nullopt);
  // The wait still pending is the capped 5000 ms, hence the 6 s limit.
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 6s));
  EXPECT_EQ(upkeep.manager().failures(), 0U);
  // A successful handshake clears the port's ladder along with the manager's count, so the next
  // loss starts again from the shortest waits.
  EXPECT_EQ(history()->backoff_steps, 0U);
}

TEST_F(UpkeepTest, ASessionThatCannotStartClosesThePortAgainAndRetries) {
  *nonces_fail = true;
  turn();
  EXPECT_EQ(port.opens(), 1);
  // The port did open, but without a nonce there is no session, so the same turn closes it.
  // Neither an opened connection nor a started handshake appears in the log below.
  EXPECT_EQ(upkeep.link(), nullptr);
  EXPECT_EQ(state(), ConnectionState::Error);
  EXPECT_EQ(upkeep.manager().failures(), 1U);
  EXPECT_EQ(retry_in(), 500ms);
  EXPECT_TRUE(upkeep.link_lost());
  // Cause, then effect: the session's entry comes before the recovery's.
  EXPECT_EQ(kinds(log), (std::vector<ActivityKind>{ActivityKind::ConnectionAttempted,
                                                   ActivityKind::SessionNonceUnavailable,
                                                   ActivityKind::ConnectionIoFailure,
                                                   ActivityKind::ConnectionRetryScheduled}));
  *nonces_fail = false;
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 2s));
}

// A wrong nonce makes the session fail the handshake by itself, which leaves the manager in Error
// with the port still open. The upkeep has to notice that and recover, or no further attempt would
// follow.
TEST_F(UpkeepTest, AnAnswerWithAnotherNonceEndsInARetryNotAStuckError) {
  port.device().faults.wrong_nonce = true;
  base::logging::Capture capture;
  turn();
  turn();
  // The session judged the answer itself; the link goes in the same turn.
  EXPECT_EQ(upkeep.link(), nullptr);
  EXPECT_EQ(state(), ConnectionState::Error);
  EXPECT_EQ(retry_in(), 500ms);
  ASSERT_NE(history(), nullptr);
  // For the port this counts as a handshake time-out although the five seconds were far from over:
  // the answer was read one turn after the hello.
  EXPECT_EQ(history()->handshake_timeouts, 1U);
  EXPECT_EQ(upkeep.handshake_deadline(), std::nullopt);
  // HandshakeTimedOut appears once: the session queued that entry, and the recovery adds the
  // scheduled retry but no second entry for the same failure.
  EXPECT_EQ(kinds(log), (std::vector<ActivityKind>{ActivityKind::ConnectionAttempted, ActivityKind::ConnectionOpened,
                                                   ActivityKind::HandshakeStarted,
                                                   ActivityKind::HandshakeTimedOut,
                                                   ActivityKind::ConnectionRetryScheduled}));
  EXPECT_EQ(capture.with_message("device link lost").size(), 1U);

  port.device().faults.wrong_nonce = false;
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
  EXPECT_EQ(port.opens(), 2);
}

TEST_F(UpkeepTest, AnIncompatibleDeviceKeepsItsStateUntilItsPortDisappears) {
  port.device().settings.major = 1;
  turn();
  // Sent after the port is open, so the second turn has a frame from which to learn the device's
  // major.
  speak_own_major();
  turn();
  EXPECT_EQ(state(), ConnectionState::Incompatible);
  // The port is given back although no retry is planned. While a flashed device is awaited the
  // opposite holds and the link stays open.
  EXPECT_EQ(upkeep.link(), nullptr);
  EXPECT_EQ(upkeep.port_path(), std::nullopt);
  ASSERT_NE(history(), nullptr);
  EXPECT_TRUE(history()->incompatible);

  EXPECT_FALSE(run_until([&] { return port.opens() > 1; }, 3s));
  EXPECT_EQ(state(), ConnectionState::Incompatible);
  // No time is set at which this state would end. What ends it is the port missing from the list.
  EXPECT_EQ(upkeep.retry_at(), std::nullopt);

  port.unplug();
  turn();
  // One turn is enough to notice the missing port. The state has to leave Incompatible here, or
  // plugging the device in again would change nothing.
  EXPECT_EQ(state(), ConnectionState::Disconnected);

  // Plugged back in (say, after a firmware update) it is a new port.
  port.device().settings.major = 0;
  port.plug();
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
}

TEST_F(UpkeepTest, NothingIsTriedWhileTheHostSleeps) {
  suspended = true;
  EXPECT_FALSE(run_until([&] { return port.opens() > 0; }, 2s));
  // Not even an attempt is recorded: the check comes before the port is chosen, so sleeping builds
  // up no failure or back-off and the first turn awake can open at once.
  EXPECT_TRUE(kinds(log).empty());
  suspended = false;
  turn();
  EXPECT_EQ(port.opens(), 1);
}

// What the upkeep was doing when the program began to shut down.
enum class Doing { Searching, AwaitingAFlashedDevice, LosingItsSession };

std::string name(Doing doing) {
  // All enumerators are listed without a default, so a compiler can warn when a new one is added.
  // The return after the switch covers values outside the enum.
  switch (doing) {
    case Doing::Searching: return "Searching";
    case Doing::AwaitingAFlashedDevice: return "AwaitingAFlashedDevice";
    case Doing::LosingItsSession: return "LosingItsSession";
  }
  return {};
}

void PrintTo(Doing doing, std::ostream* out) { *out << name(doing); }

class ShuttingDownTest : public UpkeepTest, public ::testing::WithParamInterface<Doing> {};

TEST_P(ShuttingDownTest, NoPortIsOpenedAndNoHandshakeStarted) {
  switch (GetParam()) {
    case Doing::Searching: break;
    // This wait goes straight to its own port without listing any, so it is a separate path that
    // has to respect the flag as well.
    case Doing::AwaitingAFlashedDevice: upkeep.set_flash_wait(port.path()); break;
    case Doing::LosingItsSession: connect(); break;
  }
  stop->store(true);
  if (GetParam() == Doing::LosingItsSession) {
    // Pulled and put back between two turns: the open link is dead, yet the port is there again.
    // The session is lost, and only the flag keeps the upkeep from reconnecting.
    port.unplug();
    port.plug();
  }
  // Counts are taken here and compared later, because the case with a session has already opened
  // the port and greeted the device once.
  const int opens = port.opens();
  const auto hellos = count_prefix(port.events(), "hello ");
  const auto attempts = count_of(kinds(log), ActivityKind::ConnectionAttempted);

  // Long past every back-off, with the port there to be opened all along.
  EXPECT_FALSE(run_until([&] { return port.opens() > opens; }, 10s));
  EXPECT_EQ(count_prefix(port.events(), "hello "), hellos);
  EXPECT_EQ(count_of(kinds(log), ActivityKind::ConnectionAttempted), attempts);
  // For the case with a session this also shows that the loss was noticed and the dead link
  // closed, so the absence of a new open is not due to the old link still being held.
  EXPECT_EQ(upkeep.link(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(WhileShuttingDown, ShuttingDownTest,
                         ::testing::Values(Doing::Searching, Doing::AwaitingAFlashedDevice, Doing::LosingItsSession),
                         [](const auto& info) { return name(info.param); });

// The ports are listed between the turn's first look at the flag and the
// open; a stop signal sets it whenever it comes.
TEST_F(UpkeepTest, AStopThatComesWhileThePortsAreListedOpensNone) {
  auto ports = access_to(port);
  // The capture copies the original function before the member is overwritten, so the wrapper
  // calls the real listing and not itself.
  ports.list = [this, list = ports.list] {
    stop->store(true);
    return list();
  };
  // A second upkeep on the same port and clock. It is stepped directly below because turn() would
  // step the fixture's own one.
  ConnectionUpkeep listing{clock,
                           Recorder{shell, log},
                           std::move(ports),
                           device::discovery::default_allowlist(),
                           std::make_unique<CountingNonces>(nonces_fail),
                           catalog::Catalog::embedded(),
                           stop};
  steady.advance(50ms);
  listing.step(false, SendableState::Idle, std::nullopt);
  // Only the wrapped listing sets the flag. Without this check the test would also pass if the
  // step had returned before listing anything.
  ASSERT_TRUE(stop->load()) << "the ports were never listed";
  EXPECT_EQ(port.opens(), 0);
  EXPECT_EQ(listing.link(), nullptr);
  // The flag is read again before the attempt is recorded, so the log does not claim an attempt
  // that never reached the port.
  EXPECT_EQ(count_of(kinds(log), ActivityKind::ConnectionAttempted), 0U);
}

TEST_F(UpkeepTest, ASessionInProgressWhenShuttingDownBeginsIsKeptForItsGoodbye) {
  connect();
  stop->store(true);
  // The flag blocks new opens and handshakes but does not end a running session, which the goodbye
  // still needs.
  EXPECT_FALSE(run_until([&] { return state() != ConnectionState::Connected; }, 3s));
  EXPECT_NE(upkeep.link(), nullptr);
  upkeep.say_goodbye(1);
  // No turn runs in between: the goodbye is sent within the call itself and does not wait for the
  // next step.
  EXPECT_EQ(count_prefix(port.events(), "goodbye reason=1"), 1U);
}

TEST_F(UpkeepTest, GarbageOnTheLineIsCountedAndTheSessionGoesOn) {
  connect();
  const std::uint8_t noise[] = {0x13, 0x37, 0xFF, 0x00, 0x42, 0x00};
  port.send_raw(noise);
  turn();
  EXPECT_EQ(state(), ConnectionState::Connected);
  // One write yields two bad frames. A single turn reads and counts both, and each gets its own
  // log entry.
  EXPECT_EQ(upkeep.session().malformed_frames(), 2U);
  EXPECT_EQ(count_of(kinds(log), ActivityKind::ProtocolMalformedFrame), 2U);
  // Four seconds is longer than three missed pings would take to end the session, so a reader left
  // out of step by the noise would show up here.
  EXPECT_FALSE(run_until([&] { return state() != ConnectionState::Connected; }, 4s));
}

TEST_F(UpkeepTest, AwaitingAFlashedDeviceRecordsItsAbsenceOnceAndConnectsAsSoonAsItIsBack) {
  base::logging::Capture capture;
  port.unplug();
  upkeep.set_flash_wait(port.path());

  // Seconds of turns with the port gone: one attempt on record, no retry
  // scheduling, and the failure count stays where the first failure left it.
  EXPECT_FALSE(run_until([&] {
    // Looked at from the first turn on, so the first failed open must already have put the manager
    // in Error, and the failures of the later turns must not raise the count.
    return upkeep.manager().failures() > 1 || state() != ConnectionState::Error;
  }, 5s));
  const auto all = kinds(log);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionAttempted), 1U);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionIoFailure), 1U);
  EXPECT_EQ(count_of(all, ActivityKind::ConnectionRetryScheduled), 0U);
  EXPECT_EQ(capture.with_message("device link lost").size(), 1U);
  // With no retry time set, each turn may go back to the port directly instead of waiting.
  EXPECT_EQ(upkeep.retry_at(), std::nullopt);

  port.plug();
  const auto took = run_until([&] { return state() == ConnectionState::Connected; }, 1s);
  ASSERT_TRUE(took);
  // Two turns, one to open and one to read the answer. The 500 ms that a failed open normally
  // costs would break this limit.
  EXPECT_LE(*took, 100ms);

  // A later wait starts with a clean slate: its first failure is on record too.
  upkeep.set_flash_wait(std::nullopt);
  port.unplug();
  ASSERT_TRUE(run_until([&] { return upkeep.link() == nullptr; }, 1s));
  upkeep.set_flash_wait(port.path());
  // The first wait left one such entry and the unplugging just above the second, so the third is
  // the new wait's first failed open.
  EXPECT_TRUE(run_until([&] { return count_of(kinds(log), ActivityKind::ConnectionIoFailure) == 3; }, 1s));
}

TEST_F(UpkeepTest, WhileAFlashedDeviceIsAwaitedHandshakeFailuresScheduleNoRetry) {
  upkeep.set_flash_wait(port.path());
  port.device().faults.silent = true;
  ASSERT_TRUE(run_until([&] { return count_of(kinds(log), ActivityKind::HandshakeTimedOut) == 1; }, 6s));
  EXPECT_EQ(upkeep.retry_at(), std::nullopt);
  EXPECT_EQ(count_of(kinds(log), ActivityKind::ConnectionRetryScheduled), 0U);
  // The next turn goes straight back to the port.
  port.device().faults.silent = false;
  // The limit is shorter than both the port's 250 ms and the manager's 500 ms, so it fails if
  // either back-off is applied during the wait.
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 200ms));
}

TEST_F(UpkeepTest, AFlashedDeviceThatComesBackIncompatibleKeepsItsPort) {
  upkeep.set_flash_wait(port.path());
  port.device().settings.major = 1;
  turn();
  speak_own_major();
  turn();
  EXPECT_EQ(state(), ConnectionState::Incompatible);
  EXPECT_NE(upkeep.link(), nullptr);
  EXPECT_EQ(upkeep.port_path(), port.path());
}

// Fifty days are 4,320,000,000 ms, more than the 4,294,967,295 that fit in 32 bits. Deadlines and
// back-offs must therefore use the wide time, while the pings carry the wrapped one.
TEST_F(UpkeepTest, KeepsConnectingPingingAndBackingOffAfterFiftyDays) {
  steady.advance(std::chrono::days(50));
  const auto since = clock.since_epoch();
  ASSERT_GT(since.count(), std::numeric_limits<std::uint32_t>::max());
  connect();
  EXPECT_FALSE(run_until([&] { return state() != ConnectionState::Connected; }, 5s));
  // One ping may be open: the last turn falls exactly on the fifth second, when a ping goes out
  // whose answer is read a turn later.
  EXPECT_LE(upkeep.session().unanswered_pings(), 1U);
  // The pings carry the wrapped milliseconds, which the device echoes back.
  until_ping_sent();
  const auto pings = std::count_if(port.events().begin(), port.events().end(),
                                   [](const std::string& line) { return line.starts_with("ping ms="); });
  // The clock has not moved since the turn that sent the ping, so its wrapped time is exactly the
  // number in that ping.
  EXPECT_EQ(count_prefix(port.events(), "ping ms=" + std::to_string(clock.wrapping_ms())), 1U);
  EXPECT_GT(pings, 4);

  port.send(msg::Goodbye{2});
  turn();
  // The shortest back-off, as after any goodbye: it is computed from the current time and is not
  // thrown off by the clock having passed the 32-bit limit.
  EXPECT_EQ(retry_in(), 250ms);
  ASSERT_NE(history(), nullptr);
  EXPECT_EQ(history()->backoff_until, clock.since_epoch() + 250ms);
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 1s));
}

}  // namespace
