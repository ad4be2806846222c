// Pumping: cutting the byte stream, sequence checks, malformed frames and
// what each report from the device does.

#include <gtest/gtest.h>

#include "device/session_test_fixture.hpp"
#include "morvel-protocol/frame.hpp"

namespace session_test {
namespace {

using activity::ActivityDetail;
using device::session::SessionTestPeer;
using morvel_model::connection::ConnectionState;
using morvel_model::input::InputPhase;
using morvel_model::input::InputSource;
using morvel_model::state::CompanionState;
using morvel_protocol::error::ErrorCategory;

using SessionPump = SessionFixture;

// COBS stuffing with the delimiter, for frames the codec would refuse to build.
std::vector<std::uint8_t> stuff(const std::vector<std::uint8_t>& raw) {
  // Slot 0 holds a place for the first code byte, which is filled in once its group ends; code_at
  // marks the slot of the open group. Traced: {8, 0, 5} becomes {2, 8, 2, 5, 0}, where the codes
  // give the distance to the next zero and the last 0 is the delimiter.
  std::vector<std::uint8_t> out{0};
  std::size_t code_at = 0;
  for (std::uint8_t byte : raw) {
    if (byte == 0) {
      out[code_at] = static_cast<std::uint8_t>(out.size() - code_at);
      code_at = out.size();
      out.push_back(0);
      continue;
    }
    out.push_back(byte);
    // A full group is its code byte plus 254 data bytes. Code 0xFF says that no zero follows the
    // group, so a new one is opened here without an input byte being used up, unlike the branch
    // for zero bytes.
    if (out.size() - code_at == 0xFF) {
      out[code_at] = 0xFF;
      code_at = out.size();
      out.push_back(0);
    }
  }
  // The last group is closed as if a zero came after it, so even empty input gives a well-formed
  // {1, 0}.
  out[code_at] = static_cast<std::uint8_t>(out.size() - code_at);
  out.push_back(0);
  return out;
}

// An unstuffed frame with the given header fields, payload and a correct CRC.
std::vector<std::uint8_t> raw_frame(std::uint16_t magic, std::uint16_t sequence, std::uint16_t length,
                                    const std::vector<std::uint8_t>& payload) {
  std::vector<std::uint8_t> raw;
  // Five 16-bit header fields make 10 bytes and the CRC adds 4, hence 14 around the payload.
  raw.reserve(14 + payload.size());
  // Fields go out low byte first. The length is written as passed and not taken from the payload,
  // so a case can build a header that disagrees with its payload under a correct CRC.
  for (std::uint16_t field : {magic, std::uint16_t{0}, std::uint16_t{3}, sequence, length}) {
    raw.push_back(static_cast<std::uint8_t>(field));
    raw.push_back(static_cast<std::uint8_t>(field >> 8));
  }
  for (std::uint8_t byte : payload) raw.push_back(byte);
  // The sum covers header and payload, so it has to be taken before its own four bytes are
  // appended.
  const std::uint32_t crc = morvel_protocol::frame::crc32(raw);
  for (int shift = 0; shift < 32; shift += 8) raw.push_back(static_cast<std::uint8_t>(crc >> shift));
  return raw;
}

// The free memory reported equals the sequence number, so free_memory() tells a test which of
// these frames was handled last.
std::vector<std::uint8_t> health_frame(std::uint16_t sequence) {
  return device_frame(msg::HealthReport{sequence}, sequence);
}

// A read that returns zero bytes ends the pump with success, so the loop does not go on to use up
// its read limit.
TEST_F(SessionPump, NothingPendingMeansOneEmptyRead) {
  ASSERT_TRUE(pump().has_value());
  EXPECT_EQ(link.reads, 1);
}

TEST_F(SessionPump, ReadsAtMostSixteenChunksPerPump) {
  establish(Capabilities(0x3FF));
  // Establishing the session has already used some reads, so the limit is measured as a
  // difference.
  const std::size_t before = link.reads;
  // 4096 delimiters (each an empty piece) and one report after them.
  link.feed(std::vector<std::uint8_t>(16 * 256, 0));
  // This report lies behind 4096 bytes, exactly what 16 reads of 256 take. The first pump
  // therefore stops just short of it, and the bytes wait in the link for the next pump.
  link.feed(health_frame(device_sequence));
  ASSERT_TRUE(pump().has_value());
  EXPECT_EQ(static_cast<std::size_t>(link.reads) - before, 16U);
  EXPECT_EQ(session.free_memory(), std::nullopt);
  EXPECT_FALSE(link.incoming.empty());

  ASSERT_TRUE(pump().has_value());
  EXPECT_EQ(session.free_memory(), device_sequence);
}

TEST_F(SessionPump, FramesMayArriveInPieces) {
  establish(Capabilities(0x3FF));
  const auto frame = health_frame(7);
  // Stuffing leaves no zero inside a frame, so these 5 bytes carry no delimiter. They stay in the
  // session's receive buffer after the first pump returns, and the second pump completes the
  // piece.
  link.feed(std::span(frame).first(5));
  ASSERT_TRUE(pump().has_value());
  EXPECT_EQ(session.free_memory(), std::nullopt);
  link.feed(std::span(frame).subspan(5));
  ASSERT_TRUE(pump().has_value());
  EXPECT_EQ(session.free_memory(), 7U);
}

TEST_F(SessionPump, OverlongAndEmptyPiecesAreDroppedQuietly) {
  establish(Capabilities(0x3FF));
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Expected both as the counter's value and as the number of activity entries: pieces dropped
    // for their length, and empty ones, leave no trace in either.
    std::uint32_t malformed;
  };
  // These two sizes sit on either side of the limit. Byte 531 finds 530 bytes stored and has the
  // whole piece thrown away, while a piece of exactly 530 still goes to the decoder and fails
  // there.
  std::vector<std::uint8_t> overlong(531, 0x11);
  overlong.push_back(0);
  std::vector<std::uint8_t> longest(530, 0x11);
  longest.push_back(0);
  const Case cases[] = {
      {"531 bytes: dropped whole", overlong, 0},
      {"far too long: dropped whole", std::vector<std::uint8_t>(2000, 0x22), 0},
      {"two delimiters in a row", {0, 0}, 0},
      {"530 bytes still get decoded", longest, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The session is shared by the cases, so the counters and the log are cleared to make the
    // expected numbers hold for one case alone.
    SessionTestPeer::set_counters(session, 0);
    session.take_activities();
    link.feed(c.bytes);
    // For the cases that bring their own delimiter, this one merely adds an empty piece, which is
    // ignored.
    link.feed(std::vector<std::uint8_t>{0});  // ends the 2000-byte case
    // Staying in sequence matters: a gap would add an activity entry of its own and upset the size
    // check below.
    const std::uint16_t sequence = device_sequence++;
    link.feed(health_frame(sequence));
    ASSERT_TRUE(pump().has_value());
    EXPECT_EQ(session.malformed_frames(), c.malformed);
    EXPECT_EQ(session.activities().size(), c.malformed);
    // The frame behind the noise is read normally.
    EXPECT_EQ(session.free_memory(), sequence);
  }
}

TEST_F(SessionPump, MalformedFramesAreCountedByCategory) {
  establish(Capabilities(0x3FF));
  using Category = activity::MalformedCategory;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // Payload length and sequence are expected just where the frame itself decodes and its message
    // does not. In the 513 case the length is both too large and wrong for a one-byte payload; the
    // Payload category shows that the size limit is tested before the match.
    ActivityDetail::MalformedFrame detail;
  };
  auto bad_crc = raw_frame(0x4D56, 9, 1, {8});
  // Flipping one bit in the last CRC byte leaves header and payload intact, so the checksum is the
  // one thing wrong with this frame.
  bad_crc.back() ^= 0x40;
  const Case cases[] = {
      {"bad stuffing", {0x01, 0x05, 0x00}, {Category::Framing, std::nullopt, std::nullopt}},
      {"too short", {0x01, 0x00}, {Category::Framing, std::nullopt, std::nullopt}},
      {"bad magic", stuff(raw_frame(0x4D57, 9, 1, {8})), {Category::Framing, std::nullopt, std::nullopt}},
      {"length mismatch", stuff(raw_frame(0x4D56, 9, 2, {8})), {Category::Framing, std::nullopt, std::nullopt}},
      {"payload too large", stuff(raw_frame(0x4D56, 9, 513, {8})), {Category::Payload, std::nullopt, std::nullopt}},
      {"checksum", stuff(bad_crc), {Category::Checksum, std::nullopt, std::nullopt}},
      {"unknown message", stuff(raw_frame(0x4D56, 9, 1, {25})), {Category::Payload, 1, 9}},
      {"truncated message", stuff(raw_frame(0x4D56, 12, 2, {8, 0x80})), {Category::Payload, 2, 12}},
  };
  std::uint32_t count = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    link.feed(c.bytes);
    ASSERT_TRUE(pump().has_value());
    // The counter runs on across the cases, while take_activities empties the log each time; hence
    // a growing count beside a single entry.
    EXPECT_EQ(session.malformed_frames(), ++count);
    const auto entries = session.take_activities();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, ActivityKind::ProtocolMalformedFrame);
    EXPECT_EQ(entries[0].detail, ActivityDetail(c.detail));
  }
  // None of them touched the sequence check.
  EXPECT_EQ(session.sequence_gaps(), 0U);
  // The bad frames carried sequences 9 and 12, yet the last number is still the one from
  // establishing the session: a piece that fails to decode returns before the sequence check.
  EXPECT_EQ(session.last_received_sequence(), device_sequence - 1);
}

