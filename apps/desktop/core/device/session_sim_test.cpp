// The session against the device simulator on a real pseudo-terminal: the
// opening exchange, a heartbeat kept for a while, and what each of the
// simulator's fault switches does to the session.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/nonce.hpp"
#include "device/serial.hpp"
#include "device/session.hpp"
#include "device/identity.hpp"
#include "support/device_sim_client.hpp"
#include "support/patience.hpp"

namespace {

using activity::ActivityDetail;
using activity::ActivityKind;
using device::session::Capabilities;
using device::session::Session;
using device::session::SessionError;
using morvel_model::connection::ConnectionState;
using morvel_model::state::CompanionState;
using morvel_model::state::SendableState;
using test_support::DeviceSim;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::PATIENCE;

// The device thread's part, cut down to what the session needs: the open
// port, the connection state machine, the clock, pumping and pings.
class Companion {
 public:
  explicit Companion(device::serial::SerialPortLink link)
      : link(std::move(link)), session(std::make_unique<device::nonce::OsNonceSource>()) {}

  std::uint32_t now_ms() const {
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - epoch).count());
  }

  // One turn: wait briefly for input, then pump. Activities are gathered.
  device::session::Result<void> turn() {
    // As on the device thread, a failed wait is dropped: the pump reports
    // what is wrong with the port.
    (void)link.wait(10ms);
    session.set_clock(now_ms(), Clock::now());
    auto pumped = session.pump(link, manager, SendableState::Idle, std::nullopt);
    for (auto& entry : session.take_activities()) activities.push_back(std::move(entry));
    return pumped;
  }

  // Turns until the condition holds or a pump fails; false on time-out.
  bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = PATIENCE) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      last = turn();
      if (!last || done()) return last.has_value() && done();
    }
    return false;
  }

  // Turns for a while, whatever happens; the last pump's result.
  device::session::Result<void> run_for(std::chrono::milliseconds duration) {
    const auto until = Clock::now() + duration;
    do {
      last = turn();
    } while (last && Clock::now() < until);
    return last;
  }

  device::session::Result<void> ping() {
    const std::uint32_t ms = now_ms();
    session.note_ping(ms);
    return session.send(link, morvel_protocol::message::Ping{ms});
  }

  bool saw(ActivityKind kind) const {
    for (const auto& entry : activities) {
      if (entry.kind == kind) return true;
    }
    return false;
  }

  const activity::SessionActivity* find(ActivityKind kind) const {
    for (const auto& entry : activities) {
      if (entry.kind == kind) return &entry;
    }
    return nullptr;
  }

  Clock::time_point epoch = Clock::now();
  device::serial::SerialPortLink link;
  Session session;
  device::fsm::ConnectionManager manager;
  std::vector<activity::SessionActivity> activities;
  device::session::Result<void> last;
};

struct Rig {
  DeviceSim sim;
  std::unique_ptr<Companion> companion;
  // Taken just before the simulator was started: its clock starts between
  // then and the companion's epoch.
  Clock::time_point before_sim;
};

// A simulator set up by the commands, and a companion session opened on its port.
Rig start(const std::vector<std::string>& setup) {
  const auto before_sim = Clock::now();
  auto sim = DeviceSim::start();
  if (!sim) {
    ADD_FAILURE() << sim.error();
    std::abort();
  }
  for (const auto& line : setup) EXPECT_TRUE(sim->command(line)) << line;
  auto link = device::serial::SerialPortLink::open(sim->path());
  if (!link) {
    ADD_FAILURE() << link.error().text;
    std::abort();
  }
  Rig rig{std::move(*sim), std::make_unique<Companion>(std::move(*link)), before_sim};
  EXPECT_TRUE(rig.companion->session.open(rig.companion->link, rig.companion->manager).has_value());
  return rig;
}

std::string identity_command() {
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  return "identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board);
}

// An established session whose state is in sync, ready for a fault.
Rig established() {
  Rig rig = start({identity_command()});
  Companion& c = *rig.companion;
  EXPECT_TRUE(c.turn_until([&] { return c.session.last_reported_state() == CompanionState::Idle; }));
  return rig;
}

