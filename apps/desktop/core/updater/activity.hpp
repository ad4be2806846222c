#pragma once

// The updater's entries in the activity log.

#include "activity/kind.hpp"
#include "shell/app_handle.hpp"

namespace updater {

// Records the entry in the application state's log and emits it; nothing
// without the application state.
void record_activity(shell::AppHandle& app, activity::ActivityKind kind);

}  // namespace updater
