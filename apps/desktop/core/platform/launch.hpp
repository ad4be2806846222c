#pragma once

// Launching an application for a launch action.

#include <expected>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/launch_target.hpp"

namespace platform::launch {

// Checks the target (validate_target), opens the application it names
// ("open -a") and waits for the opener to finish: "application not found"
// when it exits with another status than 0. Blocks the calling thread.
[[nodiscard]] std::expected<void, ActionError> launch(std::string_view target);

}  // namespace platform::launch