TEST(SessionWithSimulator, EstablishesAndKeepsItsHeartbeat) {
  Rig rig = established();
  Companion& c = *rig.companion;
  ASSERT_TRUE(c.session.established());
  EXPECT_EQ(c.manager.state(), ConnectionState::Connected);
  EXPECT_EQ(c.session.negotiated(), Capabilities::all());
  ASSERT_TRUE(c.session.product_identity().has_value());
  EXPECT_EQ(c.session.product_identity()->source, identity::IdentitySource::Build);
  EXPECT_TRUE(c.session.can_sync_state());
  // The simulated device's id is 00 01 ... 0F.
  ASSERT_TRUE(c.manager.device().has_value());
  EXPECT_EQ(c.manager.device()->device_id_hash_short, "7c84dc94");
  EXPECT_TRUE(c.saw(ActivityKind::HandshakeSucceeded));
  EXPECT_TRUE(c.saw(ActivityKind::StateSynchronized));
  EXPECT_TRUE(rig.sim.wait_for("event confirm minor=3 caps=0x3ffff", PATIENCE));
  EXPECT_TRUE(rig.sim.wait_for("event state-request state=0", PATIENCE));

  // Pings one after another, each answered before the next, until there
  // have been eight and one was answered quickly enough to place the
  // device's clock. Each round trip is at most what the test saw of it.
  std::uint32_t device_ms = 0;
  const auto give_up = Clock::now() + PATIENCE;
  for (int ping = 1; ping <= 8 || !c.session.clock_offset(); ++ping) {
    ASSERT_LT(Clock::now(), give_up) << "no pong quick enough to place the device's clock";
    const auto sent = Clock::now();
    ASSERT_TRUE(c.ping().has_value());
    ASSERT_TRUE(c.turn_until([&] { return !c.session.ping_outstanding(); })) << "ping " << ping;
    const auto seen = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    EXPECT_EQ(c.session.unanswered_pings(), 0U);
    ASSERT_TRUE(c.session.last_pong().has_value());
    EXPECT_GE(c.session.last_pong()->device_ms, device_ms);
    device_ms = c.session.last_pong()->device_ms;
    ASSERT_TRUE(c.session.round_trip_ms().has_value());
    EXPECT_LE(*c.session.round_trip_ms(), seen.count() + 1) << "ping " << ping;
  }
  // The simulator's clock started after `before_sim` and before the
  // companion's epoch, so the offset between them (in wrapping arithmetic)
  // lies within that span, give or take half the quick round trip it was
  // read with and the milliseconds both clocks drop.
  constexpr std::int64_t MISREAD = 500 / 2 + 2;
  const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(c.epoch - rig.before_sim).count();
  const auto offset = static_cast<std::int32_t>(*c.session.clock_offset());
  EXPECT_GE(offset, -MISREAD);
  EXPECT_LE(offset, span + MISREAD);
  EXPECT_EQ(c.session.malformed_frames(), 0U);
  EXPECT_EQ(c.session.sequence_gaps(), 0U);

  ASSERT_TRUE(c.session.close(c.link, 1).has_value());
  EXPECT_TRUE(rig.sim.wait_for("event goodbye reason=1", PATIENCE));
}

TEST(SessionWithSimulator, FaultsBeforeTheHandshake) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    ConnectionState state;
    std::optional<ActivityKind> entry;
  };
  const Case cases[] = {
      {"wrong nonce", {"nonce wrong"}, ConnectionState::Error, ActivityKind::HandshakeTimedOut},
      {"other protocol major", {"major 1"}, ConnectionState::Incompatible, ActivityKind::IncompatibleFirmware},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = start(c.setup);
    Companion& companion = *rig.companion;
    ASSERT_TRUE(companion.turn_until([&] { return companion.manager.state() == c.state; }));
    EXPECT_FALSE(companion.session.established());
    EXPECT_FALSE(companion.session.hello_pending());
    EXPECT_TRUE(companion.saw(*c.entry));
  }
}

TEST(SessionWithSimulator, IncompatibleDeviceIsToldOnce) {
  Rig rig = start({"major 1"});
  Companion& c = *rig.companion;
  ASSERT_TRUE(c.turn_until([&] { return c.manager.state() == ConnectionState::Incompatible; }));
  EXPECT_EQ(c.manager.incompatible_reason(), "device protocol major v1 is unsupported (host supports v0)");
  // The device cannot read the Hello nor the Goodbye that follows; it answers
  // each with a diagnostic in its own major, and only the first counts.
  EXPECT_TRUE(rig.sim.wait_for("event malformed UnsupportedMajor", PATIENCE));
  EXPECT_TRUE(rig.sim.wait_for("event malformed UnsupportedMajor", PATIENCE));
  ASSERT_TRUE(c.run_for(100ms).has_value());
  int answered = 0;
  for (const auto& entry : c.activities) answered += entry.kind == ActivityKind::IncompatibleFirmware;
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(c.session.malformed_frames(), 0U);
}

TEST(SessionWithSimulator, SilentDeviceLeavesTheHelloPending) {
  Rig rig = start({"silent on"});
  Companion& c = *rig.companion;
  EXPECT_TRUE(rig.sim.wait_for("event hello", PATIENCE));
  EXPECT_FALSE(c.turn_until([&] { return !c.session.hello_pending(); }, 300ms));
  EXPECT_EQ(c.manager.state(), ConnectionState::Connecting);
  // The device thread gives up on the handshake; the session goes with the link.
  c.manager.apply(device::fsm::ManagerEvent::HandshakeTimeout{});
  c.session.reset();
  EXPECT_FALSE(c.session.hello_pending());
  EXPECT_FALSE(c.session.established());
}

