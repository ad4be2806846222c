// Wire encodings of the desk, presentation, input and internals records.
#include "morvel-model/capabilities.hpp"
#include "morvel-model/desk.hpp"
#include "morvel-model/input.hpp"
#include "morvel-model/internals.hpp"
#include "morvel-model/presentation.hpp"
#include "morvel-model/wire.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace morvel_model;
using Bytes = std::vector<std::uint8_t>;

// Encodes into a 512-byte buffer, larger than the biggest record here (233 bytes of labels), and
// keeps only the bytes used. A failed encoding is reported and yields an empty vector, so the
// caller's comparison can still run.
template <class T>
Bytes encoded(const T& value) {
  std::array<std::uint8_t, 512> out{};
  auto size = wire::encode(value, std::span<std::uint8_t>(out));
  EXPECT_TRUE(size.has_value());
  return Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size.value_or(0)));
}

// Encodes to `bytes` and decodes back to the same value.
template <class T>
void expect_wire(const T& value, const Bytes& bytes, const char* what) {
  EXPECT_EQ(encoded(value), bytes) << what;
  auto back = wire::decode<T>(bytes);
  // ASSERT leaves the helper here, because the next line dereferences the result.
  ASSERT_TRUE(back.has_value()) << what;
  EXPECT_TRUE(*back == value) << what;
}

// Builds the 33 wire bytes of a text by hand: the characters, zeros up to 32, then the length. The
// input must already be Latin-1 and at most 32 bytes long, or the resize would cut it while the
// length still counted the rest.
Bytes text_bytes(std::string_view latin1) {
  Bytes out(latin1.begin(), latin1.end());
  out.resize(32, 0);
  out.push_back(static_cast<std::uint8_t>(latin1.size()));
  return out;
}

TEST(DeskStatusWire, KnownAndUnknownValues) {
  desk::DeskStatus full;
  full.mode = desk::DeskMode::Clock;
  full.clock = desk::ClockTime{9, 5, 0};
  full.volume = 40;
  // False is a known value and takes two bytes, 01 00, unlike an absent one, which takes a single
  // 00.
  full.muted = false;
  full.media = desk::MediaStatus::Playing;
  full.cpu = 12;
  full.ram = 55;
  full.high_load = false;
  // After the mode byte, each optional is a presence byte and then its value: 01 09 05 00 is the
  // clock at 9:05:00, and 01 28 the volume 40. The last byte is high_load, which has no presence
  // byte.
  expect_wire(full, {0x01, 0x01, 0x09, 0x05, 0x00, 0x01, 0x28, 0x01, 0x00, 0x01, 0x00, 0x01, 0x0C, 0x01, 0x37, 0x00},
              "everything known");

  desk::DeskStatus mode_only;
  mode_only.mode = desk::DeskMode::Clock;
  // The mode, six absent optionals and the load flag make eight bytes, the shortest form of this
  // record.
  expect_wire(mode_only, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "only the mode");

  desk::DeskStatus loaded;
  loaded.mode = desk::DeskMode::System;
  loaded.muted = true;
  loaded.media = desk::MediaStatus::Stopped;
  loaded.high_load = true;
  expect_wire(loaded, {0x04, 0x00, 0x00, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00, 0x01}, "system view under load");

  // Mode 5 is one past System.
  EXPECT_FALSE(wire::decode<desk::DeskStatus>(Bytes{0x05, 0, 0, 0, 0, 0, 0, 0}).has_value());
  // The media value is present but holds 3, one past Stopped.
  EXPECT_FALSE(wire::decode<desk::DeskStatus>(Bytes{0x00, 0, 0, 0, 0x01, 0x03, 0, 0, 0}).has_value());
  // A boolean accepts only 0 or 1, so a final 2 is refused.
  EXPECT_FALSE(wire::decode<desk::DeskStatus>(Bytes{0x00, 0, 0, 0, 0, 0, 0, 0x02}).has_value());
  // One byte short: the load flag is missing.
  EXPECT_FALSE(wire::decode<desk::DeskStatus>(Bytes{0x00, 0, 0, 0, 0, 0, 0}).has_value());
}

