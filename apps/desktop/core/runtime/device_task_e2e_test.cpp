// The device thread's connection as it runs in the program: handshake,
// pings, faults on the link, unplugging and shutting down, against the
// device simulator.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "runtime/device_sim_fixture.hpp"

namespace {

using namespace device_task_test;

class DeviceThreadEndToEnd : public SimulatedDeviceTest {
 protected:
  DeviceThreadEndToEnd() : SimulatedDeviceTest("morvel-devthread") {}

  void start() { launch(handed(), plugged_environment()); }

  std::vector<ConnectionState> states() const {
    std::vector<ConnectionState> out;
    for (const auto& event : log_->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      if (event.kind != ActivityKind::ConnectionStateChanged || !event.detail) continue;
      out.push_back(std::get<activity::ActivityDetail::Connection>(event.detail->value).state);
    }
    return out;
  }

  // Waits for a state recorded after the `after` first ones.
  bool reaches(ConnectionState state, std::size_t after, std::chrono::milliseconds limit = PATIENCE) {
    return eventually(
        [&] {
          const auto seen = states();
          return seen.size() > after && std::find(seen.begin() + static_cast<std::ptrdiff_t>(after), seen.end(),
                                                  state) != seen.end();
        },
        limit);
  }

  bool connected_now() const {
    const auto seen = states();
    return !seen.empty() && seen.back() == ConnectionState::Connected;
  }

  void connect() {
    start();
    ASSERT_TRUE(reaches(ConnectionState::Connected, 0)) << "never connected";
  }

  // The last state change, to connected, comes right after the note that
  // the lost connection is back.
  void expect_recovered() {
    const auto all = kinds(*log_);
    const auto last_change = std::find(all.rbegin(), all.rend(), ActivityKind::ConnectionStateChanged);
    ASSERT_NE(last_change, all.rend());
    ASSERT_NE(last_change + 1, all.rend());
    EXPECT_EQ(*(last_change + 1), ActivityKind::ConnectionRecovered);
    EXPECT_EQ(count(ActivityKind::ConnectionRecovered), 1U);
    EXPECT_TRUE(connected_now());
  }
};

TEST_F(DeviceThreadEndToEnd, ConnectsAndStaysConnectedWhilePingsAreAnswered) {
  connect();
  const auto changes = states().size();
  // A session whose pongs went unheard would be given up as the ping that
  // reaches the heartbeat limit is sent, before the one after it.
  const std::uint32_t pings = device::session::SessionConfig{}.heartbeat_limit + 1;
  for (std::uint32_t ping = 1; ping <= pings; ++ping) {
    ASSERT_TRUE(sim_->wait_for("event ping ms=", PATIENCE)) << "ping " << ping;
  }
  EXPECT_EQ(states().size(), changes);
  EXPECT_TRUE(connected_now());
  EXPECT_TRUE(sim_->wait_for("event sent Pong", PATIENCE));
}

TEST_F(DeviceThreadEndToEnd, GarbageOnTheLineLeavesTheSessionStanding) {
  connect();
  const auto changes = states().size();
  ASSERT_TRUE(sim_->command("garbage 1337ff00c0ffee00"));
  ASSERT_TRUE(sim_->command("corrupt"));
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::ProtocolMalformedFrame) == 3; }, PATIENCE));
  // The device's pongs are still heard after the garbage.
  const auto after_garbage = clock_.now();
  ASSERT_TRUE(eventually(
      [&] {
        const auto pong = diagnostics_->with_locked([](const ipc::dto::DiagnosticsSnapshot& d) { return d.last_pong_at; });
        return pong && *pong > after_garbage;
      },
      PATIENCE))
      << "no pong heard after the garbage";
  EXPECT_EQ(states().size(), changes);
  EXPECT_TRUE(connected_now());
}

// A fault that ends the session, and what puts the device right again.
struct LinkFault {
  const char* name;
  const char* fault;
  const char* mend;  // empty: nothing needs mending
  ActivityKind lost;
  ConnectionState state;
};

void PrintTo(const LinkFault& c, std::ostream* out) { *out << c.name; }

class DeviceThreadLosses : public DeviceThreadEndToEnd, public ::testing::WithParamInterface<LinkFault> {};