TEST(SessionWithSimulator, UnansweredPingsReachTheHeartbeatLimit) {
  Rig rig = established();
  Companion& c = *rig.companion;
  ASSERT_TRUE(rig.sim.command("pongs off"));
  for (std::uint32_t sent = 1; sent <= c.session.heartbeat_limit(); ++sent) {
    ASSERT_TRUE(c.ping().has_value());
    ASSERT_TRUE(rig.sim.wait_for("event ping ms=", PATIENCE));
    ASSERT_TRUE(c.run_for(50ms).has_value());
    EXPECT_EQ(c.session.unanswered_pings(), sent);
  }
  EXPECT_EQ(c.session.round_trip_ms(), std::nullopt);
  // The device thread now declares the heartbeat lost and drops the link,
  // resetting the session with it.
  EXPECT_TRUE(c.manager.apply(device::fsm::ManagerEvent::HeartbeatTimeout{}));
  c.session.reset();
  EXPECT_FALSE(c.session.established());
  EXPECT_TRUE(c.saw(ActivityKind::HandshakeSucceeded));
}

TEST(SessionWithSimulator, FaultsOnAnEstablishedSession) {
  using Check = std::function<bool(const Companion&)>;
  struct Case {
    const char* name;
    std::vector<std::string> commands;
    Check done;
  };
  const auto entry_is = [](ActivityKind kind, ActivityDetail detail) -> Check {
    return [kind, detail](const Companion& c) {
      const auto* found = c.find(kind);
      return found && found->detail == detail;
    };
  };
  using Category = activity::MalformedCategory;
  using morvel_protocol::error::ErrorCategory;
  const std::vector<Case> cases = {
      {"corrupt frame", {"corrupt"},
       entry_is(ActivityKind::ProtocolMalformedFrame, ActivityDetail::MalformedFrame{Category::Checksum})},
      {"line noise", {"garbage 01020300"},
       entry_is(ActivityKind::ProtocolMalformedFrame, ActivityDetail::MalformedFrame{Category::Framing})},
      {"lost frames", {"skip 3", "health 4000"},
       entry_is(ActivityKind::ProtocolSequenceGap, ActivityDetail::SequenceGap{3})},
      {"repeated frame", {"diagnostic 3 1", "repeat", "health 4001"},
       [](const Companion& c) {
         int seen = 0;
         for (const auto& entry : c.activities) seen += entry.kind == ActivityKind::DeviceDiagnosticFraming;
         return c.session.free_memory() == 4001U && seen == 1 && c.session.sequence_gaps() == 0;
       }},
      {"device busy", {"error 6 12"},
       [](const Companion& c) {
         return c.session.device_errors() == 1 &&
                c.find(ActivityKind::DeviceBusy) != nullptr &&
                c.find(ActivityKind::DeviceBusy)->detail ==
                    ActivityDetail(ActivityDetail::Diagnostic{12, ErrorCategory::Busy});
       }},
      {"state changed on the device", {"state 4"},
       entry_is(ActivityKind::DeviceStateObserved, ActivityDetail::StateObserved{CompanionState::Sleeping})},
      {"knob pressed", {"input 7 knob press"},
       [](const Companion& c) { return c.session.input_events().size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = established();
    Companion& companion = *rig.companion;
    for (const auto& line : c.commands) ASSERT_TRUE(rig.sim.command(line)) << line;
    EXPECT_TRUE(companion.turn_until([&] { return c.done(companion); }));
    EXPECT_TRUE(companion.session.established());
  }
}

TEST(SessionWithSimulator, FaultsThatEndTheSession) {
  struct Case {
    const char* name;
    const char* command;
    bool goodbye;
    ConnectionState state;
  };
  const Case cases[] = {
      {"device says goodbye", "goodbye 2", true, ConnectionState::Disconnected},
      {"unplugged", "unplug", false, ConnectionState::Connected},
      {"rebooted", "reboot", false, ConnectionState::Connected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig = established();
    Companion& companion = *rig.companion;
    ASSERT_TRUE(rig.sim.command(c.command));
    ASSERT_FALSE(companion.run_for(PATIENCE).has_value());
    EXPECT_EQ(companion.last.error().is<SessionError::DeviceGoodbye>(), c.goodbye);
    EXPECT_EQ(companion.last.error().is<SessionError::Io>(), !c.goodbye);
    EXPECT_FALSE(companion.session.established());
    // A goodbye moves the state machine itself; a lost port is the device
    // thread's to report.
    EXPECT_EQ(companion.manager.state(), c.state);
  }
}

}  // namespace
