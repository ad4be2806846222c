// The senders that go out only when their capability was negotiated.

#include <gtest/gtest.h>

#include <functional>

#include "device/session_test_fixture.hpp"

namespace session_test {
namespace {

using morvel_model::desk::ActionKind;
using morvel_model::desk::FeedbackKind;
using morvel_model::mascot::MascotAction;
using morvel_model::mascot::MascotPersonality;

using SessionSend = SessionFixture;

// One row of the table the tests run through: how to call one sender, the flag that opens its
// gate, and the messages one successful call writes.
struct Sender {
  const char* name;
  Capabilities capability;
  std::function<device::session::Result<bool>(Session&, test_support::MemoryLink&, device::fsm::ConnectionManager&)>
      send;
  std::vector<msg::Message> expected;
};

// The lambdas that need test data capture it by value, because they are called after the locals
// here are gone. Rows with a nonce expect NONCE, so a test comparing messages must open its
// session with that nonce.
std::vector<Sender> senders() {
  morvel_model::desk::DeskStatus status;
  status.volume = 40;
  const morvel_model::desk::MicState mic{true, std::nullopt};
  morvel_model::desk::MediaInfo media;
  media.title = morvel_model::desk::MediaText::from_text("Song");
  morvel_model::desk::ControlLabels labels;
  labels.button1 = morvel_model::desk::MediaText::from_text("Mute");
  msg::Presentation first;
  first.revision = 1;
  msg::Presentation second;
  second.revision = 2;
  return {
      {"status", Capabilities::DESK_STATUS_V1, [=](auto& s, auto& l, auto&) { return s.send_status(l, status); },
       {msg::DeskStatus{NONCE, status}}},
      {"feedback", Capabilities::ACTION_FEEDBACK_V1,
       [](auto& s, auto& l, auto&) { return s.send_feedback(l, ActionKind::Launch, FeedbackKind::ExecutionConfirmed); },
       {msg::ActionFeedback{NONCE, ActionKind::Launch, FeedbackKind::ExecutionConfirmed}}},
      {"microphone", Capabilities::MIC_STATE_V1, [=](auto& s, auto& l, auto&) { return s.send_mic_state(l, mic); },
       {msg::MicState{NONCE, mic}}},
      {"media", Capabilities::MEDIA_INFO_V1, [=](auto& s, auto& l, auto&) { return s.send_media_info(l, media); },
       {msg::MediaInfo{NONCE, media}}},
      {"no media", Capabilities::MEDIA_INFO_V1,
       [](auto& s, auto& l, auto&) { return s.send_media_info(l, std::nullopt); }, {msg::MediaInfo{NONCE, {}}}},
      {"internals", Capabilities::DEVICE_INTERNALS_V1, [](auto& s, auto& l, auto&) { return s.request_internals(l); },
       {msg::RequestInternals{NONCE}}},
      {"mascot action", Capabilities::MASCOT_INTERACTION,
       [](auto& s, auto& l, auto& m) {
         // The only row that uses the manager: this sender also checks that the connection is up,
         // and its message carries no nonce.
         return s.play_mascot_action(l, m, MascotAction::Pet, MascotPersonality::Playful, 99);
       },
       {msg::PlayMascotAction{MascotAction::Pet, MascotPersonality::Playful, 99}}},
      {"buddy settings", Capabilities::IDLE_LIFE_V1,
       [](auto& s, auto& l, auto&) { return s.send_buddy_settings(l, MascotPersonality::Calm, true, 4); },
       {msg::MascotSettings{NONCE, MascotPersonality::Calm, true, 4}}},
      {"labels", Capabilities::CONTROL_LABELS_V1,
       [=](auto& s, auto& l, auto&) { return s.send_control_labels(l, labels); }, {msg::ControlLabels{NONCE, labels}}},
      {"presentations", Capabilities::PRESENTATION_V1,
       [=](auto& s, auto& l, auto&) {
         const msg::Presentation list[] = {first, second};
         return s.send_presentations(l, list);
       },
       {first, second}},
  };
}

// Each row is tried without a session, with all flags but its own, and with its own alone. The
// second shows that no other flag opens the gate, the third that no other flag is needed.
TEST_F(SessionSend, EachSenderWaitsForItsCapability) {
  // Everything but the flag under test, and no product identity to wait for.
  const Capabilities everything = Capabilities(0x3FFFF).intersection(Capabilities(~0x8000U));
  for (const Sender& sender : senders()) {
    SCOPED_TRACE(sender.name);
    manager = {};
    // The previous row left its session established; without this reset the first check would not
    // start from a closed session.
    session.reset();
    // The row opens two sessions and each takes one nonce. Both get NONCE, so the messages of the
    // second still match the table.
    nonces->assign({NONCE, NONCE});

    // Before any session, nothing goes out.
    EXPECT_EQ(sender.send(session, link, manager), false);

    // The complement also sets bits above the known flags, and the intersection drops them again.
    // For a flag of 0x1, 0x37FFF becomes 0x37FFE.
    establish(everything.intersection(Capabilities(~sender.capability.bits())));
    EXPECT_EQ(sender.send(session, link, manager), false);
    EXPECT_TRUE(link.written.empty());

    manager = {};
    establish(sender.capability);
    EXPECT_EQ(sender.send(session, link, manager), true);
    EXPECT_EQ(sent_messages(link), sender.expected);
  }
}

TEST_F(SessionSend, ADeviceWithoutAnIdentityIsTheLegacyProductOfTheSessionsCatalog) {
  // A catalog that numbers the legacy product and board differently from the
  // built-in one, and holds nothing at the built-in numbers.
  catalog::Catalog other = catalog::Catalog::embedded();
  for (auto& product : other.products) {
    product.number = static_cast<std::uint16_t>(product.number + 40);
    for (auto& board : product.boards) board.number = static_cast<std::uint16_t>(board.number + 40);
  }
  const auto legacy = identity::DeviceIdentity::legacy(other);
  // Guards the test itself: with equal identities, the checks below could not tell which catalog
  // the session used.
  ASSERT_NE(legacy, identity::DeviceIdentity::legacy(catalog::Catalog::embedded()));

  // The establish helper works on the fixture's own session, so the handshake is spelled out for
  // this one. It draws from the same nonce script and uses the same link and manager.
  Session held(std::make_unique<ScriptedNonces>(nonces), {}, other);
  ASSERT_TRUE(held.open(link, manager).has_value());
  const auto hello = std::get<msg::Hello>(sent_messages(link).at(0));
  // The ack echoes the Hello's nonce. Offering 0x37FFF leaves out the identity flag, so the
  // session settles on the legacy product without waiting for a report.
  link.feed(device_frame(ack(Capabilities(0x3FFFF & ~0x8000u), hello.nonce), device_sequence++));
  held.set_clock(now_ms, pump_started);
  ASSERT_TRUE(held.pump(link, manager, desired, host_override).has_value());
  ASSERT_TRUE(held.established());
  EXPECT_EQ(held.catalog_identity(), legacy);
  EXPECT_TRUE(held.identity_resolves());
  for (const Sender& sender : senders()) {
    link.written.clear();
    EXPECT_EQ(sender.send(held, link, manager), true) << sender.name;
  }
}

// With the identity flag negotiated, a sender's own capability is not enough: the gates stay
// closed until a reported identity is found in the catalog.
TEST_F(SessionSend, GatesNeedAnIdentityTheCatalogKnows) {
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  for (const Sender& sender : senders()) {
    SCOPED_TRACE(sender.name);
    manager = {};
    nonces->assign({NONCE});
    establish(Capabilities(0x3FFFF));
    EXPECT_EQ(sender.send(session, link, manager), false);  // no identity reported yet

    ASSERT_TRUE(receive({msg::ProductIdentity{NONCE, 4321, 1, std::nullopt, msg::IdentitySource::Build}}).has_value());
    // Drops anything the pump wrote, so the empty check speaks for the sender alone.
    link.written.clear();
    EXPECT_EQ(sender.send(session, link, manager), false);  // one the catalog does not know
    EXPECT_TRUE(link.written.empty());
  }

  // A known reported identity opens the gates.
  manager = {};
  nonces->assign({NONCE});
  establish(Capabilities(0x3FFFF));
  ASSERT_TRUE(receive({msg::ProductIdentity{NONCE, legacy.product, legacy.board, 1, msg::IdentitySource::Chip}})
                  .has_value());
  link.written.clear();
  for (const Sender& sender : senders()) {
    EXPECT_EQ(sender.send(session, link, manager), true) << sender.name;
  }
}

TEST_F(SessionSend, QuietFeedbackOnlyForDevicesThatKnowIt) {
  // This send is checked only for its result, because the next establish clears the link. The last
  // block repeats the case and reads the message.
  establish(Capabilities::ACTION_FEEDBACK_V1);
  ASSERT_EQ(session.send_feedback(link, ActionKind::Mute, FeedbackKind::Quiet), true);
  manager = {};
  establish(Capabilities::ACTION_FEEDBACK_V1 | Capabilities::QUIET_ACK_V1);
  ASSERT_EQ(session.send_feedback(link, ActionKind::Mute, FeedbackKind::Quiet), true);
  // Each establish cleared what went before, so only the second is here.
  EXPECT_EQ(sent_messages(link),
            (std::vector<msg::Message>{msg::ActionFeedback{NONCE + 1, ActionKind::Mute, FeedbackKind::Quiet}}));

  manager = {};
  // The gate opens on ACTION_FEEDBACK_V1 alone, but without QUIET_ACK_V1 a Quiet goes out as
  // Unverified. Coming after a session that had the flag, this also shows that the flag is not
  // carried over. The nonce is NONCE + 2, the third in the fixture's script.
  establish(Capabilities::ACTION_FEEDBACK_V1);
  ASSERT_EQ(session.send_feedback(link, ActionKind::Mute, FeedbackKind::Quiet), true);
  EXPECT_EQ(sent_messages(link),
            (std::vector<msg::Message>{msg::ActionFeedback{NONCE + 2, ActionKind::Mute, FeedbackKind::Unverified}}));
}

TEST_F(SessionSend, MascotActionsOnlyWhileConnected) {
  establish(Capabilities::MASCOT_INTERACTION);
  // Moves only the manager; the session keeps its negotiated flag, so the refusal comes from the
  // connection state.
  manager.apply(device::fsm::ManagerEvent::HeartbeatTimeout{});
  EXPECT_EQ(session.play_mascot_action(link, manager, MascotAction::Greet, MascotPersonality::Cozy, 1), false);
  EXPECT_TRUE(link.written.empty());
}

TEST_F(SessionSend, FailedSendIsReturnedAndStopsThePresentations) {
  establish(Capabilities::PRESENTATION_V1 | Capabilities::DESK_STATUS_V1);
  // Set after the handshake, which needs working writes. The link now takes no bytes, which the
  // session reports as WriteZero.
  link.write_limit = 0;
  link.writes = 0;
  msg::Presentation one;
  const msg::Presentation list[] = {one, one, one};
  const auto sent = session.send_presentations(link, list);
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error().is<SessionError::WriteZero>());
  // Three presentations were passed, so a count of 1 shows that the sender stopped at the first
  // failure.
  EXPECT_EQ(link.writes, 1);
  EXPECT_FALSE(session.established());
  // The session is reset: the next sender's gate is closed.
  EXPECT_EQ(session.send_status(link, {}), false);
}

}  // namespace
}  // namespace session_test
