// Opening, the handshake, sending and closing.

#include <gtest/gtest.h>

#include "device/session_test_fixture.hpp"

namespace session_test {
namespace {

using device::session::SessionTestPeer;
using morvel_model::connection::ConnectionState;
using morvel_model::state::CompanionState;

// Used as a link's write_error, this makes the write itself fail, which the session reports as Io.
// A write_limit of 0 is the other failure: the write succeeds but takes no bytes, and that is
// reported as WriteZero.
const device::transport::LinkError BROKEN{device::transport::LinkErrorKind::HungUp, 5, "gone"};

using SessionOpen = SessionFixture;

// The header length is copied from the received frame, so it is not checked; the version 0.3 and
// sequence number 0 are. In the Hello, 0, 3, 1 is the companion version and 0x3FFFF offers
// capability bits 0 to 17.
TEST_F(SessionOpen, SendsHelloWithTheOfferAndANewNonce) {
  ASSERT_TRUE(session.open(link, manager).has_value());

  EXPECT_EQ(manager.state(), ConnectionState::Connecting);
  EXPECT_TRUE(session.hello_pending());
  EXPECT_FALSE(session.established());
  EXPECT_EQ(session.generation(), 1U);
  EXPECT_EQ(kinds(session.activities()),
            (std::vector<ActivityKind>{ActivityKind::ConnectionOpened, ActivityKind::HandshakeStarted}));

  const auto frames = sent_frames(link);
  ASSERT_EQ(frames.size(), 1U);
  EXPECT_EQ(frames[0].header, (morvel_protocol::frame::FrameHeader{0, 3, 0, frames[0].header.length}));
  EXPECT_EQ(frames[0].message, msg::Message(msg::Hello{0, 3, 1, Capabilities(0x3FFFF), NONCE}));
}

TEST_F(SessionOpen, ReopeningStartsAfreshButKeepsNumberingFrames) {
  // The mask 0x7FFF leaves out bit 15, PRODUCT_IDENTITY_V1, so the session works under the
  // catalog's legacy identity and waits for no identity report.
  establish(Capabilities::all().intersection(Capabilities(0x7FFF)));
  ASSERT_TRUE(receive({msg::Diagnostic{{}, 3}, msg::DeviceError{{}, 1}}).has_value());
  // The 0x00 ends the piece, so the two bytes before it are handled as a complete frame, fail to
  // decode and count once.
  link.feed(std::vector<std::uint8_t>{0x01, 0x02, 0x00});  // malformed
  ASSERT_TRUE(pump().has_value());
  // The jump skips several sequence numbers but counts as one gap, not as one per missing number.
  link.feed(device_frame(msg::HealthReport{1}, device_sequence + 5));  // a gap
  ASSERT_TRUE(pump().has_value());
  ASSERT_EQ(session.malformed_frames(), 1U);
  ASSERT_EQ(session.sequence_gaps(), 1U);
  ASSERT_EQ(session.device_errors(), 1U);
  ASSERT_FALSE(session.activities().empty());
  // Taken before reopening, because only the check of received numbers starts afresh; the numbers
  // of sent frames run on across sessions.
  const std::uint16_t next = session.next_sequence();

  // Takes the manager through a failure and the end of its back-off, so the second open does not
  // start from the connected state of the first conversation.
  manager.apply(device::fsm::ManagerEvent::IoError{});
  manager.apply(device::fsm::ManagerEvent::BackoffElapsed{});
  ASSERT_TRUE(session.open(link, manager).has_value());

  EXPECT_EQ(session.generation(), 2U);
  EXPECT_EQ(session.malformed_frames(), 0U);
  EXPECT_EQ(session.sequence_gaps(), 0U);
  EXPECT_EQ(session.device_errors(), 0U);
  EXPECT_EQ(session.last_received_sequence(), std::nullopt);
  EXPECT_EQ(session.free_memory(), std::nullopt);
  // Entries still waiting from the first conversation are gone. This is where open() differs from
  // reset(), which keeps them.
  EXPECT_EQ(kinds(session.activities()),
            (std::vector<ActivityKind>{ActivityKind::ConnectionOpened, ActivityKind::HandshakeStarted}));
  // The Hello carries the next nonce and continues the frame numbering.
  const auto frames = sent_frames(link);
  // The Hello is looked up as the last frame because the link may still hold what was written
  // before it.
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().header.sequence, next);
  EXPECT_EQ(std::get<msg::Hello>(frames.back().message).nonce, NONCE + 1);
}

// Zero is the generation of a session that was never opened, so the counter skips it: 0xFFFFFFFE
// goes to 0xFFFFFFFF, and the next open gives 1 instead of 0.
TEST_F(SessionOpen, GenerationStartsOverAtOneAfterItsLastValue) {
  SessionTestPeer::set_generation(session, 0xFFFFFFFE);
  ASSERT_TRUE(session.open(link, manager).has_value());
  EXPECT_EQ(session.generation(), 0xFFFFFFFFU);
  // Opening again needs no close() or reset() first, even while the previous Hello is unanswered.
  ASSERT_TRUE(session.open(link, manager).has_value());
  EXPECT_EQ(session.generation(), 1U);
}

TEST_F(SessionOpen, NonceFailureLeavesOnlyItsOwnEntry) {
  ASSERT_TRUE(session.open(link, manager).has_value());  // entries pending from this open
  // With the source empty the next open gets no nonce. Clearing the written bytes as well makes
  // the last check speak for the second open alone.
  nonces->clear();
  link.written.clear();

  const auto opened = session.open(link, manager);
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().is<SessionError::NonceUnavailable>());
  // The two entries of the first open are dropped although the second one fails, and the failure's
  // own entry stays queued for the device thread to drain.
  EXPECT_EQ(kinds(session.activities()), (std::vector<ActivityKind>{ActivityKind::SessionNonceUnavailable}));
  EXPECT_FALSE(session.hello_pending());
  EXPECT_TRUE(link.written.empty());
}

