/*
 * Turns shared model values into the plain forms that other records embed: version numbers, UTF-8
 * text and state or capability words.
 */
#include "ipc/dto/common.hpp"

#include <fmt/format.h>

#include "morvel-model/capabilities.hpp"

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

std::string text(std::span<const std::uint8_t> latin1) {
  std::string out;
  // Room for one byte per character; the string grows beyond it when bytes from 0x80 occur.
  out.reserve(latin1.size());
  for (std::uint8_t byte : latin1) {
    if (byte < 0x80) {
      out += static_cast<char>(byte);
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 gives 0xC0 |
      // 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
      out += static_cast<char>(0xC0 | (byte >> 6));
      out += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return out;
}

std::vector<std::string> capability_names(std::uint32_t mask) {
  std::vector<std::string> names;
  for (auto word : morvel_model::capabilities::words(morvel_model::capabilities::Capabilities(mask))) {
    names.emplace_back(word);
  }
  return names;
}

std::string_view desired_state_word(morvel_model::state::SendableState state) {
  return morvel_model::state::word(morvel_model::state::companion_state(state));
}

}  // namespace ipc::dto
