#pragma once

// What may be launched: the check a launch binding passes when the settings
// are resolved and again right before the application is opened.

#include <expected>
#include <string>
#include <string_view>

namespace platform::launch {

// The target trimmed of white space at both ends. Nothing left: "no
// application given"; more than 1024 bytes or a NUL inside: "not a valid
// application".
std::expected<std::string, std::string_view> validate_target(std::string_view text);

}  // namespace platform::launch