// A failed Hello must leave nothing pending, or a later answer could be taken for a handshake.
// Unlike a missing nonce it leaves no activity entry; the returned error is the only report.
TEST_F(SessionOpen, HelloThatCannotBeWrittenFailsTheOpen) {
  struct Case {
    const char* name;
    std::optional<device::transport::LinkError> error;
    std::optional<std::size_t> limit;
    bool io;
  };
  const Case cases[] = {{"link error", BROKEN, std::nullopt, true}, {"nothing accepted", std::nullopt, 0, false}};
  for (const Case& c : cases) {
    // Each case gets its own link but shares the session and manager, so the second case also
    // shows that a failed open does not block the next one.
    test_support::MemoryLink broken;
    broken.write_error = c.error;
    broken.write_limit = c.limit;
    const auto opened = session.open(broken, manager);
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().is<SessionError::Io>(), c.io) << c.name;
    EXPECT_EQ(opened.error().is<SessionError::WriteZero>(), !c.io) << c.name;
    EXPECT_FALSE(session.hello_pending()) << c.name;
    EXPECT_TRUE(session.activities().empty()) << c.name;
  }
}

// How a handshake ends, by the device's answer.
TEST_F(SessionOpen, HandshakeOutcomes) {
  // The field echoed is the nonce the device sends back, and device_minor goes into the frame
  // header. The fields entries and sent list only what the answer causes, not the opening entries
  // or the Hello.
  struct Case {
    const char* name;
    Capabilities device_caps;
    std::uint32_t echoed;
    std::uint16_t device_minor;
    bool established;
    ConnectionState state;
    std::vector<ActivityKind> entries;
    std::vector<msg::Message> sent;
  };
  // In the first case 0xF07FFF has bits 20 to 23 set, which are not in the offer 0x3FFFF, so
  // 0x07FFF remains, and the lower of minors 5 and 3 is confirmed. The second case confirms 1, the
  // lower of 1 and 3. In the third, 0x8001 is bit 15, the product identity, with bit 0; the state
  // request is held back until the identity arrives. The last case sends nothing at all.
  const std::vector<Case> cases = {
      {"accepted; unknown bits dropped; minor is the lower one",
       Capabilities(0xF07FFF),
       NONCE,
       5,
       true,
       ConnectionState::Connected,
       {ActivityKind::HandshakeSucceeded, ActivityKind::DeviceNegotiated},
       {msg::HelloConfirm{3, Capabilities(0x07FFF)}, msg::StateRequest{SendableState::Idle, std::nullopt}}},
      {"accepted with an older minor",
       Capabilities::DESK_STATUS_V1,
       NONCE,
       1,
       true,
       ConnectionState::Connected,
       {ActivityKind::HandshakeSucceeded, ActivityKind::DeviceNegotiated},
       {msg::HelloConfirm{1, Capabilities::DESK_STATUS_V1}, msg::StateRequest{SendableState::Idle, std::nullopt}}},
      {"identity to come: no state request yet",
       Capabilities::PRODUCT_IDENTITY_V1 | Capabilities::MASCOT_INTERACTION,
       NONCE,
       3,
       true,
       ConnectionState::Connected,
       {ActivityKind::HandshakeSucceeded, ActivityKind::DeviceNegotiated},
       {msg::HelloConfirm{3, Capabilities(0x8001)}}},
      {"wrong nonce", Capabilities::all(), NONCE + 7, 3, false, ConnectionState::Error,
       {ActivityKind::HandshakeTimedOut}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    // The session is reused for all cases, so the nonce is set again to make each Hello carry
    // NONCE, the value the cases are written against.
    nonces->assign({NONCE});
    open();
    // The device's minor is read from the frame header; the HelloAck built here is not given one.
    link.feed(device_frame(ack(c.device_caps, c.echoed), 9, 0, c.device_minor));
    ASSERT_TRUE(pump().has_value());

    EXPECT_EQ(session.established(), c.established);
    EXPECT_FALSE(session.hello_pending());
    EXPECT_EQ(manager.state(), c.state);
    EXPECT_EQ(kinds(session.activities()), c.entries);
    EXPECT_EQ(sent_messages(link), c.sent);
    if (c.established) {
      EXPECT_EQ(session.session_id(), NONCE);
      EXPECT_EQ(session.negotiated(), c.device_caps.intersection(Capabilities::all()));
      ASSERT_TRUE(manager.device().has_value());
      // The manager keeps the minor the device itself reported, such as 5, even where the
      // confirmation named the lower 3.
      EXPECT_EQ(manager.device()->protocol_version, (morvel_model::version::ProtocolVersion{0, c.device_minor}));
    } else {
      // A wrong nonce counts as a failed connection attempt in the manager, although the pump
      // itself returns success.
      EXPECT_EQ(manager.failures(), 1U);
      EXPECT_EQ(session.negotiated(), Capabilities());
    }
  }
}

// The device id appears in the entry only as a short hash, and the manager holds the same hash, so
// the two can be matched without the raw id.
TEST_F(SessionOpen, NegotiatedEntryNamesTheDevice) {
  struct Case {
    msg::DeviceId id;
    const char* hash;
  };
  const Case cases[] = {
      {msg::DeviceId{}, "88201fb9"},
      {msg::DeviceId{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "7c84dc94"},
  };
  for (const Case& c : cases) {
    manager = {};
    nonces->assign({NONCE});
    open();
    msg::HelloAck answer = ack(Capabilities(0x3FF));
    answer.device_id = c.id;
    link.feed(device_frame(answer, 1, 0, 2));
    ASSERT_TRUE(pump().has_value());

    // Taking the entries also empties the queue. The handshake entry comes first, so the
    // negotiated one is at index 1.
    const auto entries = session.take_activities();
    ASSERT_EQ(entries.size(), 2U);
    ASSERT_TRUE(entries[1].detail.has_value());
    EXPECT_EQ(entries[1].detail->value,
              activity::ActivityDetail::Shape(activity::ActivityDetail::Negotiated{
                  .firmware_version = {1, 4, 2},
                  .protocol_version = {0, 2},
                  .device_id_hash_short = c.hash,
                  .capabilities = 0x3FF,
              }));
    ASSERT_TRUE(manager.device().has_value());
    EXPECT_EQ(manager.device()->device_id_hash_short, c.hash);
    EXPECT_EQ(manager.device()->firmware_version, (msg::FirmwareVersion{1, 4, 2}));
  }
}

TEST_F(SessionOpen, OnlyTheFirstAnswerToAPendingHelloCounts) {
  // Before any Hello: an answer is ignored.
  ASSERT_TRUE(receive({ack(Capabilities::all(), 0)}).has_value());
  // What counts is that a Hello is pending, so this answer is dropped without an error and without
  // a reply.
  EXPECT_FALSE(session.established());
  EXPECT_TRUE(link.written.empty());

  // The checks below need an empty link and an empty entry list, so establish() has to leave
  // neither the confirmation nor the handshake entries behind.
  establish(Capabilities(0x3FF));
  // A second answer changes nothing, even one with other capabilities.
  ASSERT_TRUE(receive({ack(Capabilities::all())}).has_value());
  EXPECT_EQ(session.negotiated(), Capabilities(0x3FF));
  EXPECT_TRUE(link.written.empty());
  EXPECT_TRUE(session.activities().empty());
}

TEST_F(SessionOpen, HostOverrideIsTheStateAskedFor) {
  desired = SendableState::Happy;
  host_override = SendableState::Sleeping;
  open();
  ASSERT_TRUE(receive({ack(Capabilities(0x3FF))}).has_value());
  // The state request is the last message because the HelloConfirm goes out before it.
  EXPECT_EQ(sent_messages(link).back(), msg::Message(msg::StateRequest{SendableState::Sleeping, std::nullopt}));

  host_override.reset();
  manager = {};
  open();
  // The nonces were not set again for this second open, so its Hello carries NONCE + 1 and the
  // answer must echo that value to be accepted.
  ASSERT_TRUE(receive({ack(Capabilities(0x3FF), NONCE + 1)}).has_value());
  EXPECT_EQ(sent_messages(link).back(), msg::Message(msg::StateRequest{SendableState::Happy, std::nullopt}));
}

TEST_F(SessionOpen, ProductIdentityIsKeptOnceAndMayReleaseTheStateRequest) {
  // The legacy identity serves here as a product and board pair the catalog is known to contain.
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  establish(Capabilities::PRODUCT_IDENTITY_V1 | Capabilities::DESK_STATUS_V1);
  // Once product identities are negotiated there is no falling back to the legacy identity. Until
  // the report arrives the session has no identity, and the gates that need one stay shut.
  EXPECT_EQ(session.catalog_identity(), std::nullopt);
  EXPECT_FALSE(session.can_sync_state());

  // Another session's report, then one the catalog does not know.
  ASSERT_TRUE(receive({msg::ProductIdentity{NONCE + 1, legacy.product, legacy.board, 3, msg::IdentitySource::Build},
                       msg::ProductIdentity{NONCE, 999, 1, std::nullopt, msg::IdentitySource::Build}})
                  .has_value());
  // The first report names session NONCE + 1 and is ignored. The second names this session and is
  // kept although the catalog has no product 999.
  EXPECT_EQ(session.product_identity(),
            (identity::DeviceIdentity{std::nullopt, 999, 1, identity::IdentitySource::Build}));
  EXPECT_FALSE(session.identity_resolves());
  // An identity the catalog does not know is stored but does not release the state request.
  EXPECT_TRUE(link.written.empty());

  // A known one arriving later is not taken: the first report stays.
  ASSERT_TRUE(receive({msg::ProductIdentity{NONCE, legacy.product, legacy.board, 3, msg::IdentitySource::Chip}})
                  .has_value());
  EXPECT_EQ(session.product_identity()->product, 999);
  EXPECT_TRUE(link.written.empty());

  // In a fresh session the known identity arrives first and releases the request.
  manager = {};
  // A new session forgets the kept identity, so the next matching report counts as the first one
  // again.
  open();
  ASSERT_TRUE(receive({ack(Capabilities::PRODUCT_IDENTITY_V1 | Capabilities::DESK_STATUS_V1, NONCE + 1)}).has_value());
  // Removes the confirmation, so the final check sees only what the identity report triggers.
  link.written.clear();
  ASSERT_TRUE(receive({msg::ProductIdentity{NONCE + 1, legacy.product, legacy.board, 3, msg::IdentitySource::Chip}})
                  .has_value());
  EXPECT_EQ(session.product_identity(),
            (identity::DeviceIdentity{3, legacy.product, legacy.board, identity::IdentitySource::Chip}));
  EXPECT_TRUE(session.can_sync_state());
  EXPECT_EQ(sent_messages(link), (std::vector<msg::Message>{msg::StateRequest{SendableState::Idle, std::nullopt}}));
}

TEST_F(SessionOpen, IdentityAloneNeverGetsAStateRequest) {
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  establish(Capabilities::PRODUCT_IDENTITY_V1);
  ASSERT_TRUE(receive({msg::ProductIdentity{NONCE, legacy.product, legacy.board, 1, msg::IdentitySource::Chip}})
                  .has_value());
  EXPECT_TRUE(session.identity_resolves());
  // A known identity is not enough to sync state. The session in the test before differs by
  // DESK_STATUS_V1 and does get its request.
  EXPECT_FALSE(session.can_sync_state());
  EXPECT_TRUE(link.written.empty());
}

TEST_F(SessionOpen, IncompatibleMajorIsAnsweredOnce) {
  open();
  link.feed(device_frame(msg::HealthReport{5}, 40, 1, 0));
  link.feed(device_frame(msg::HealthReport{5}, 41, 1, 0));
  // An unsupported major is an outcome, not an error: the pump succeeds and the verdict is left in
  // the manager. Both frames are handled in this one pump, yet one Goodbye and one entry result.
  ASSERT_TRUE(pump().has_value());

  EXPECT_EQ(manager.state(), ConnectionState::Incompatible);
  EXPECT_EQ(manager.incompatible_reason(), "device protocol major v1 is unsupported (host supports v0)");
  EXPECT_EQ(kinds(session.activities()), (std::vector<ActivityKind>{ActivityKind::IncompatibleFirmware}));
  EXPECT_EQ(sent_messages(link), (std::vector<msg::Message>{msg::Goodbye{0}}));
  EXPECT_FALSE(session.hello_pending());
  EXPECT_EQ(session.malformed_frames(), 0U);
  // Frames of a foreign major still go through sequence tracking, so the last number seen is that
  // of the second frame, and neither counts as malformed.
  EXPECT_EQ(session.last_received_sequence(), 41);
}

TEST_F(SessionOpen, IncompatibleGoodbyeThatCannotBeSentEndsThePump) {
  open();
  link.write_error = BROKEN;
  link.feed(device_frame(msg::HealthReport{5}, 40, 2, 0));
  // This frame has a supported major and would set the free memory figure if the pump went on
  // after the failed Goodbye.
  link.feed(device_frame(msg::HealthReport{6}, 41, 0, 3));
  const auto pumped = pump();
  ASSERT_FALSE(pumped.has_value());
  EXPECT_TRUE(pumped.error().is<SessionError::Io>());
  // The verdict reaches the manager even though the device could not be told.
  EXPECT_EQ(manager.state(), ConnectionState::Incompatible);
  EXPECT_EQ(session.free_memory(), std::nullopt);  // the frame after it was not handled
}

TEST_F(SessionOpen, ConfirmationThatCannotBeSentFailsTheHandshake) {
  open();
  // Set after open(), so the Hello still gets out and the HelloConfirm is the write that fails.
  // The session must not stay established when the device never received the confirmation.
  link.write_limit = 0;
  const auto pumped = receive({ack(Capabilities(0x3FF))});
  ASSERT_FALSE(pumped.has_value());
  EXPECT_TRUE(pumped.error().is<SessionError::WriteZero>());
  EXPECT_FALSE(session.established());
  EXPECT_EQ(session.negotiated(), Capabilities());
}

TEST_F(SessionOpen, SendNumbersFramesAndWritesThemWhole) {
  establish(Capabilities(0x3FF));
  // The last 16-bit value makes the numbering wrap within two frames: 0xFFFF, then 0, which leaves
  // 1 as the next number.
  SessionTestPeer::set_next_sequence(session, 0xFFFF);
  // A short write is not a failure. The session has to keep writing until the frame is complete;
  // only a write that takes nothing ends in WriteZero.
  link.write_limit = 3;  // the port takes a few bytes at a time
  ASSERT_TRUE(session.send(link, msg::Ping{1000}).has_value());
  ASSERT_TRUE(session.send(link, msg::Ping{2000}).has_value());

  const auto frames = sent_frames(link);
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].header.sequence, 0xFFFF);
  EXPECT_EQ(frames[1].header.sequence, 0);
  EXPECT_EQ(frames[1].message, msg::Message(msg::Ping{2000}));
  EXPECT_EQ(session.next_sequence(), 1);
}