TEST(DeskRecordsWire, MicMediaLabelsAndFeedback) {
  expect_wire(desk::MicState{true, std::nullopt}, {0x01, 0x01, 0x00}, "muted, use unknown");
  expect_wire(desk::MicState{false, true}, {0x01, 0x00, 0x01, 0x01}, "unmuted, in use");
  expect_wire(desk::MicState{}, {0x00, 0x00}, "nothing known");

  Bytes media = text_bytes("Title");
  const Bytes artist = text_bytes("Art\xE9");
  media.insert(media.end(), artist.begin(), artist.end());
  expect_wire(desk::MediaInfo{desk::MediaText::from_text("Title"), desk::MediaText::from_text("Art\xC3\xA9")}, media,
              "media information");
  // Two texts of 33 bytes each; a text takes its full width however short it is.
  EXPECT_EQ(media.size(), 66u);

  desk::ControlLabels labels;
  labels.knob_turn = desk::MediaText::from_text("Volume");
  labels.button3 = desk::MediaText::from_text("Mic");
  labels.pinned = true;
  labels.mood = desk::ContextMood::Meeting;
  Bytes expected = text_bytes("Volume");
  // The empty strings stand for the labels left unset, in wire order: knob press, knob hold,
  // button 1 and button 2 before "Mic", and the profile after it.
  for (auto part : {"", "", "", "", "Mic", ""}) {
    const Bytes b = text_bytes(part);
    expected.insert(expected.end(), b.begin(), b.end());
  }
  expected.push_back(0x01);
  expected.push_back(0x01);
  expect_wire(labels, expected, "labels");
  // Seven texts of 33 bytes make 231, plus the pinned flag and the mood.
  EXPECT_EQ(expected.size(), 233u);
  // The mood is the last byte, so changing it alone shows that an otherwise valid record is
  // refused.
  expected.back() = 0x02;
  EXPECT_FALSE(wire::decode<desk::ControlLabels>(expected).has_value()) << "mood 2";

  expect_wire(desk::ActionFeedback{desk::ActionKind::NextTrack, desk::FeedbackKind::Quiet}, {0x06, 0x05}, "feedback");
  // Each of the two bytes is put one past its enumeration in turn: action 7, then feedback 6.
  EXPECT_FALSE(wire::decode<desk::ActionFeedback>(Bytes{0x07, 0x00}).has_value());
  EXPECT_FALSE(wire::decode<desk::ActionFeedback>(Bytes{0x00, 0x06}).has_value());
}

TEST(DeskRecordsWire, MediaTextKeepsEveryByteAndAnyLength) {
  Bytes raw(32, 0x41);
  // A length above the 32-byte capacity is accepted and kept by decoding; only as_latin1 clamps
  // it.
  raw.push_back(40);
  auto text = wire::decode<desk::MediaText>(raw);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->length, 40);
  EXPECT_EQ(text->as_latin1().size(), 32u);
  // Encoding returns the stored 40, not the clamped 32, so the bytes survive a round trip
  // unchanged.
  EXPECT_EQ(encoded(*text), raw);
  // Without its length byte the text is incomplete.
  raw.pop_back();
  EXPECT_FALSE(wire::decode<desk::MediaText>(raw).has_value());
}

TEST(ValueDisplayWire, VolumeDisplayIsVariantZeroWithThreeBytes) {
  using presentation::ValueDisplay;
  using presentation::ValueSource;
  // The leading 00 is the variant index, then come 40 percent, source 1 and the limit flag.
  expect_wire(ValueDisplay{40, ValueSource::ReadBack, true}, {0x00, 0x28, 0x01, 0x01}, "read back at limit");
  expect_wire(ValueDisplay{100, ValueSource::Unconfirmed, false}, {0x00, 0x64, 0x02, 0x00}, "unconfirmed");
  EXPECT_FALSE(wire::decode<ValueDisplay>(Bytes{0x01, 0x28, 0x01, 0x01}).has_value()) << "variant 1";
  EXPECT_FALSE(wire::decode<ValueDisplay>(Bytes{0x00, 0x28, 0x03, 0x01}).has_value()) << "source 3";
  EXPECT_FALSE(wire::decode<presentation::PrimaryState>(Bytes{0x04}).has_value());
  // The device's own states decode too, even though the companion does not use them.
  EXPECT_EQ(wire::decode<presentation::PrimaryState>(Bytes{0x03}), presentation::PrimaryState::DeviceDefined3);
}

