#pragma once

// What the updater leaves behind: its entries in the activity log, and the
// target of its log lines.

#include <string_view>

#include "activity/kind.hpp"
#include "shell/app_handle.hpp"

namespace updater {

inline constexpr std::string_view LOG_TARGET = "updater";

// Records the entry in the application state's log and emits it; nothing
// without the application state.
void record_activity(shell::AppHandle& app, activity::ActivityKind kind);

}  // namespace updater