// The field sequence_after shows when a number is used up. A message that cannot be encoded leaves
// it at 0, while a frame that was encoded but not written has taken it, so the next is 1.
TEST_F(SessionOpen, SendFailuresResetTheSession) {
  struct Case {
    const char* name;
    msg::Message message;
    std::optional<device::transport::LinkError> error;
    std::optional<std::size_t> limit;
    std::uint16_t sequence_after;
  };
  const Case cases[] = {
      {"unencodable", msg::Goodbye{9}, std::nullopt, std::nullopt, 0},
      {"link error", msg::Ping{1}, BROKEN, std::nullopt, 1},
      {"nothing accepted", msg::Ping{1}, std::nullopt, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    nonces->assign({NONCE});
    establish(Capabilities(0x3FF));
    // Set after the handshake, whose own frames have already used numbers.
    SessionTestPeer::set_next_sequence(session, 0);
    link.write_error = c.error;
    link.write_limit = c.limit;
    const auto sent = session.send(link, c.message);
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error().is<SessionError::Encode>(), !c.error && !c.limit);
    EXPECT_EQ(sent.error().is<SessionError::Io>(), c.error.has_value());
    EXPECT_EQ(sent.error().is<SessionError::WriteZero>(), c.limit.has_value());
    EXPECT_FALSE(session.established());
    EXPECT_EQ(session.next_sequence(), c.sequence_after);
    // The next case has to complete a handshake over this same link, so it must accept writes
    // again.
    link.write_error.reset();
    link.write_limit.reset();
  }
}