TEST(InputWire, SourcesAndPhasesCarryTheirExtraByteOnlyWhereDefined) {
  using input::Direction;
  using input::InputPhase;
  using input::InputSource;
  expect_wire(InputSource::rotary_turn(), {0x00}, "rotary turn");
  expect_wire(InputSource::knob_button(), {0x01}, "knob button");
  expect_wire(InputSource::button_at(2), {0x02, 0x02}, "button 2");
  // The codec does not limit the button index; a range check belongs to whoever handles the event.
  expect_wire(InputSource::button_at(7), {0x02, 0x07}, "button 7 is the ingress's to refuse");
  expect_wire(InputSource::held_rotary_turn(), {0x03}, "held turn");
  expect_wire(InputPhase::start(), {0x00}, "start");
  expect_wire(InputPhase::step(Direction::Clockwise), {0x01, 0x00}, "step up");
  expect_wire(InputPhase::step(Direction::CounterClockwise), {0x01, 0x01}, "step down");
  expect_wire(InputPhase::end(), {0x02}, "end");
  expect_wire(InputPhase::double_press(), {0x05}, "double press");

  EXPECT_FALSE(wire::decode<InputSource>(Bytes{0x04}).has_value());
  // Kind 2 promises an index byte, so the input ends too early.
  EXPECT_FALSE(wire::decode<InputSource>(Bytes{0x02}).has_value()) << "button without its index";
  EXPECT_FALSE(wire::decode<InputPhase>(Bytes{0x06}).has_value());
  EXPECT_FALSE(wire::decode<InputPhase>(Bytes{0x01, 0x02}).has_value()) << "direction 2";

  EXPECT_EQ(InputSource::button_at(1), InputSource::button_at(1));
  EXPECT_NE(InputSource::button_at(1), InputSource::button_at(2));
  // The 9 is ignored because only a button's index takes part in equality.
  EXPECT_EQ(InputSource::rotary_turn(), (InputSource{InputSource::Kind::RotaryTurn, 9}));
  EXPECT_NE(InputPhase::step(Direction::Clockwise), InputPhase::step(Direction::CounterClockwise));
}

TEST(CapabilitiesWire, FlagWordAsU32KeepingUnknownBits) {
  using capabilities::Capabilities;
  // The flags travel as a variable-length integer, seven bits a byte with the low ones first:
  // eighteen set bits split into 7, 7 and 4, giving FF FF 0F.
  expect_wire(Capabilities(0x3FFFF), {0xFF, 0xFF, 0x0F}, "all eighteen");
  // Bit 15 is bit 1 of the third group, hence 02 after two empty groups that carry only the
  // continuation bit.
  expect_wire(Capabilities(0x8000), {0x80, 0x80, 0x02}, "product identity");
  expect_wire(Capabilities(), {0x00}, "none");
  // 20 in the third group is bit 5 + 14 = 19, outside the known flags. Decoding keeps it, and
  // intersecting with all() removes it.
  auto unknown = wire::decode<Capabilities>(Bytes{0x80, 0x80, 0x20});
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->bits(), 0x80000u);
  EXPECT_TRUE(Capabilities::all().intersection(*unknown).empty());
}

