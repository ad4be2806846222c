#pragma once

// Small parts shared by several records sent to the web interface.

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "morvel-model/version.hpp"
#include "morvel-protocol/message.hpp"

namespace ipc::dto {

struct ProtocolVersionDto {
  std::uint16_t major = 0;
  std::uint16_t minor = 0;

  bool operator==(const ProtocolVersionDto&) const = default;
};

ProtocolVersionDto protocol_version_dto(const morvel_model::version::ProtocolVersion& version);
nlohmann::ordered_json to_json(const ProtocolVersionDto& record);

// "1.2.3": major, minor and patch in decimal joined by full stops.
std::string firmware_version_text(const morvel_protocol::message::FirmwareVersion& version);

}  // namespace ipc::dto