TEST_F(SessionOpen, CloseSaysGoodbyeOnlyWhereTheDeviceMayHearIt) {
  struct Case {
    const char* name;
    Capabilities caps;
    std::uint8_t reason;
    bool sent;
  };
  // Reasons 1 and 2 go out with the basic set 0x3FF. Reason 4 is held back there and sent with
  // 0x7FF, which adds bit 10, the take-overs capability; reason 3 is sent with that bit too.
  const Case cases[] = {
      {"shutting down", Capabilities(0x3FF), 1, true},
      {"reason 2", Capabilities(0x3FF), 2, true},
      {"flash without take-overs", Capabilities(0x3FF), 4, false},
      {"flash with take-overs", Capabilities(0x7FF), 4, true},
      {"reason 3 with take-overs", Capabilities(0x7FF), 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager = {};
    nonces->assign({NONCE});
    establish(c.caps);
    // A Goodbye that is held back still counts as a successful close, and the session is reset
    // just the same.
    ASSERT_TRUE(session.close(link, c.reason).has_value());
    EXPECT_FALSE(session.established());
    EXPECT_EQ(sent_messages(link),
              c.sent ? std::vector<msg::Message>{msg::Goodbye{c.reason}} : std::vector<msg::Message>{});
  }
}

TEST_F(SessionOpen, CloseBeforeEstablishingDoesNothing) {
  open();
  ASSERT_TRUE(session.close(link, 1).has_value());
  // The handshake stays open, so a device that answers after this call can still establish the
  // session.
  EXPECT_TRUE(session.hello_pending());
  EXPECT_TRUE(link.written.empty());
}

// The caller gets the write error, but the session is over either way and needs no second close().
TEST_F(SessionOpen, CloseResetsEvenWhenTheGoodbyeFails) {
  establish(Capabilities(0x3FF));
  link.write_error = BROKEN;
  const auto closed = session.close(link, 1);
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().is<SessionError::Io>());
  EXPECT_FALSE(session.established());
}

