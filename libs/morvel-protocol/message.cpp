#include "morvel-protocol/message.hpp"

namespace morvel_protocol::message {

std::string debug_string(const FirmwareVersion& version) {
  return "FirmwareVersion { major: " + std::to_string(version.major) +
         ", minor: " + std::to_string(version.minor) + ", patch: " + std::to_string(version.patch) + " }";
}

}  // namespace morvel_protocol::message
