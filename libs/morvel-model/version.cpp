/*
 * Formats a version for logs; both 16-bit fields widen to int and print as decimal.
 */
#include "morvel-model/version.hpp"

namespace morvel_model::version {

std::string debug_string(const ProtocolVersion& version) {
  return "ProtocolVersion { major: " + std::to_string(version.major) +
         ", minor: " + std::to_string(version.minor) + " }";
}

}  // namespace morvel_model::version