// The device thread drops the link when the heartbeat or handshake times out
// and resets the session with it; what the session counted and queued stays.
TEST_F(SessionOpen, ResetForgetsTheConversationButKeepsItsRecord) {
  establish(Capabilities(0x3FF));
  ASSERT_TRUE(receive({msg::StateReport{CompanionState::Busy, 0}, msg::HealthReport{100},
                       msg::DeviceError{morvel_protocol::error::ErrorCategory::Io, 3}})
                  .has_value());
  // Leaves one ping unanswered, so that the heartbeat checks after the reset have something to see
  // cleared.
  session.note_ping(now_ms);
  const auto entries = session.activities();
  const std::uint16_t next = session.next_sequence();

  session.reset();

  EXPECT_FALSE(session.established());
  EXPECT_EQ(session.negotiated(), Capabilities());
  EXPECT_EQ(session.last_reported_state(), std::nullopt);
  EXPECT_EQ(session.free_memory(), std::nullopt);
  EXPECT_EQ(session.ping_outstanding(), std::nullopt);
  EXPECT_EQ(session.unanswered_pings(), 0U);
  EXPECT_FALSE(session.can_sync_state());
  // From here on the checks cover what survives. The error count, generation, numbering and
  // entries stay readable after the link is dropped; the counters go back to zero at the next
  // open().
  EXPECT_EQ(session.device_errors(), 1U);
  EXPECT_EQ(session.generation(), 1U);
  EXPECT_EQ(session.next_sequence(), next);
  EXPECT_EQ(session.activities(), entries);
  // Nothing gated goes out any more.
  EXPECT_EQ(session.send_status(link, {}), false);
}

}  // namespace
}  // namespace session_test
