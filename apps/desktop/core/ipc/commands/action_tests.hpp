#pragma once

// The commands that wait: trying an action or a knob rotation once on the
// computer, and the platform lookups of application icons and running
// applications. They run on the task pool, never on the main thread; each
// call blocks its task until it has its answer.

#include <string>

#include "config/action_records.hpp"
#include "desk/actions.hpp"
#include "ipc/commands/table.hpp"

namespace ipc::commands {

inline constexpr std::string_view TEST_CANCELLED = "The test was cancelled or the action worker stopped.";

// Resolves the record against the macros of the current settings, then runs
// it as `run_test` does. An action that does not resolve answers the
// resolver's text and runs nothing.
Answer test_action(runtime::state::AppState& app, const config::schema::ActionSpec& spec);

// Tries the rotation's clockwise step: the system volume, the application's
// volume or the clockwise shortcut.
Answer test_rotate(runtime::state::AppState& app, const config::schema::RotateSpec& spec);

// Hands the action to the device thread with an outcome queue of one and
// waits, with no time limit of its own, for the outcome or for the queue to
// close (the job was dropped or the worker is gone).
Answer run_test(runtime::state::AppState& app, desk::actions::Action action);

Answer get_app_icon(const std::string& app_id);
Answer list_running_apps();

}  // namespace ipc::commands