TEST_F(SessionPump, SequenceChecks) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> sequences;
    // A gap does not stop a frame from being handled; a repeat of the last number does. So {5, 7}
    // gives 2 handled reports and {5, 5, 6} gives 2 as well.
    std::uint32_t handled;  // reports that took effect
    // The distance from the expected number, modulo 65536. After 5 comes 6, so 7 skips 1. After 3
    // comes 4, so 2 gives 2 - 4 = 0xFFFE. The first frame after opening has nothing to be compared
    // with and makes no gap.
    std::vector<std::uint16_t> skipped;
  };
  const Case cases[] = {
      {"in order", {5, 6, 7}, 3, {}},
      {"repeated frame", {5, 5, 6}, 2, {}},
      {"one missing", {5, 7}, 2, {1}},
      {"wraps after 0xFFFF", {0xFFFE, 0xFFFF, 0, 1}, 4, {}},
      {"going back", {3, 2}, 2, {0xFFFE}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening forgets the sequence of the previous case.
    manager = {};
    nonces->assign({NONCE});
    open();
    for (std::uint16_t sequence : c.sequences) {
      // Code 9 maps to DeviceDiagnosticUnknown, so a handled frame leaves exactly one such entry,
      // which the loop below counts. Diagnostics need no completed handshake, so open() is enough
      // here.
      link.feed(device_frame(msg::Diagnostic{ErrorCategory::Io, 9}, sequence));
    }
    ASSERT_TRUE(pump().has_value());
    const auto entries = session.take_activities();
    std::uint32_t handled = 0;
    std::vector<std::uint16_t> skipped;
    for (const auto& entry : entries) {
      if (entry.kind == ActivityKind::DeviceDiagnosticUnknown) ++handled;
      if (entry.kind == ActivityKind::ProtocolSequenceGap) {
        skipped.push_back(std::get<ActivityDetail::SequenceGap>(entry.detail->value).skipped);
      }
    }
    EXPECT_EQ(handled, c.handled);
    EXPECT_EQ(skipped, c.skipped);
    EXPECT_EQ(session.sequence_gaps(), c.skipped.size());
    // The session follows the device even when it goes back: after {3, 2} the last number is 2, so
    // a following 3 would be in order.
    EXPECT_EQ(session.last_received_sequence(), c.sequences.back());
  }
}

