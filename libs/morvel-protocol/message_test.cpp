// Every message against bytes worked out by hand from the wire rules, and the
// payloads the decoder must refuse.
#include "morvel-protocol/codec.hpp"
#include "morvel-protocol/message.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace morvel_protocol::message;
using morvel_protocol::codec::decode_payload;
using morvel_protocol::codec::encode_payload;
using morvel_protocol::error::ErrorCategory;
using morvel_protocol::error::ProtocolError;
namespace desk = morvel_model::desk;
namespace input = morvel_model::input;
namespace mascot = morvel_model::mascot;
namespace presentation = morvel_model::presentation;
namespace state = morvel_model::state;
using Bytes = std::vector<std::uint8_t>;

// Joins literal bytes with generated runs, so long fixed-size texts need not be spelled out in the
// tables.
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A zero byte reads as an absent optional, a false, a first enumerator or part of an empty text,
// so a run of zeros gives valid filler up to the field under test.
Bytes zeros(std::size_t n) { return Bytes(n, 0x00); }

// A MediaText on the wire: its 32 bytes, then the length.
Bytes text(std::string_view latin1) {
  // The text has to fit in 32 bytes: a longer one would be cut by the resize while the length byte
  // still counted all of it. "Ab" becomes 41 62, thirty zeros and 02, 33 bytes in total.
  Bytes out(latin1.begin(), latin1.end());
  out.resize(32, 0);
  out.push_back(static_cast<std::uint8_t>(latin1.size()));
  return out;
}

Bytes encode(const Message& message) {
  // Ample room, as the largest payload is 239 bytes. If encoding fails, the expectation records it
  // and the empty result then differs from the expected bytes too.
  std::array<std::uint8_t, 512> out{};
  auto size = encode_payload(message, out);
  EXPECT_TRUE(size.has_value());
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size.value_or(0)));
}

struct Case {
  const char* what;
  Message message;
  Bytes bytes;
};

