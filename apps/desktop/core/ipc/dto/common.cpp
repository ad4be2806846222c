#include "ipc/dto/common.hpp"

#include <fmt/format.h>

namespace ipc::dto {

ProtocolVersionDto protocol_version_dto(const morvel_model::version::ProtocolVersion& version) {
  return ProtocolVersionDto{version.major, version.minor};
}

nlohmann::ordered_json to_json(const ProtocolVersionDto& record) {
  nlohmann::ordered_json json;
  json["major"] = record.major;
  json["minor"] = record.minor;
  return json;
}

std::string firmware_version_text(const morvel_protocol::message::FirmwareVersion& version) {
  return fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
}

}  // namespace ipc::dto