TEST_F(SessionPump, CountersStopAtTheirLimit) {
  establish(Capabilities(0x3FF));
  // One below the limit, so that the first bump reaches it and another has to leave it there
  // instead of wrapping to 0. Malformed frames, device errors and pings are bumped in both rounds.
  SessionTestPeer::set_counters(session, 0xFFFFFFFE);
  SessionTestPeer::set_unanswered_pings(session, 0xFFFFFFFE);
  for (int round = 0; round < 2; ++round) {
    link.feed(std::vector<std::uint8_t>{0x01, 0x00});
    link.feed(device_frame(msg::DeviceError{ErrorCategory::Io, 1}, device_sequence));
    // Two instead of one leaves a number out, so the second round's frame makes a gap. The first
    // round's frame is still in order, which gives the gap counter one bump in total.
    device_sequence += 2;
    ASSERT_TRUE(pump().has_value());
    session.note_ping(now_ms);
  }
  EXPECT_EQ(session.malformed_frames(), 0xFFFFFFFFU);
  EXPECT_EQ(session.device_errors(), 0xFFFFFFFFU);
  EXPECT_EQ(session.sequence_gaps(), 0xFFFFFFFFU);
  EXPECT_EQ(session.unanswered_pings(), 0xFFFFFFFFU);
}

