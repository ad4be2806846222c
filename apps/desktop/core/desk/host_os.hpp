#pragma once

#include <cstdint>

namespace desk::profile {

// The platform the built-in profiles and the desk services are made for.
// Values past macOS stand for platforms without desk services. This program
// always runs as the macOS companion.
enum class HostOs : std::uint8_t {
  Windows = 0,
  MacOs = 1,
};

}  // namespace desk::profile
