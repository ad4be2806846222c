/*
 * Checks the connection state machine through its public calls alone. One test crosses states with
 * events and compares snapshots to show that a refused event leaves no trace; another follows the
 * count, the device record and the reason through longer scripts. Managers start fresh and are
 * moved by events, as the state cannot be set from outside. The shared event constants feed these
 * tests, and the transition table depends on their order in ALL_EVENTS.
 */
#include "device/fsm.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

using device::connection::ConnectedDevice;
using device::fsm::ConnectionManager;
using device::fsm::ConnectionState;
using device::fsm::ManagerEvent;
using State = ConnectionState;

// Firmware 1.4.2 speaking protocol 0.3. The debug-form test spells these fields out, so a change
// here must be made there too.
const ConnectedDevice DEVICE{{1, 4, 2}, {0, 3}, "7c84dc94"};

const ManagerEvent OPENED = ManagerEvent::PortOpened{};
const ManagerEvent OK = ManagerEvent::HandshakeOk{DEVICE};
// The manager compares no majors itself, so the number does not affect the transition. The scripts
// that check the wording build their own event with major 2.
const ManagerEvent INCOMPATIBLE = ManagerEvent::HandshakeIncompatible{1};
const ManagerEvent HANDSHAKE_TIMEOUT = ManagerEvent::HandshakeTimeout{};
const ManagerEvent IO_ERROR = ManagerEvent::IoError{};
const ManagerEvent HEARTBEAT_TIMEOUT = ManagerEvent::HeartbeatTimeout{};
const ManagerEvent REMOVED = ManagerEvent::PortRemoved{};
const ManagerEvent BACKOFF = ManagerEvent::BackoffElapsed{};

// The order matters: moves[] refers to events by position, from 0 for OPENED to 7 for BACKOFF.
const std::array<ManagerEvent, 8> ALL_EVENTS{OPENED,    OK,                INCOMPATIBLE, HANDSHAKE_TIMEOUT,
                                             IO_ERROR,  HEARTBEAT_TIMEOUT, REMOVED,      BACKOFF};

// Holds what each public getter returns, so two equal snapshots mean that no observable part of
// the manager changed.
struct Snapshot {
  State state;
  std::uint32_t failures;
  std::optional<ConnectedDevice> device;
  std::optional<std::string> reason;
  std::optional<std::uint16_t> major;
  bool operator==(const Snapshot&) const = default;
};

// Copies the values out, so the snapshot stays as it was when the manager moves on.
Snapshot snapshot(const ConnectionManager& m) {
  return {m.state(), m.failures(), m.device(), m.incompatible_reason(), m.incompatible_device_major()};
}

// Expects each event to be accepted, so a wrong path fails here and names the event that was
// refused. It uses EXPECT because gtest's fatal assertions cannot be used in a function that
// returns a value.
ConnectionManager reach(const std::vector<ManagerEvent>& events) {
  ConnectionManager manager;
  for (const auto& event : events) EXPECT_TRUE(manager.apply(event)) << debug_string(event);
  return manager;
}