TEST_F(SessionPump, ReadFailureResetsTheSession) {
  establish(Capabilities(0x3FF));
  link.read_error = device::transport::LinkError{device::transport::LinkErrorKind::HungUp, 5, "gone"};
  // A failed read resets the session and hands the link's error to the caller inside
  // SessionError::Io. The pump applies no event to the connection manager on this path.
  const auto pumped = pump();
  ASSERT_FALSE(pumped.has_value());
  EXPECT_TRUE(pumped.error().is<SessionError::Io>());
  EXPECT_FALSE(session.established());
}

TEST_F(SessionPump, DeviceGoodbyeEndsThePumpAtOnce) {
  establish(Capabilities(0x3FF));
  // Both frames are in the stream before the pump starts. Had the pump gone on after the goodbye,
  // the second one would have set free_memory() to 42.
  const auto pumped = receive({msg::Goodbye{2}, msg::HealthReport{42}});
  ASSERT_FALSE(pumped.has_value());
  EXPECT_TRUE(pumped.error().is<SessionError::DeviceGoodbye>());
  EXPECT_FALSE(session.established());
  EXPECT_EQ(manager.state(), ConnectionState::Disconnected);
  EXPECT_EQ(session.free_memory(), std::nullopt);
}

TEST_F(SessionPump, StateReportsAreEnteredWhenTheyChange) {
  establish(Capabilities(0x3FF));
  // Reports are compared with this state: one that equals it is entered as StateSynchronized, a
  // different one as DeviceStateObserved.
  desired = SendableState::Happy;
  struct Case {
    CompanionState state;
    // Empty where the report repeats the previous one, which leaves the log untouched whether or
    // not the state is the desired one.
    std::optional<ActivityKind> entry;
  };
  const Case cases[] = {
      {CompanionState::Booting, ActivityKind::DeviceStateObserved},
      {CompanionState::Booting, std::nullopt},
      {CompanionState::Happy, ActivityKind::StateSynchronized},
      {CompanionState::Happy, std::nullopt},
      {CompanionState::Idle, ActivityKind::DeviceStateObserved},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(receive({msg::StateReport{c.state, 0}}).has_value());
    EXPECT_EQ(session.last_reported_state(), c.state);
    const auto entries = session.take_activities();
    if (!c.entry) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, *c.entry);
    EXPECT_EQ(entries[0].detail, ActivityDetail(ActivityDetail::StateObserved{c.state}));
  }
}

