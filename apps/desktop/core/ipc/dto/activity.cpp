/*
 * Converts activity log entries into web records and writes those as JSON. activity_event copies
 * the entry's own fields and hands its detail, if there is one, to activity_metadata, which
 * spreads the different kinds of detail over one flat record of optional fields. The to_json
 * functions then write the fields in a fixed order, leaving out the keys of empty metadata values.
 * The two counters in the metadata are the exception and are written for every kind of detail.
 */
#include "ipc/dto/activity.hpp"

#include <array>
#include <string_view>
#include <type_traits>
#include <variant>

#include "desk/actions.hpp"

namespace ipc::dto {
namespace {

using activity::ActivityDetail;

// Indexed by the category's numeric value, so the words must stand in the order of the
// enumerators.
constexpr std::array<std::string_view, 4> MALFORMED_CATEGORY_WORDS{"framing", "checksum", "version", "payload"};

std::string_view malformed_category_word(activity::MalformedCategory category) {
  // at() checks the index, so a value past the fourth word throws std::out_of_range instead of
  // reading beyond the table.
  return MALFORMED_CATEGORY_WORDS.at(static_cast<std::size_t>(category));
}

// Adds the key just when there is a value, passing it through `word` first. An enum needs this
// step, because its plain value would be written as a number.
template <class T, class Word>
void put(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value, Word&& word) {
  if (value) json[key] = word(*value);
}

// For values that JSON can hold as they are, such as numbers, flags and strings. A false or a zero
// is still a value and is written.
template <class T>
void put(nlohmann::ordered_json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

}  // namespace

// Picks the branch at compile time from the type held by the detail. Fields the branch doesn't set
// keep their defaults, which is how a sequence gap ends up with both counters at 0 and `skipped`
// as its one optional key. The static_assert in the last branch stops the build when a new kind of
// detail is added without being handled here.
ActivityMetadataDto activity_metadata(const ActivityDetail& detail) {
  ActivityMetadataDto metadata;
  std::visit(
      [&](const auto& shape) {
        using Shape = std::decay_t<decltype(shape)>;
        if constexpr (std::is_same_v<Shape, ActivityDetail::Connection>) {
          metadata.connection = shape.state;
          metadata.retry_count = shape.retry_count;
          metadata.elapsed_ms = shape.elapsed_ms;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::Diagnostic>) {
          metadata.diagnostic_code = shape.code;
          // DeviceError fills this same field but no code, so a reader can't count on the code
          // being there whenever the category is.
          metadata.diagnostic_category = shape.category;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::Negotiated>) {
          // The firmware version becomes a single text such as \"1.2.3\", while the protocol
          // version stays a record with separate major and minor numbers.
          metadata.firmware_version = firmware_version_text(shape.firmware_version);
          metadata.protocol_version = protocol_version_dto(shape.protocol_version);
          metadata.device_id_hash_short = shape.device_id_hash_short;
          metadata.capabilities = shape.capabilities;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::Mascot>) {
          metadata.state = shape.state;
          metadata.personality = shape.personality;
          metadata.self_play = shape.self_play;
          // Stored as text, not as the enum, because desk actions share this field and have words
          // of their own.
          if (shape.action) metadata.action = std::string(morvel_model::mascot::word(*shape.action));
          metadata.seed = shape.seed;
          metadata.applied_at_ms = shape.applied_at_ms;
          metadata.autonomous = shape.autonomous;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::MalformedFrame>) {
          metadata.protocol_category = shape.category;
          metadata.payload_len = shape.payload_len;
          metadata.sequence = shape.sequence;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::SequenceGap>) {
          metadata.skipped = shape.skipped;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::StateObserved>) {
          // Goes to `reported` and not to `state`: an observed state may be one, such as offline,
          // that has a different type from the states a mascot detail carries.
          metadata.reported = shape.state;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::DeviceError>) {
          metadata.diagnostic_category = shape.category;
        } else if constexpr (std::is_same_v<Shape, ActivityDetail::DeskAction>) {
          // A code past the last action names none; the key is then left out.
          if (auto word = desk::actions::action_word(shape.action)) metadata.action = std::string(*word);
        } else {
          // The file is named in the entry's summary.
          static_assert(std::is_same_v<Shape, ActivityDetail::SettingsKept> ||
                        std::is_same_v<Shape, ActivityDetail::SettingsRestored> ||
                        std::is_same_v<Shape, ActivityDetail::SettingsSetAside>);
        }
      },
      detail.value);
  return metadata;
}

ActivityEventDto activity_event(const activity::ActivityEvent& event) {
  // Two fields change their names on the way: the entry's kind becomes `type` and its category
  // becomes `source`.
  ActivityEventDto record;
  record.id = event.id;
  record.at = event.at;
  record.type = event.kind;
  record.summary = event.summary;
  record.severity = event.severity;
  record.source = event.category;
  record.outcome = event.outcome;
  // An entry without detail keeps its metadata empty, which differs from a detail with nothing to
  // show: the first is written as null, the second as an object with two zeros.
  if (event.detail) record.metadata = activity_metadata(*event.detail);
  return record;
}

std::vector<ActivityEventDto> activity_events(std::span<const activity::ActivityEvent> events) {
  std::vector<ActivityEventDto> records;
  records.reserve(events.size());
  for (const auto& event : events) records.push_back(activity_event(event));
  return records;
}

// The order of these calls is the order of the keys in the text, so a moved line changes the
// output even though the values stay the same.
nlohmann::ordered_json to_json(const ActivityMetadataDto& record) {
  using morvel_model::connection::ConnectionState;
  using morvel_model::mascot::MascotPersonality;
  using morvel_model::state::CompanionState;
  using morvel_protocol::error::ErrorCategory;

  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  put(json, "connection", record.connection, [](ConnectionState s) { return morvel_model::connection::word(s); });
  // The counters are plain integers without an empty state, so they appear as 0 even for details
  // that have nothing to do with a connection.
  json["retryCount"] = record.retry_count;
  json["elapsedMs"] = record.elapsed_ms;
  put(json, "diagnosticCategory", record.diagnostic_category,
      [](ErrorCategory c) { return morvel_protocol::error::word(c); });
  put(json, "diagnosticCode", record.diagnostic_code);
  put(json, "firmwareVersion", record.firmware_version);
  put(json, "protocolVersion", record.protocol_version, [](const ProtocolVersionDto& v) { return to_json(v); });
  put(json, "deviceIdHashShort", record.device_id_hash_short);
  put(json, "capabilities", record.capabilities);
  put(json, "state", record.state, desired_state_word);
  put(json, "personality", record.personality,
      [](MascotPersonality p) { return morvel_model::mascot::word(p); });
  put(json, "selfPlay", record.self_play);
  put(json, "action", record.action);
  put(json, "seed", record.seed);
  put(json, "appliedAtMs", record.applied_at_ms);
  put(json, "autonomous", record.autonomous);
  put(json, "protocolCategory", record.protocol_category, malformed_category_word);
  put(json, "payloadLen", record.payload_len);
  put(json, "sequence", record.sequence);
  put(json, "skipped", record.skipped);
  put(json, "reported", record.reported, [](CompanionState s) { return morvel_model::state::word(s); });
  return json;
}

nlohmann::ordered_json to_json(const ActivityEventDto& record) {
  nlohmann::ordered_json json;
  json["id"] = record.id;
  json["at"] = record.at;
  json["type"] = activity::word(record.type);
  json["summary"] = record.summary;
  json["severity"] = activity::word(record.severity);
  json["source"] = activity::word(record.source);
  json["outcome"] = activity::word(record.outcome);
  // Unlike the keys inside the metadata, this one is never left out; a missing detail shows as
  // null.
  json["metadata"] = record.metadata ? to_json(*record.metadata) : nlohmann::ordered_json(nullptr);
  return json;
}

nlohmann::ordered_json to_json(const std::vector<ActivityEventDto>& records) {
  // Starts as an array so that a list without entries is written as [] and not as null.
  auto json = nlohmann::ordered_json::array();
  for (const auto& record : records) json.push_back(to_json(record));
  return json;
}

}  // namespace ipc::dto