// The expected bytes are written out and not taken from the encoder, so a mistake made alike in
// write and read still shows. Messages with optional parts may appear twice, once with the part
// and once without.
std::vector<Case> every_variant() {
  DeviceId device_id{};
  for (std::uint8_t i = 0; i < 16; ++i) device_id[i] = i;

  desk::DeskStatus status;
  status.mode = desk::DeskMode::Clock;
  status.clock = desk::ClockTime{9, 5, 0};
  status.volume = 40;
  // Present but false is two bytes, 01 00, where a value that was never set is a single 00. The
  // load flag at the end of the status is left unset and gives the closing 00.
  status.muted = false;
  status.media = desk::MediaStatus::Playing;
  status.cpu = 12;
  status.ram = 55;

  desk::ControlLabels labels;
  // The first and the last of the seven texts are filled and the five between stay empty, so a
  // text written in the wrong slot changes the bytes.
  labels.knob_turn = desk::MediaText::from_text("Vol");
  labels.profile = desk::MediaText::from_text("Zoom");
  labels.pinned = true;
  labels.mood = desk::ContextMood::Meeting;

  morvel_model::internals::DeviceInternals uptime_only;
  // One value set among absent ones: it shows as 01 E8 07, with 16 zero bytes before it and 7
  // after, which pins its position.
  uptime_only.uptime_ms = 1000;

  // The 16-bit and 32-bit numbers below go out seven bits at a time, lowest first, with 0x80 set
  // on each byte but the last. 300 is 2 * 128 + 44, so it becomes AC 02; 127 still fits in 7F, and
  // 128 needs 80 01. Plain bytes such as the volume, 40, are sent as they are: 28.
  return {
      {"Hello", Hello{0, 3, 1, Capabilities(0x3FFFF), 0x12345678},
       {0x00, 0x00, 0x03, 0x01, 0xFF, 0xFF, 0x0F, 0xF8, 0xAC, 0xD1, 0x91, 0x01}},
      {"HelloAck", HelloAck{Capabilities(0xFFFF), device_id, FirmwareVersion{1, 2, 300}, 0x12345678},
       cat({{0x01, 0xFF, 0xFF, 0x03},
            {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
            {0x01, 0x02, 0xAC, 0x02, 0xF8, 0xAC, 0xD1, 0x91, 0x01}})},
      {"HelloConfirm", HelloConfirm{3, Capabilities(0x3FFFF)}, {0x02, 0x03, 0xFF, 0xFF, 0x0F}},
      {"Goodbye shutting down", Goodbye{GOODBYE_SHUTTING_DOWN}, {0x03, 0x01}},
      {"Goodbye for a flash", Goodbye{GOODBYE_FIRMWARE_FLASH}, {0x03, 0x04}},
      {"StateRequest", StateRequest{state::SendableState::Sleeping, std::nullopt}, {0x04, 0x03, 0x00}},
      {"StateRequest with its extra", StateRequest{state::SendableState::Idle, 200}, {0x04, 0x00, 0x01, 0xC8, 0x01}},
      {"StateReport", StateReport{state::CompanionState::Offline, 0}, {0x05, 0x05, 0x00}},
      {"Ping 1000", Ping{1000}, {0x06, 0xE8, 0x07}},
      {"Ping 0", Ping{0}, {0x06, 0x00}},
      {"Ping max", Ping{0xFFFFFFFF}, {0x06, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
      {"Pong", Pong{1000, 128}, {0x07, 0xE8, 0x07, 0x80, 0x01}},
      {"HealthReport", HealthReport{65536}, {0x08, 0x80, 0x80, 0x04}},
      {"Diagnostic", Diagnostic{ErrorCategory::BadPayload, 0xFFFF}, {0x09, 0x07, 0xFF, 0xFF, 0x03}},
      {"DeviceError", DeviceError{ErrorCategory::Busy, 128}, {0x0A, 0x06, 0x80, 0x01}},
      {"PlayMascotAction", PlayMascotAction{mascot::MascotAction::Comfort, mascot::MascotPersonality::Calm, 1},
       {0x0B, 0x04, 0x02, 0x01}},
      {"MascotActionApplied",
       MascotActionApplied{mascot::MascotAction::Greet, mascot::MascotPersonality::Playful, 0, 127},
       {0x0C, 0x00, 0x01, 0x00, 0x7F}},
      {"Input, button step",
       Input{InputEvent{7, 300, input::InputSource::button_at(2),
                        input::InputPhase::step(input::Direction::CounterClockwise), 16384}},
       {0x0D, 0x07, 0xAC, 0x02, 0x02, 0x02, 0x01, 0x01, 0x80, 0x80, 0x01}},
      {"Input, held double press",
       Input{InputEvent{7, 0, input::InputSource::held_rotary_turn(), input::InputPhase::double_press(), 0}},
       {0x0D, 0x07, 0x00, 0x03, 0x05, 0x00}},
      {"Presentation with a value",
       Presentation{0, 1, presentation::PrimaryState::Normal,
                    presentation::ValueDisplay{40, presentation::ValueSource::ReadBack, true}, 800},
       {0x0E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x28, 0x01, 0x01, 0xA0, 0x06}},
      {"Presentation after a failed write",
       Presentation{0, 2, presentation::PrimaryState::WriteFailed, std::nullopt, 0},
       {0x0E, 0x00, 0x02, 0x02, 0x00, 0x00}},
      {"DeskStatus", DeskStatus{7, status},
       {0x0F, 0x07, 0x01, 0x01, 0x09, 0x05, 0x00, 0x01, 0x28, 0x01, 0x00, 0x01, 0x00, 0x01, 0x0C, 0x01, 0x37, 0x00}},
      {"ActionFeedback", ActionFeedback{7, desk::ActionKind::NextTrack, desk::FeedbackKind::Quiet},
       {0x10, 0x07, 0x06, 0x05}},
      {"MediaInfo absent", MediaInfo{7, std::nullopt}, {0x11, 0x07, 0x00}},
      {"MediaInfo",
       MediaInfo{7, desk::MediaInfo{desk::MediaText::from_text("Ab"), desk::MediaText::from_text("")}},
       cat({{0x11, 0x07, 0x01}, text("Ab"), text("")})},
      {"ControlLabels", ControlLabels{7, labels},
       cat({{0x12, 0x07}, text("Vol"), text(""), text(""), text(""), text(""), text(""), text("Zoom"), {0x01, 0x01}})},
      {"RequestInternals", RequestInternals{0x12345678}, {0x13, 0xF8, 0xAC, 0xD1, 0x91, 0x01}},
      {"Internals", Internals{7, uptime_only}, cat({{0x14, 0x07}, zeros(16), {0x01, 0xE8, 0x07}, zeros(7)})},
      {"MascotSettings", MascotSettings{7, mascot::MascotPersonality::Playful, true, 5},
       {0x15, 0x07, 0x01, 0x01, 0x05}},
      {"MicState", MicState{7, desk::MicState{true, std::nullopt}}, {0x16, 0x07, 0x01, 0x01, 0x00}},
      {"ProductIdentity", ProductIdentity{7, 1, 300, 3, IdentitySource::Chip},
       {0x17, 0x07, 0x01, 0xAC, 0x02, 0x01, 0x03, 0x01}},
      {"ProductIdentity without revision", ProductIdentity{7, 1, 2, std::nullopt, IdentitySource::Build},
       {0x17, 0x07, 0x01, 0x02, 0x00, 0x00}},
      {"BuildInfo", BuildInfo{7, std::array<std::uint8_t, 6>{0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01}, true},
       {0x18, 0x07, 0x01, 0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x01}},
      {"BuildInfo without source", BuildInfo{7, std::nullopt, false}, {0x18, 0x07, 0x00, 0x00}},
  };
}

// Takes each case through four steps: encode, decode, seal in a frame and open it again. Decoding
// starts from the expected bytes and not from the encoder's output, so each direction is checked
// alone.
TEST(MessageWire, EveryVariantEncodesAndDecodesByteForByte) {
  std::vector<bool> seen(MESSAGE_VARIANT_COUNT, false);
  // Starts just below the 16-bit limit and is raised before use, so the sixteenth case goes out
  // with sequence 0 and the wrap is covered along the way.
  std::uint16_t sequence = 0xFFF0;
  const std::array<std::uint16_t, 1> supported{0};
  for (const auto& c : every_variant()) {
    seen[c.message.index()] = true;
    EXPECT_EQ(encode(c.message), c.bytes) << c.what;
    auto decoded = decode_payload(c.bytes);
    // Has to stop the test here, because the next line dereferences the result.
    ASSERT_TRUE(decoded.has_value()) << c.what;
    EXPECT_TRUE(*decoded == c.message) << c.what;

    // And whole, through a frame.
    morvel_protocol::frame::WireBuffer wire{};
    auto written = morvel_protocol::codec::encode_message(c.message, 0, 3, ++sequence, wire);
    ASSERT_TRUE(written.has_value()) << c.what;
    morvel_protocol::frame::FrameScratch scratch{};
    // The last byte written is left out: decode_message is given the frame without it.
    auto opened = morvel_protocol::codec::decode_message(std::span(wire).first(*written - 1), scratch, supported);
    ASSERT_TRUE(opened.has_value()) << c.what;
    // The header's last field counts the payload alone and not the whole frame: for Ping 1000 it
    // is 3.
    EXPECT_EQ(opened->header, (morvel_protocol::frame::FrameHeader{0, 3, sequence,
                                                                   static_cast<std::uint16_t>(c.bytes.size())}))
        << c.what;
    EXPECT_TRUE(opened->message == c.message) << c.what;
  }
  // Guards the table itself: a message added to the variant without a case fails here under its
  // index.
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "variant " << i << " has no case";
}

TEST(MessageWire, MalformedPayloadsAreSerializationErrors) {
  struct Bad {
    const char* what;
    Bytes bytes;
  };
  // Each case is sound up to one fault. The fifth byte of a u32 has room for 4 bits, so 0x10
  // overflows; the third byte of a u16 has room for 2, so 0x04 does. 99 00 is 25 in two bytes,
  // still out of range. In the label cases, 7 * 33 zeros pass over the texts to reach pinned and
  // mood. Device internals with all values absent take 24 bytes, so 23 zeros end one byte early,
  // and 17 or 13 zeros place the bad value at its own field.
  const Bad cases[] = {
      {"empty payload", {}},
      {"variant index 25", {0x19}},
      {"variant index 127", {0x7F, 0x00}},
      {"variant index over-long and too large", {0x99, 0x00}},
      {"Goodbye reason 5", {0x03, 0x05}},
      {"StateRequest for state 4", {0x04, 0x04, 0x00}},
      {"StateReport state 6", {0x05, 0x06, 0x00}},
      {"optional tag 2", {0x04, 0x00, 0x02}},
      {"Ping cut inside its number", {0x06, 0x80}},
      {"Ping without its number", {0x06}},
      {"u32 fifth byte 0x10", {0x06, 0x80, 0x80, 0x80, 0x80, 0x10}},
      {"u32 of six bytes", {0x06, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00}},
      {"u16 third byte 0x04", {0x09, 0x00, 0x80, 0x80, 0x04}},
      {"error category 8", {0x09, 0x08, 0x00}},
      {"device error category 8", {0x0A, 0x08, 0x00}},
      {"mascot action 5", {0x0B, 0x05, 0x00, 0x00}},
      {"personality 3", {0x0C, 0x00, 0x03, 0x00, 0x00}},
      {"input source 4", {0x0D, 0x07, 0x00, 0x04, 0x00, 0x00}},
      {"input phase 6", {0x0D, 0x07, 0x00, 0x00, 0x06, 0x00}},
      {"step direction 2", {0x0D, 0x07, 0x00, 0x00, 0x01, 0x02, 0x00}},
      {"input cut before its time", {0x0D, 0x07, 0x00, 0x02, 0x01, 0x03}},
      {"primary state 4", {0x0E, 0x00, 0x01, 0x04, 0x00, 0x00}},
      {"value display variant 1", {0x0E, 0x00, 0x01, 0x00, 0x01, 0x01, 0x28, 0x00, 0x00, 0x00}},
      {"value source 3", {0x0E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x28, 0x03, 0x00, 0x00}},
      {"at-limit bool 2", {0x0E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x28, 0x00, 0x02, 0x00}},
      {"desk mode 5", {0x0F, 0x07, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {"media status 3", {0x0F, 0x07, 0x00, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}},
      {"high-load bool 2", {0x0F, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02}},
      {"action kind 7", {0x10, 0x07, 0x07, 0x00}},
      {"feedback kind 6", {0x10, 0x07, 0x00, 0x06}},
      {"media info cut inside its texts", cat({{0x11, 0x07, 0x01}, text("Ab"), zeros(10)})},
      {"labels mood 2", cat({{0x12, 0x07}, zeros(7 * 33), {0x00, 0x02}})},
      {"labels pinned bool 2", cat({{0x12, 0x07}, zeros(7 * 33), {0x02, 0x00}})},
      {"internals reset reason 6", cat({{0x14, 0x07}, zeros(17), {0x01, 0x06}, zeros(6)})},
      {"internals chip model 1", cat({{0x14, 0x07}, zeros(13), {0x01, 0x01}, zeros(10)})},
      {"internals cut short", cat({{0x14, 0x07}, zeros(23)})},
      {"self-play bool 2", {0x15, 0x07, 0x00, 0x02, 0x05}},
      {"mic muted tag 2", {0x16, 0x07, 0x02, 0x00}},
      {"identity source 2", {0x17, 0x07, 0x01, 0x02, 0x00, 0x02}},
      {"build info source cut short", {0x18, 0x07, 0x01, 0xDE, 0xAD, 0xBE}},
      {"HelloAck device id cut short", cat({{0x01, 0x00}, zeros(10)})},
  };
  // Truncation, a value out of range and an overlong number all give the same error, so a caller
  // cannot tell from it what was wrong.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_payload(c.bytes), std::unexpected(ProtocolError::Serialization)) << c.what;
  }
}

TEST(MessageWire, DecodingAcceptsLongerNumbersAndIgnoresTrailingBytes) {
  // 80 00 is zero spread over two bytes. The encoder writes 00, but the decoder takes the longer
  // form as well.
  EXPECT_EQ(decode_payload(Bytes{0x06, 0x80, 0x00}), Message(Ping{0}));
  // Reading ends with the message's last field, so the three bytes after E8 07 are never looked
  // at.
  EXPECT_EQ(decode_payload(Bytes{0x06, 0xE8, 0x07, 0xFF, 0x00, 0x13}), Message(Ping{1000}));
  // Indices are u32 like every enumeration index, so a longer form still
  // names the variant and the value.
  EXPECT_EQ(decode_payload(Bytes{0x86, 0x00, 0xE8, 0x07}), Message(Ping{1000}));
  // 81 80 00 is 1 in three bytes, and the bound on the reason applies to the decoded value, not to
  // the length of its form.
  EXPECT_EQ(decode_payload(Bytes{0x03, 0x81, 0x80, 0x00}), Message(Goodbye{1}));
  // Unknown capability bits arrive untouched; the handshake drops them.
  auto confirm = decode_payload(Bytes{0x02, 0x03, 0x80, 0x80, 0x20});
  // Guards the dereference below. The bytes 80 80 20 put 0x20 above fourteen zero bits, which is
  // 0x80000.
  ASSERT_TRUE(confirm.has_value());
  EXPECT_EQ(std::get<HelloConfirm>(*confirm).capabilities.bits(), 0x80000u);
}

TEST(MessageWire, EncodingRefusesValuesWithNoEncodingAndTooSmallBuffers) {
  std::array<std::uint8_t, 512> out{};
  // 5 fits the field's type but is the first value past GOODBYE_REASON_COUNT, so write refuses it
  // and no payload comes back.
  EXPECT_EQ(encode_payload(Goodbye{5}, out), std::unexpected(ProtocolError::Serialization));
  // The cast makes a state with no encoding: Sleeping is sent as 3, and 4 is refused in this
  // direction just as it is in decoding.
  EXPECT_EQ(encode_payload(StateRequest{static_cast<state::SendableState>(4), std::nullopt}, out),
            std::unexpected(ProtocolError::Serialization));
  EXPECT_EQ(encode_payload(Goodbye{0}, out), 2u) << "reason 0 is always encodable";

  // The largest session_id takes five bytes, the most a u32 needs. With 1 for the index, 231 for
  // the seven texts and 2 for pinned and mood, that makes 239.
  const ControlLabels largest{0xFFFFFFFF, desk::ControlLabels{}};
  EXPECT_EQ(encode_payload(largest, out), 239u);
  // One byte too few has to fail as a whole and not return a shortened payload.
  EXPECT_EQ(encode_payload(largest, std::span<std::uint8_t>(out).first(238)),
            std::unexpected(ProtocolError::Serialization));
}

TEST(FirmwareVersion, DebugFormNamesItsFields) {
  EXPECT_EQ(debug_string(FirmwareVersion{1, 20, 300}), "FirmwareVersion { major: 1, minor: 20, patch: 300 }");
  // The two differ in patch alone, so a comparison that skipped the last field would be caught.
  EXPECT_NE(FirmwareVersion({1, 2, 3}), FirmwareVersion({1, 2, 4}));
}

}  // namespace