// Every state crossed with every event: the listed pairs move to their state,
// every other pair is refused and changes nothing at all.
TEST(ConnectionManager, TransitionTable) {
  // The path takes a new manager to the state. Connected starts at 0 failures because the
  // handshake leading to it zeroes the count; the other four paths end at 1.
  struct From {
    State state;
    std::vector<ManagerEvent> path;
  };
  // Each reached with one failure on record where the state allows it, so that
  // a wrong reset of the count shows.
  const From froms[] = {
      {State::Disconnected, {OPENED, IO_ERROR, BACKOFF}},
      {State::Connecting, {OPENED, IO_ERROR, BACKOFF, OPENED}},
      {State::Connected, {OPENED, OK}},
      {State::Incompatible, {OPENED, IO_ERROR, BACKOFF, OPENED, INCOMPATIBLE}},
      {State::Error, {OPENED, OK, HEARTBEAT_TIMEOUT}},
  };
  struct Move {
    State from;
    std::size_t event;  // index into ALL_EVENTS
    State to;
  };
  // Lists 13 of the 40 pairs, which leaves 27 to be refused. {Connecting, 3, Error} reads as
  // HANDSHAKE_TIMEOUT moving Connecting to Error. Disconnected with 6 is absent, since a removal
  // is refused when there is nothing to end.
  const Move moves[] = {
      {State::Disconnected, 0, State::Connecting},  {State::Connecting, 1, State::Connected},
      {State::Connecting, 2, State::Incompatible},  {State::Connecting, 3, State::Error},
      {State::Connecting, 4, State::Error},         {State::Connecting, 6, State::Disconnected},
      {State::Connected, 4, State::Error},          {State::Connected, 5, State::Error},
      {State::Connected, 6, State::Disconnected},   {State::Incompatible, 0, State::Connecting},
      {State::Incompatible, 6, State::Disconnected}, {State::Error, 6, State::Disconnected},
      {State::Error, 7, State::Disconnected},
  };

  for (const auto& from : froms) {
    for (std::size_t e = 0; e < ALL_EVENTS.size(); ++e) {
      // Each pair needs its own manager, because an accepted event would leave the next one
      // starting from another state.
      ConnectionManager manager = reach(from.path);
      // Fatal on purpose: from a wrong starting state the checks below would mean nothing.
      ASSERT_EQ(manager.state(), from.state);
      const Snapshot before = snapshot(manager);
      const auto* move = std::find_if(std::begin(moves), std::end(moves), [&](const Move& m) {
        return m.from == from.state && m.event == e;
      });
      // For an unlisted pair the pointer is past the end of the table, so move->to may be read
      // only when this is true.
      const bool listed = move != std::end(moves);
      SCOPED_TRACE(testing::Message() << debug_string(from.state) << " + " << name(ALL_EVENTS[e]));
      EXPECT_EQ(manager.apply(ALL_EVENTS[e]), listed);
      if (listed) {
        EXPECT_EQ(manager.state(), move->to);
      } else {
        // A check of the state alone would miss a refused event that altered the count, the device
        // or the reason.
        EXPECT_EQ(snapshot(manager), before);
      }
    }
  }
}

// Sequences with their effect on the failure count, the device record and the
// incompatible reason after every step.
TEST(ConnectionManager, EventSequences) {
  // The expectations hold after the event has been applied. The device and reason default to
  // absent, so a step gives them only where the manager should hold them.
  struct Step {
    ManagerEvent event;
    State state;
    std::uint32_t failures;
    bool device = false;
    const char* reason = nullptr;
  };
  struct Script {
    const char* name;
    std::vector<Step> steps;
  };
  // The host's major is written out as 0, so a new major in COMPANION_PROTOCOL means changing this
  // text as well.
  const char* V2 = "device protocol major v2 is unsupported (host supports v0)";
  // Time-outs and I/O errors add to the same count: the first script reaches 3 with two time-outs
  // and one IO_ERROR, and the back-offs and opens between them leave it untouched.
  const Script scripts[] = {
      {"three handshake time-outs in a row count three; a handshake clears them",
       {{OPENED, State::Connecting, 0},
        {HANDSHAKE_TIMEOUT, State::Error, 1},
        {BACKOFF, State::Disconnected, 1},
        {OPENED, State::Connecting, 1},
        {HANDSHAKE_TIMEOUT, State::Error, 2},
        {BACKOFF, State::Disconnected, 2},
        {OPENED, State::Connecting, 2},
        {IO_ERROR, State::Error, 3},
        {BACKOFF, State::Disconnected, 3},
        {OPENED, State::Connecting, 3},
        {OK, State::Connected, 0, true}}},
      {"removal of the port in error zeroes the count",
       {{OPENED, State::Connecting, 0},
        {HANDSHAKE_TIMEOUT, State::Error, 1},
        {REMOVED, State::Disconnected, 0}}},
      {"a failure while connected keeps the device until the back-off ends",
       {{OPENED, State::Connecting, 0},
        {OK, State::Connected, 0, true},
        {IO_ERROR, State::Error, 1, true},
        {BACKOFF, State::Disconnected, 1, false},
        {OPENED, State::Connecting, 1},
        {OK, State::Connected, 0, true},
        {HEARTBEAT_TIMEOUT, State::Error, 1, true},
        {REMOVED, State::Disconnected, 0, false}}},
      {"an incompatible device is worded, then cleared by a new open",
       {{OPENED, State::Connecting, 0},
        {ManagerEvent::HandshakeIncompatible{2}, State::Incompatible, 0, false, V2},
        {HANDSHAKE_TIMEOUT, State::Incompatible, 0, false, V2},
        {BACKOFF, State::Incompatible, 0, false, V2},
        {OPENED, State::Connecting, 0},
        {OK, State::Connected, 0, true}}},
      {"an incompatible device's port is removed",
       {{OPENED, State::Connecting, 0},
        {HANDSHAKE_TIMEOUT, State::Error, 1},
        {BACKOFF, State::Disconnected, 1},
        {OPENED, State::Connecting, 1},
        {ManagerEvent::HandshakeIncompatible{2}, State::Incompatible, 1, false, V2},
        {REMOVED, State::Disconnected, 0}}},
      {"a device goodbye while connected",
       {{OPENED, State::Connecting, 0},
        {OK, State::Connected, 0, true},
        {OK, State::Connected, 0, true},
        {OPENED, State::Connected, 0, true},
        {REMOVED, State::Disconnected, 0}}},
  };

  for (const auto& script : scripts) {
    ConnectionManager manager;
    // Counts from 0, so "step 4" in a failure message is the fifth entry of the script.
    int index = 0;
    for (const auto& step : script.steps) {
      SCOPED_TRACE(testing::Message() << script.name << ", step " << index++ << " "
                                      << debug_string(step.event));
      // The result is not checked because some steps feed events that are refused, such as a
      // second OK while Connected. Such a step repeats the expectations of the one before it.
      manager.apply(step.event);
      EXPECT_EQ(manager.state(), step.state);
      EXPECT_EQ(manager.failures(), step.failures);
      EXPECT_EQ(manager.device(), step.device ? std::optional(DEVICE) : std::nullopt);
      EXPECT_EQ(manager.incompatible_reason(),
                step.reason ? std::optional<std::string>(step.reason) : std::nullopt);
      // The scripts word only major 2, so one with another major would need its own field in Step.
      EXPECT_EQ(manager.incompatible_device_major(),
                step.reason ? std::optional<std::uint16_t>(2) : std::nullopt);
    }
  }
}