TEST_P(DeviceThreadLosses, TheLostSessionIsGivenUpAndTheDeviceReconnected) {
  const LinkFault& c = GetParam();
  connect();
  const auto changes = states().size();
  ASSERT_TRUE(sim_->command(c.fault));
  // A device that stops answering is given up on at the third unanswered ping.
  ASSERT_TRUE(reaches(c.state, changes, PATIENCE));
  EXPECT_EQ(count(c.lost), 1U);
  if (*c.mend != 0) {
    ASSERT_TRUE(sim_->command(c.mend));
  }
  ASSERT_TRUE(reaches(ConnectionState::Connected, changes, PATIENCE));
  expect_recovered();
  EXPECT_EQ(count(ActivityKind::HandshakeSucceeded), 2U);
  // The new session numbers its frames afresh without counting that as a gap.
  EXPECT_EQ(count(ActivityKind::ProtocolSequenceGap), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DeviceThreadLosses,
    ::testing::Values(
        LinkFault{"Silent", "silent on", "silent off", ActivityKind::HeartbeatTimedOut, ConnectionState::Error},
        LinkFault{"LostPongs", "pongs off", "pongs on", ActivityKind::HeartbeatTimedOut, ConnectionState::Error},
        LinkFault{"Goodbye", "goodbye 2", "", ActivityKind::ConnectionDisconnected, ConnectionState::Disconnected},
        LinkFault{"Reboot", "reboot", "", ActivityKind::ConnectionIoFailure, ConnectionState::Error}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceThreadEndToEnd, AnIdentityGivenInSessionIsHeardAtOnceAndAChangedOneAfterAReset) {
  ASSERT_TRUE(sim_->command("identity none"));
  connect();
  const auto last_status = [&] {
    const auto events = shell_->events_named("connection://status");
    return events.empty() ? nlohmann::ordered_json() : events.back().payload;
  };
  ASSERT_TRUE(eventually(
      [&] {
        const auto status = last_status();
        return status.value("connection", "") == "connected" && status["device"].is_object();
      },
      PATIENCE));
  EXPECT_TRUE(last_status()["device"]["identity"].is_null()) << "no identity yet: still reading it";
  const auto generation = last_status()["connectionGeneration"];

  // Told in the same session, without a reconnection.
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  ASSERT_TRUE(sim_->command(fmt::format("identity {} {}", legacy.product, legacy.board)));
  ASSERT_TRUE(eventually([&] { return last_status()["device"]["identity"].is_object(); }, PATIENCE));
  const auto first = last_status();
  EXPECT_EQ(first["connectionGeneration"], generation);
  EXPECT_EQ(first["device"]["identity"]["known"], true);

  // The session keeps the first identity it heard: another one comes with a
  // new session.
  ASSERT_TRUE(sim_->command(fmt::format("identity {} {}", legacy.product, legacy.board + 1)));
  ASSERT_TRUE(eventually(
      [&] {
        const auto status = last_status();
        return status["connectionGeneration"] != generation && status["device"].is_object() &&
               status["device"]["identity"].is_object() &&
               status["device"]["identity"] != first["device"]["identity"];
      },
      PATIENCE));
}

TEST_F(DeviceThreadEndToEnd, AnUnpluggedDeviceReconnectsWhenPluggedBackInAtTheSamePath) {
  // How many listings showed the port, and how many had when it was opened.
  struct Seen {
    std::atomic<int> listings{0};
    std::atomic<int> at_open{-1};
  };
  auto seen = std::make_shared<Seen>();
  auto environment = plugged_environment();
  environment.ports.list = [seen, list = std::move(environment.ports.list)] {
    auto ports = list();
    if (!ports.empty()) seen->listings.fetch_add(1);
    return ports;
  };
  environment.ports.open = [seen, open = std::move(environment.ports.open)](const std::string& path) {
    int none = -1;
    seen->at_open.compare_exchange_strong(none, seen->listings.load());
    return open(path);
  };
  launch(handed(), std::move(environment));
  ASSERT_TRUE(reaches(ConnectionState::Connected, 0)) << "never connected";
  const auto changes = states().size();
  ASSERT_TRUE(sim_->command("unplug"));
  ASSERT_TRUE(reaches(ConnectionState::Error, changes, PATIENCE));
  EXPECT_EQ(count(ActivityKind::ConnectionIoFailure), 1U);
  // Past any back-off the loss scheduled (the retry goes on record once it
  // is): the port is simply not there.
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionRetryScheduled) == 1; }, PATIENCE));
  clock_.advance(device::discovery::retry_backoff(UINT32_MAX));
  await_turn();
  EXPECT_FALSE(connected_now());

  // The port is opened at the first look that finds it back: no back-off
  // of the loss holds the thread off it, however slowly the machine runs.
  seen->listings = 0;
  seen->at_open = -1;
  ASSERT_TRUE(sim_->command("replug"));
  ASSERT_TRUE(reaches(ConnectionState::Connected, changes, PATIENCE));
  EXPECT_EQ(seen->at_open.load(), 1) << "opened only after the port was listed this many times";
  expect_recovered();
}

TEST_F(DeviceThreadEndToEnd, ShuttingDownSaysGoodbyeWithReasonOne) {
  connect();
  stop();
  EXPECT_TRUE(sim_->wait_for("event goodbye reason=1", PATIENCE));
}

TEST_F(DeviceThreadEndToEnd, ADeviceSilentFromTheStartIsGivenUpAfterTheHandshakeWaitAndRetried) {
  ASSERT_TRUE(sim_->command("silent on"));
  // The thread's time stands still from the start, so the handshake wait
  // ends only as the test moves it on: not a millisecond early.
  clock_.hold();
  start();
  ASSERT_TRUE(reaches(ConnectionState::Connecting, 0, PATIENCE));
  clock_.advance(runtime::device_task::HANDSHAKE_WAIT - 1ms);
  await_turn();
  EXPECT_EQ(count(ActivityKind::HandshakeTimedOut), 0U) << "given up before the handshake wait was over";
  clock_.advance(1ms);
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::HandshakeTimedOut) == 1; }, PATIENCE));
  EXPECT_FALSE(connected_now());
  clock_.release();
  ASSERT_TRUE(sim_->command("silent off"));
  ASSERT_TRUE(reaches(ConnectionState::Connected, 0, PATIENCE));
  expect_recovered();
}

TEST_F(DeviceThreadEndToEnd, AnAnswerWithTheWrongNonceLeadsToARetryNotAStuckError) {
  ASSERT_TRUE(sim_->command("nonce wrong"));
  start();
  ASSERT_TRUE(reaches(ConnectionState::Error, 0, PATIENCE));
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionRetryScheduled) >= 1; }, PATIENCE));
  ASSERT_TRUE(sim_->command("nonce right"));
  ASSERT_TRUE(reaches(ConnectionState::Connected, 0, PATIENCE));
  expect_recovered();
  // Every refused answer was a time-out followed by a retry. Counted once the
  // retries are over and from one reading of the log: while they go on, a
  // new pair may be recorded between two readings.
  const auto all = kinds(*log_);
  EXPECT_EQ(count_of(all, ActivityKind::HandshakeTimedOut), count_of(all, ActivityKind::ConnectionRetryScheduled));
}

}  // namespace
