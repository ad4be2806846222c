/*
 * Runs a Session over an in-memory link, with the test playing the device. A test opens or
 * establishes a session, feeds device messages through receive, and reads back what the session
 * wrote with sent_messages. Nonces, time, the device's sequence number and the desired state are
 * plain fixture fields, so a run changes only when the test changes them. Each opening takes one
 * nonce from the script, and the device's ack has to carry that same nonce.
 */
#pragma once

// What the session tests share: scripted nonces, device frames, decoding what
// the companion wrote, and a fixture that opens and establishes sessions.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "device/session.hpp"
#include "morvel-protocol/codec.hpp"
#include "support/memory_link.hpp"

namespace device::session {

// Sets Session's internal counters directly, so a test can start from a value such as 65535 for
// the 16-bit sequence without sending that many frames.
struct SessionTestPeer {
  static void set_generation(Session& session, std::uint32_t value) { session.generation_ = value; }
  static void set_next_sequence(Session& session, std::uint16_t value) { session.next_sequence_ = value; }
  static void set_counters(Session& session, std::uint32_t value) {
    session.malformed_frames_ = value;
    session.sequence_gaps_ = value;
    session.device_errors_ = value;
  }
  static void set_unanswered_pings(Session& session, std::uint32_t value) { session.unanswered_pings_ = value; }
};

}  // namespace device::session

namespace session_test {

namespace msg = morvel_protocol::message;
using activity::ActivityKind;
using device::session::Capabilities;
using device::session::Session;
using device::session::SessionError;
using morvel_model::state::SendableState;

// Hands out scripted nonces; an empty script fails like the system would.
class ScriptedNonces final : public device::nonce::NonceSource {
 public:
  // The script is shared with the test, which can still refill it after this source has moved into
  // the session.
  explicit ScriptedNonces(std::shared_ptr<std::deque<std::uint32_t>> script) : script_(std::move(script)) {}

  std::expected<std::uint32_t, device::nonce::NonceError> next_nonce() override {
    if (script_->empty()) return std::unexpected(device::nonce::NonceError{5, "no entropy"});
    const std::uint32_t value = script_->front();
    script_->pop_front();
    return value;
  }

 private:
  std::shared_ptr<std::deque<std::uint32_t>> script_;
};

// One frame as the device sends it, delimiter included.
inline std::vector<std::uint8_t> device_frame(const msg::Message& message, std::uint16_t sequence,
                                              std::uint16_t major = 0, std::uint16_t minor = 3) {
  morvel_protocol::frame::WireBuffer wire;
  auto size = morvel_protocol::codec::encode_message(message, major, minor, sequence, wire);
  EXPECT_TRUE(size.has_value());
  // A failed encoding has already failed the test by now; the fallback size of 0 then gives an
  // empty frame.
  return {wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(size.value_or(0))};
}

// Everything the companion wrote, frame by frame.
inline std::vector<morvel_protocol::codec::DecodedMessage> sent_frames(const test_support::MemoryLink& link) {
  std::vector<morvel_protocol::codec::DecodedMessage> out;
  std::vector<std::uint8_t> piece;
  const std::uint16_t majors[] = {0};
  for (std::uint8_t byte : link.written) {
    // A zero byte ends a frame and is not passed to the decoder: 7 nonzero bytes and then a zero
    // give one piece of 7.
    if (byte != 0) {
      piece.push_back(byte);
      continue;
    }
    morvel_protocol::frame::FrameScratch scratch;
    auto decoded = morvel_protocol::codec::decode_message(piece, scratch, majors);
    // Not fatal: a bad frame is left out of the result and those after it are still decoded.
    EXPECT_TRUE(decoded.has_value()) << "the companion wrote a frame it cannot read back";
    if (decoded) out.push_back(*decoded);
    piece.clear();
  }
  EXPECT_TRUE(piece.empty()) << "the companion wrote an unterminated frame";
  return out;
}

inline std::vector<msg::Message> sent_messages(const test_support::MemoryLink& link) {
  std::vector<msg::Message> out;
  for (auto& frame : sent_frames(link)) out.push_back(frame.message);
  return out;
}

inline std::vector<ActivityKind> kinds(const std::vector<activity::SessionActivity>& entries) {
  std::vector<ActivityKind> out;
  for (const auto& entry : entries) out.push_back(entry.kind);
  return out;
}

inline constexpr std::uint32_t NONCE = 0xC0FFEE01;

class SessionFixture : public ::testing::Test {
 protected:
  SessionFixture()
      : nonces(std::make_shared<std::deque<std::uint32_t>>(std::deque<std::uint32_t>{NONCE, NONCE + 1, NONCE + 2})),
        session(std::make_unique<ScriptedNonces>(nonces)) {}

  // Opens a session and forgets what the opening wrote and queued.
  void open() {
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(session.open(link, manager).has_value());
    link.written.clear();
    session.take_activities();
  }

  msg::HelloAck ack(Capabilities device_caps, std::uint32_t nonce = NONCE) {
    msg::HelloAck out;
    out.capabilities = device_caps;
    out.firmware = {1, 4, 2};
    out.nonce = nonce;
    return out;
  }

  // Feeds frames from the device, then pumps once.
  device::session::Result<void> receive(const std::vector<msg::Message>& messages) {
    // The numbers run on across calls and sessions, 100, 101 and so on, so the frames show no gap
    // or repeat.
    for (const auto& message : messages) link.feed(device_frame(message, device_sequence++));
    return pump();
  }

  device::session::Result<void> pump() {
    // The session gets its time before it pumps, and that time stands still until a test changes
    // these fields.
    session.set_clock(now_ms, pump_started);
    return session.pump(link, manager, desired, host_override);
  }

  // Opens and completes the handshake with the device offering `caps`; what
  // that wrote and queued is forgotten.
  void establish(Capabilities caps) {
    link.written.clear();
    ASSERT_TRUE(session.open(link, manager).has_value());
    // The link was cleared before opening, so exactly one Hello is expected here. Its nonce is
    // echoed in the ack, which lets this work with whatever value the script held.
    const auto hello = sent_messages(link);
    ASSERT_EQ(hello.size(), 1U);
    link.written.clear();
    ASSERT_TRUE(receive({ack(caps, std::get<msg::Hello>(hello[0]).nonce)}).has_value());
    ASSERT_TRUE(session.established());
    link.written.clear();
    session.take_activities();
  }

  // Declared before the session, whose initializer uses it. The three values cover three openings.
  std::shared_ptr<std::deque<std::uint32_t>> nonces;
  Session session;
  test_support::MemoryLink link;
  device::fsm::ConnectionManager manager;
  std::uint16_t device_sequence = 100;
  std::uint32_t now_ms = 10'000;
  base::clock::SteadyTime pump_started = base::clock::SteadyTime(std::chrono::seconds(77));
  SendableState desired = SendableState::Idle;
  std::optional<SendableState> host_override;
};

}  // namespace session_test
