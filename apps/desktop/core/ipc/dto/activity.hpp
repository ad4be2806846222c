#pragma once

// The web record of an activity entry: the element of `get_activity_log`'s
// list and the payload of "activity-log://event".

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "activity/log.hpp"
#include "ipc/dto/common.hpp"

namespace ipc::dto {

// The detail of an entry; a value left empty is written without its key.
struct ActivityMetadataDto {
  std::optional<morvel_model::connection::ConnectionState> connection;
  std::uint32_t retry_count = 0;
  std::uint32_t elapsed_ms = 0;
  std::optional<morvel_protocol::error::ErrorCategory> diagnostic_category;
  std::optional<std::uint16_t> diagnostic_code;
  std::optional<std::string> firmware_version;
  std::optional<ProtocolVersionDto> protocol_version;
  std::optional<std::string> device_id_hash_short;
  std::optional<std::uint32_t> capabilities;
  std::optional<morvel_model::state::SendableState> state;
  std::optional<morvel_model::mascot::MascotPersonality> personality;
  std::optional<bool> self_play;
  // A mascot action word, or a desk action word.
  std::optional<std::string> action;
  std::optional<std::uint32_t> seed;
  std::optional<std::uint32_t> applied_at_ms;
  std::optional<bool> autonomous;
  std::optional<activity::MalformedCategory> protocol_category;
  std::optional<std::uint16_t> payload_len;
  std::optional<std::uint16_t> sequence;
  std::optional<std::uint16_t> skipped;
  std::optional<morvel_model::state::CompanionState> reported;

  bool operator==(const ActivityMetadataDto&) const = default;
};

struct ActivityEventDto {
  std::uint64_t id = 0;
  std::string at;
  activity::ActivityKind type = activity::ActivityKind::ConnectionAttempted;
  std::string summary;
  activity::ActivitySeverity severity = activity::ActivitySeverity::Info;
  activity::ActivityCategory source = activity::ActivityCategory::Connection;
  activity::ActivityOutcome outcome = activity::ActivityOutcome::Observed;
  std::optional<ActivityMetadataDto> metadata;

  bool operator==(const ActivityEventDto&) const = default;
};

ActivityMetadataDto activity_metadata(const activity::ActivityDetail& detail);
ActivityEventDto activity_event(const activity::ActivityEvent& event);
// One record per entry, in the entries' order.
std::vector<ActivityEventDto> activity_events(std::span<const activity::ActivityEvent> events);

nlohmann::ordered_json to_json(const ActivityMetadataDto& record);
nlohmann::ordered_json to_json(const ActivityEventDto& record);
nlohmann::ordered_json to_json(const std::vector<ActivityEventDto>& records);

}  // namespace ipc::dto
