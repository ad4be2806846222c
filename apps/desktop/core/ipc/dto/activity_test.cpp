/*
 * Checks the JSON text of activity entries, from the log's own types through the record functions
 * to the dumped string. A helper builds entries with a fixed id and time, taking the outcome,
 * category and severity from the log's table for the kind, so the expected strings can be written
 * out in full. One table covers the kinds of detail on their own, and the other tests look at
 * whole entries and lists. Since complete texts are compared, an extra key or a changed order
 * fails as surely as a wrong value.
 */
#include "ipc/dto/activity.hpp"

#include <gtest/gtest.h>

namespace {

using activity::ActivityDetail;
using activity::ActivityKind;
using morvel_model::mascot::MascotAction;
using morvel_model::mascot::MascotPersonality;
using morvel_protocol::error::ErrorCategory;

// Every entry gets id 42 and the same time; a test that needs to tell two entries apart has to
// change one of them.
activity::ActivityEvent entry(ActivityKind kind, std::optional<ActivityDetail> detail) {
  activity::ActivityEvent event;
  event.id = 42;
  event.at = "2026-01-05T09:03:07Z";
  event.kind = kind;
  const auto& info = activity::kind_info(kind);
  // Has to read the detail before the move further down, which leaves the optional holding a
  // moved-from value.
  event.summary = activity::summary_for(kind, detail);
  event.outcome = info.outcome;
  event.category = info.category;
  event.severity = info.severity;
  event.detail = std::move(detail);
  return event;
}

std::string json_of(const activity::ActivityEvent& event) {
  return ipc::dto::to_json(ipc::dto::activity_event(event)).dump();
}

// The metadata key must be present and null here; leaving it out would be a different text.
TEST(ActivityEventDto, AnEntryWithoutDetailHasNullMetadataAndTheKeysInOrder) {
  EXPECT_EQ(json_of(entry(ActivityKind::ConfigSaveFailed, std::nullopt)),
            R"({"id":42,"at":"2026-01-05T09:03:07Z","type":"configSaveFailed",)"
            R"("summary":"Settings could not be saved; nothing changed.","severity":"error",)"
            R"("source":"config","outcome":"failed","metadata":null})");
}

TEST(ActivityEventDto, AConnectionEntryCarriesExactlyItsThreeKeys) {
  // The values are given in the order state, retry count, elapsed milliseconds, so 3 and 1200 must
  // come out as retryCount and elapsedMs.
  auto event = entry(ActivityKind::ConnectionStateChanged,
                     ActivityDetail::Connection{morvel_model::connection::ConnectionState::Connecting, 3, 1200});
  EXPECT_EQ(json_of(event),
            R"({"id":42,"at":"2026-01-05T09:03:07Z","type":"connectionStateChanged",)"
            R"("summary":"Connection changed to connecting.","severity":"info","source":"connection",)"
            R"("outcome":"observed","metadata":{"connection":"connecting","retryCount":3,"elapsedMs":1200}})");
}

// The details are converted without an entry around them, so the table says nothing about
// summaries or severities. Both counters stand at 0 in each row, because no row is a connection
// detail.
TEST(ActivityMetadataDto, EachDetailFillsOnlyItsKeysInTheRecordsOrder) {
  struct Case {
    const char* name;
    ActivityDetail detail;
    const char* metadata;
  };
  // Several rows sit on an edge. The seed 4294967295 is the largest 32-bit unsigned value and the
  // sequence 65535 the largest 16-bit one, so a signed or narrower type on the way would show.
  // 0x3FFFF is written in decimal as 262143. Desk action 10 is the last code with a word; 11 has
  // none, so its `action` key disappears. `selfPlay` set to false is still written, while the
  // mascot parts that are not set leave no key.
  const Case cases[] = {
      {"negotiated",
       ActivityDetail::Negotiated{{1, 2, 3}, {0, 3}, "0a1b2c3d", 0x3FFFF},
       R"({"retryCount":0,"elapsedMs":0,"firmwareVersion":"1.2.3","protocolVersion":{"major":0,"minor":3},)"
       R"("deviceIdHashShort":"0a1b2c3d","capabilities":262143})"},
      {"diagnostic", ActivityDetail::Diagnostic{6, ErrorCategory::Framing},
       R"({"retryCount":0,"elapsedMs":0,"diagnosticCategory":"framing","diagnosticCode":6})"},
      {"every mascot part",
       ActivityDetail::Mascot{.state = morvel_model::state::SendableState::Sleeping,
                              .personality = MascotPersonality::Playful,
                              .self_play = false,
                              .action = MascotAction::Comfort,
                              .seed = 4294967295u,
                              .applied_at_ms = 1234,
                              .autonomous = true},
       R"({"retryCount":0,"elapsedMs":0,"state":"sleeping","personality":"playful","selfPlay":false,)"
       R"("action":"comfort","seed":4294967295,"appliedAtMs":1234,"autonomous":true})"},
      {"mascot self-play only", ActivityDetail::Mascot{.self_play = true},
       R"({"retryCount":0,"elapsedMs":0,"selfPlay":true})"},
      {"malformed frame with its header",
       ActivityDetail::MalformedFrame{activity::MalformedCategory::Checksum, 17, 65535},
       R"({"retryCount":0,"elapsedMs":0,"protocolCategory":"checksum","payloadLen":17,"sequence":65535})"},
      {"malformed frame without a header", ActivityDetail::MalformedFrame{activity::MalformedCategory::Payload},
       R"({"retryCount":0,"elapsedMs":0,"protocolCategory":"payload"})"},
      {"sequence gap", ActivityDetail::SequenceGap{1}, R"({"retryCount":0,"elapsedMs":0,"skipped":1})"},
      {"state observed", ActivityDetail::StateObserved{morvel_model::state::CompanionState::Offline},
       R"({"retryCount":0,"elapsedMs":0,"reported":"offline"})"},
      {"device error", ActivityDetail::DeviceError{ErrorCategory::BadPayload},
       R"({"retryCount":0,"elapsedMs":0,"diagnosticCategory":"badPayload"})"},
      {"desk action", ActivityDetail::DeskAction{1}, R"({"retryCount":0,"elapsedMs":0,"action":"playPause"})"},
      {"last desk action", ActivityDetail::DeskAction{10}, R"({"retryCount":0,"elapsedMs":0,"action":"macro"})"},
      {"desk action past the last code", ActivityDetail::DeskAction{11}, R"({"retryCount":0,"elapsedMs":0})"},
      // The file is named in the summary.
      {"settings kept", ActivityDetail::SettingsKept{"/data/config.json.tmp"}, R"({"retryCount":0,"elapsedMs":0})"},
      {"settings restored", ActivityDetail::SettingsRestored{"/data/config.json.tmp"},
       R"({"retryCount":0,"elapsedMs":0})"},
      {"settings set aside", ActivityDetail::SettingsSetAside{{"/data/config.reset-1700000000.json"}},
       R"({"retryCount":0,"elapsedMs":0})"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the name says which row it was.
    EXPECT_EQ(ipc::dto::to_json(ipc::dto::activity_metadata(c.detail)).dump(), c.metadata) << c.name;
  }
}

TEST(ActivityEventDto, AListOfEntriesKeepsTheirOrder) {
  std::vector<activity::ActivityEvent> events{entry(ActivityKind::ConfigSaved, std::nullopt),
                                              entry(ActivityKind::ProtocolSequenceGap, ActivityDetail::SequenceGap{3})};
  // The helper numbers both entries 42, so the second gets its own id to make the order visible in
  // the text.
  events[1].id = 43;
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::activity_events(events)).dump(),
            R"([{"id":42,"at":"2026-01-05T09:03:07Z","type":"configSaved","summary":"Settings saved.",)"
            R"("severity":"info","source":"config","outcome":"applied","metadata":null},)"
            R"({"id":43,"at":"2026-01-05T09:03:07Z","type":"protocolSequenceGap",)"
            R"("summary":"Protocol sequence gap observed.","severity":"warning","source":"protocol",)"
            R"("outcome":"rejected","metadata":{"retryCount":0,"elapsedMs":0,"skipped":3}}])");
  // An empty list must come out as an empty array, never as null.
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::activity_events({})).dump(), "[]");
}

}  // namespace