// Covers a manager with no history, whereas the table reaches Disconnected through a failure and a
// back-off.
TEST(ConnectionManager, FreshManagerTakesOnlyAnOpenedPort) {
  for (const auto& event : ALL_EVENTS) {
    ConnectionManager manager;
    EXPECT_EQ(manager.apply(event), name(event) == "PortOpened") << name(event);
  }
}

TEST(ConnectionManager, IncompatibleReasonNamesBothMajors) {
  EXPECT_EQ(device::fsm::incompatible_reason(1),
            "device protocol major v1 is unsupported (host supports v0)");
  // 65535 is the largest major the type can hold and must be printed in full.
  EXPECT_EQ(device::fsm::incompatible_reason(65535),
            "device protocol major v65535 is unsupported (host supports v0)");
}

TEST(ManagerEvent, DebugFormsNameTheEventAndItsFields) {
  EXPECT_EQ(debug_string(ManagerEvent(ManagerEvent::BackoffElapsed{})), "BackoffElapsed");
  EXPECT_EQ(debug_string(ManagerEvent(ManagerEvent::HandshakeIncompatible{2})),
            "HandshakeIncompatible { device_major: 2 }");
  EXPECT_EQ(debug_string(OK),
            "HandshakeOk(ConnectedDevice { firmware_version: FirmwareVersion { major: 1, minor: 4, "
            "patch: 2 }, protocol_version: ProtocolVersion { major: 0, minor: 3 }, "
            "device_id_hash_short: \"7c84dc94\" })");
  // Built from ALL_EVENTS, so this also pins the order that the table's indices count on.
  std::vector<std::string_view> names;
  for (const auto& event : ALL_EVENTS) names.push_back(name(event));
  EXPECT_EQ(names, (std::vector<std::string_view>{"PortOpened", "HandshakeOk", "HandshakeIncompatible",
                                                  "HandshakeTimeout", "IoError", "HeartbeatTimeout",
                                                  "PortRemoved", "BackoffElapsed"}));
}

}  // namespace