TEST(DeviceInternalsWire, EveryFieldOptionalInOrder) {
  internals::DeviceInternals uptime_only;
  uptime_only.uptime_ms = 1000;
  // Sixteen fields come before the uptime, each absent and so one zero byte.
  Bytes expected(16, 0x00);
  // 1000 is 7 * 128 + 104, so the low group is 68 hex with the continuation bit, E8, followed by
  // 07.
  expected.insert(expected.end(), {0x01, 0xE8, 0x07});
  expected.insert(expected.end(), 7, 0x00);
  expect_wire(uptime_only, expected, "only the uptime");
  EXPECT_EQ(expected.size(), 26u);

  internals::DeviceInternals chip;
  chip.chip_model = internals::ChipModel::Esp32c3;
  chip.chip_revision = internals::ChipRevision{1, 3};
  chip.temperature_deci_celsius = -125;
  chip.reset_reason = internals::ResetReason::Watchdog;
  Bytes chip_bytes(13, 0x00);
  // In order: chip model 0, revision 1.3, temperature, absent uptime, reset reason 2. Signed
  // values are zigzag coded, so -125 becomes 249, which is F9 01.
  chip_bytes.insert(chip_bytes.end(), {0x01, 0x00, 0x01, 0x01, 0x03, 0x01, 0xF9, 0x01, 0x00, 0x01, 0x02});
  chip_bytes.insert(chip_bytes.end(), 6, 0x00);
  expect_wire(chip, chip_bytes, "chip readings");

  expect_wire(internals::DeviceInternals{}, Bytes(24, 0x00), "nothing measured");

  // Fills every field with the value that encodes longest, to fix the record's largest size.
  internals::DeviceInternals widest;
  for (auto* field : {&widest.app_image_bytes, &widest.app_partition_bytes, &widest.asset_blob_bytes,
                      &widest.asset_blob_cap_bytes, &widest.flash_total_bytes, &widest.ram_total_bytes,
                      &widest.ram_static_bytes, &widest.ram_free_bytes, &widest.stack_free_min_bytes,
                      &widest.uptime_ms, &widest.dropped_edges, &widest.invalid_transitions, &widest.frames_in,
                      &widest.frames_out, &widest.frames_rejected}) {
    *field = 0xFFFFFFFF;
  }
  widest.busy_percent = 255;
  widest.fps = 255;
  widest.compose_ms = 0xFFFF;
  widest.flush_ms = 0xFFFF;
  widest.edge_queue_high_water = 0xFFFF;
  widest.chip_model = internals::ChipModel::Esp32c3;
  widest.chip_revision = internals::ChipRevision{255, 255};
  // The lowest 16-bit value maps to 65535 in zigzag form and so needs three bytes.
  widest.temperature_deci_celsius = -32768;
  widest.reset_reason = internals::ResetReason::Other;
  const Bytes widest_bytes = encoded(widest);
  // With presence bytes: fifteen 32-bit fields at 6 make 90, three 16-bit ones at 4 make 12, the
  // temperature 4, the two plain bytes 4, the revision 3 and the two enumerations 4.
  EXPECT_EQ(widest_bytes.size(), 117u);
  EXPECT_EQ(wire::decode<internals::DeviceInternals>(widest_bytes), widest);

  const std::size_t reset_reason_at = 23;  // after 13 absent fields and 10 bytes of chip readings
  // Guards the offset, so a change in the layout fails here instead of altering some other byte
  // below.
  ASSERT_EQ(chip_bytes[reset_reason_at], 0x02);
  chip_bytes[reset_reason_at] = 0x06;
  EXPECT_FALSE(wire::decode<internals::DeviceInternals>(chip_bytes).has_value());
  // Puts back a valid reason, 5 being the last one, so that the next refusal can only come from
  // the chip model.
  chip_bytes[reset_reason_at] = 0x05;
  EXPECT_EQ(wire::decode<internals::DeviceInternals>(chip_bytes)->reset_reason, internals::ResetReason::Other);
  // Offset 13 holds the model's presence byte, so 14 is its value, and only 0 is defined.
  chip_bytes[14] = 0x01;  // chip model 1
  EXPECT_FALSE(wire::decode<internals::DeviceInternals>(chip_bytes).has_value());
}

}  // namespace