TEST_F(SessionPump, PongsGiveRoundTripAndClockOffset) {
  struct Case {
    const char* name;
    std::uint32_t ping_ms;
    std::uint32_t echo_ms;
    std::uint32_t now_ms;
    std::uint32_t device_ms;
    std::optional<std::uint32_t> round_trip;
    // Device time plus half the round trip minus our time, in wrapping 32-bit arithmetic. The
    // prompt answer gives 500000 + 20 - 1040 = 498980. With the device behind, 1000 + 5 - 90010
    // wraps to 4294878291, and adding our clock to that still lands on the device's time.
    std::optional<std::uint32_t> offset;
    // True where the echo does not name the latest ping: such a pong gives no round trip and
    // leaves that ping waiting, though a recent echo can still set the clock offset.
    bool still_outstanding;
  };
  const Case cases[] = {
      {"prompt answer", 1000, 1000, 1040, 500'000, 40, 500'000U + 20U - 1040U, false},
      {"device clock behind ours", 90'000, 90'000, 90'010, 1000, 10, 1000U + 5U - 90'010U, false},
      {"500 ms still measures the clock", 1000, 1000, 1500, 7000, 500, 7000U + 250U - 1500U, false},
      {"600 ms late: no offset", 1000, 1000, 1600, 7000, 600, std::nullopt, false},
      {"echo of an older ping", 2000, 1000, 2100, 7000, std::nullopt, std::nullopt, true},
      {"echo of an older ping, recent", 2000, 1950, 2000, 7000, std::nullopt, 7000U + 25U - 2000U, true},
      {"across the clock wrap", 0xFFFFFFF0, 0xFFFFFFF0, 0x10, 300, 0x20, 300U + 0x10U - 0x10U, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    nonces->assign({NONCE});
    establish(Capabilities(0x3FF));
    // Two pings, 1000 ms apart, so that an answer can name the earlier one: in the case with ping
    // 2000 and echo 1000, the echo is exactly this first ping.
    session.note_ping(c.ping_ms - 1000);
    session.note_ping(c.ping_ms);
    ASSERT_EQ(session.unanswered_pings(), 2U);
    now_ms = c.now_ms;
    ASSERT_TRUE(receive({msg::Pong{c.echo_ms, c.device_ms}}).has_value());

    // A pong clears the whole count, even one that answers an older ping, since it shows the
    // device is responding.
    EXPECT_EQ(session.unanswered_pings(), 0U);
    EXPECT_EQ(session.round_trip_ms(), c.round_trip);
    EXPECT_EQ(session.clock_offset(), c.offset);
    EXPECT_EQ(session.ping_outstanding().has_value(), c.still_outstanding);
    ASSERT_TRUE(session.last_pong().has_value());
    EXPECT_EQ(session.last_pong()->device_ms, c.device_ms);
    // The pong is stamped with the time its pump started, not with the moment its bytes were
    // handled.
    EXPECT_EQ(session.last_pong()->at, pump_started);
  }
}

TEST_F(SessionPump, DeviceDiagnosticsAndErrorsAreEntered) {
  establish(Capabilities(0x3FF));
  struct Case {
    msg::Message message;
    ActivityKind kind;
    // A running total over the cases, not a count per case. Diagnostics leave it alone; device
    // errors add one each.
    std::uint32_t errors;
  };
  // For a Diagnostic the code picks the kind and the category is just carried along: Framing with
  // code 0 is still Unknown. For a DeviceError it is the other way round, so its codes 11 to 13
  // have no effect on the kind.
  const Case cases[] = {
      {msg::Diagnostic{ErrorCategory::Framing, 0}, ActivityKind::DeviceDiagnosticUnknown, 0},
      {msg::Diagnostic{ErrorCategory::Framing, 1}, ActivityKind::DeviceDiagnosticFraming, 0},
      {msg::Diagnostic{ErrorCategory::Checksum, 2}, ActivityKind::DeviceDiagnosticChecksum, 0},
      {msg::Diagnostic{ErrorCategory::Version, 3}, ActivityKind::DeviceDiagnosticVersion, 0},
      {msg::Diagnostic{ErrorCategory::BadPayload, 4}, ActivityKind::DeviceDiagnosticPayload, 0},
      {msg::Diagnostic{ErrorCategory::Io, 5}, ActivityKind::DeviceSequenceGap, 0},
      {msg::Diagnostic{ErrorCategory::Io, 6}, ActivityKind::DeviceDisplayFault, 0},
      {msg::Diagnostic{ErrorCategory::Io, 7}, ActivityKind::DeviceLinkLost, 0},
      {msg::Diagnostic{ErrorCategory::Io, 9}, ActivityKind::DeviceDiagnosticUnknown, 0},
      {msg::DeviceError{ErrorCategory::Timeout, 11}, ActivityKind::DeviceTimedOut, 1},
      {msg::DeviceError{ErrorCategory::Busy, 12}, ActivityKind::DeviceBusy, 2},
      {msg::DeviceError{ErrorCategory::Handshake, 13}, ActivityKind::DeviceError, 3},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(receive({c.message}).has_value());
    const auto entries = session.take_activities();
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_EQ(entries[0].kind, c.kind);
    const auto [category, code] = std::visit(
        [](const auto& m) -> std::pair<ErrorCategory, std::uint16_t> {
          // The visitor has to compile for each alternative of the message variant, including
          // those without a code. The cases above hold the two types that have one, so the empty
          // pair is not what gets compared.
          if constexpr (requires { m.code; }) return {m.category, m.code};
          return {};
        },
        c.message);
    EXPECT_EQ(entries[0].detail, ActivityDetail(ActivityDetail::Diagnostic{code, category}));
    EXPECT_EQ(session.device_errors(), c.errors);
  }
}

TEST_F(SessionPump, HealthAndMascotReportsAreKept) {
  using morvel_model::mascot::MascotAction;
  using morvel_model::mascot::MascotPersonality;
  establish(Capabilities(0x3FF));
  ASSERT_TRUE(
      receive({msg::HealthReport{123456}, msg::MascotActionApplied{MascotAction::Comfort, MascotPersonality::Calm, 77, 9000}})
          .has_value());
  EXPECT_EQ(session.free_memory(), 123456U);
  // The report orders its fields differently from the message: seed and time first, then action
  // and personality.
  EXPECT_EQ(session.last_mascot_report(),
            (device::session::MascotReport{77, 9000, MascotAction::Comfort, MascotPersonality::Calm}));
  const auto entries = session.take_activities();
  // One entry for two messages: the health report updates free_memory() without being logged.
  ASSERT_EQ(entries.size(), 1U);
  EXPECT_EQ(entries[0].kind, ActivityKind::SocialActionApplied);
  EXPECT_EQ(entries[0].detail, ActivityDetail(ActivityDetail::Mascot{.personality = MascotPersonality::Calm,
                                                                      .action = MascotAction::Comfort,
                                                                      .seed = 77,
                                                                      .applied_at_ms = 9000}));
}

TEST_F(SessionPump, InternalsAndBuildInfoNeedTheirCapabilityAndThisSession) {
  morvel_model::internals::DeviceInternals internals;
  internals.uptime_ms = 1000;
  const msg::BuildInfo build{NONCE, std::array<std::uint8_t, 6>{1, 2, 3, 4, 5, 6}, true};
  struct Case {
    const char* name;
    Capabilities caps;
    std::uint32_t session_id;
    bool kept;
  };
  const Case cases[] = {
      {"negotiated", Capabilities(0x3FF) | Capabilities::DEVICE_INTERNALS_V1 | Capabilities::BUILD_INFO_V1, NONCE,
       true},
      {"other session", Capabilities(0x3FF) | Capabilities::DEVICE_INTERNALS_V1 | Capabilities::BUILD_INFO_V1,
       NONCE + 9, false},
      {"not negotiated", Capabilities(0x3FF), NONCE, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    nonces->assign({NONCE});
    establish(c.caps);
    msg::BuildInfo report = build;
    // The session id is the nonce of our Hello, so NONCE + 9 stands for a report that belongs to
    // another session.
    report.session_id = c.session_id;
    ASSERT_TRUE(receive({msg::Internals{c.session_id, internals}, report}).has_value());
    EXPECT_EQ(session.internals().has_value(), c.kept);
    EXPECT_EQ(session.build_info().has_value(), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(session.internals()->internals, internals);
    EXPECT_EQ(session.internals()->received_at, pump_started);
    EXPECT_EQ(session.build_info(), (device::session::BuildInfo{NONCE, build.source_id, true}));
    // Build information is kept once; internals are replaced by newer ones.
    internals.uptime_ms = 2000;
    // The second build report differs in both its source id and its dirty flag. The flag still
    // being true afterwards shows that the first report was kept.
    ASSERT_TRUE(receive({msg::Internals{NONCE, internals}, msg::BuildInfo{NONCE, std::nullopt, false}}).has_value());
    EXPECT_EQ(session.internals()->internals.uptime_ms, 2000U);
    EXPECT_TRUE(session.build_info()->dirty);
  }
}

TEST_F(SessionPump, InputPassesOnlyWithItsCapabilities) {
  const Capabilities base = Capabilities::PHYSICAL_INPUT_V1;
  const Capabilities button = Capabilities::BUTTON_INPUT_V1;
  const Capabilities buttons = Capabilities::CONTEXT_BUTTONS_V1;
  const Capabilities held = Capabilities::HELD_ROTATION_V1;
  const Capabilities twice = Capabilities::DOUBLE_PRESS_V1;
  struct Case {
    const char* name;
    // Capabilities are settled by the handshake, so the loop starts a new session for each case
    // instead of changing a running one.
    Capabilities caps;
    InputSource source;
    InputPhase phase;
    bool kept;
  };
  // A turn needs physical input alone; the other sources add their own flags, and a held turn
  // needs two. A double press adds its flag whatever the source is. With product identity
  // negotiated, even a plain turn waits until the device has reported its identity.
  const Case cases[] = {
      {"turn", base, InputSource::rotary_turn(), InputPhase::step(morvel_model::input::Direction::Clockwise), true},
      {"turn without physical input", button | buttons | held, InputSource::rotary_turn(), InputPhase::start(),
       false},
      {"knob press", base | button, InputSource::knob_button(), InputPhase::press(), true},
      {"knob press without button input", base | buttons, InputSource::knob_button(), InputPhase::press(), false},
      {"button", base | buttons, InputSource::button_at(2), InputPhase::hold(), true},
      {"button without context buttons", base | button, InputSource::button_at(0), InputPhase::press(), false},
      {"held turn", base | button | held, InputSource::held_rotary_turn(), InputPhase::start(), true},
      {"held turn without held rotation", base | button, InputSource::held_rotary_turn(), InputPhase::start(),
       false},
      {"held turn without button input", base | held, InputSource::held_rotary_turn(), InputPhase::start(), false},
      {"double press", base | button | twice, InputSource::knob_button(), InputPhase::double_press(), true},
      {"double press without its flag", base | button, InputSource::knob_button(), InputPhase::double_press(),
       false},
      {"double press on a turn needs its flag", base, InputSource::rotary_turn(), InputPhase::double_press(), false},
      {"identity not reported yet", base | Capabilities::PRODUCT_IDENTITY_V1, InputSource::rotary_turn(),
       InputPhase::start(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    nonces->assign({NONCE});
    establish(c.caps);
    // The session id inside the event is input ingress's to check.
    const msg::InputEvent event{NONCE + 5, 3, c.source, c.phase, 1234};
    ASSERT_TRUE(receive({msg::Input{event}}).has_value());
    // Taking the events also empties the queue, and a refused event must leave it empty without
    // failing the pump.
    EXPECT_EQ(session.take_input_events(),
              c.kept ? std::vector<msg::InputEvent>{event} : std::vector<msg::InputEvent>{});
  }
}

TEST_F(SessionPump, AFullInputQueueDropsItsOldestEventsAndCountsThem) {
  nonces->assign({NONCE});
  establish(Capabilities::PHYSICAL_INPUT_V1);
  const auto event = [](std::uint16_t gesture) {
    return msg::InputEvent{NONCE, gesture, InputSource::rotary_turn(), InputPhase::start(), gesture};
  };
  // Three more than fit: events 0, 1 and 2 are pushed out, so the queue runs from event 3 to event
  // sent - 1. The events come in separate pumps, which shows that the queue lasts between them.
  const std::size_t sent = device::session::INPUT_QUEUE_LIMIT + 3;
  for (std::size_t i = 0; i < sent; ++i) {
    ASSERT_TRUE(receive({msg::Input{event(static_cast<std::uint16_t>(i))}}).has_value());
  }
  EXPECT_EQ(session.dropped_inputs(), 3U);
  const auto taken = session.take_input_events();
  ASSERT_EQ(taken.size(), device::session::INPUT_QUEUE_LIMIT);
  EXPECT_EQ(taken.front(), event(3));
  EXPECT_EQ(taken.back(), event(static_cast<std::uint16_t>(sent - 1)));
  EXPECT_TRUE(session.input_events().empty());
}

TEST_F(SessionPump, InputBeforeTheHandshakeIsDropped) {
  // open() without an answer from the device leaves no capability in use. The event is then
  // ignored, and the pump still succeeds.
  open();
  const msg::InputEvent event{NONCE, 3, InputSource::rotary_turn(), InputPhase::start(), 1};
  ASSERT_TRUE(receive({msg::Input{event}}).has_value());
  EXPECT_TRUE(session.input_events().empty());
}

}  // namespace
}  // namespace session_test
