#pragma once

// The update commands. Three only ask the application updater (its status,
// a check, an install); three change the update preferences through the
// settings transaction and then tell the updater. Every answer is the
// updater's status record or a refusal text.

#include "base/clock.hpp"
#include "ipc/commands/table.hpp"

namespace ipc::commands {

Answer get_update_status(shell::AppHandle& handle);
Answer check_for_updates(shell::AppHandle& handle);
Answer install_update(shell::AppHandle& handle);

// Turns automatic checks on or off; the worker, where there is one, moves
// its next check.
Answer set_auto_update_check(shell::AppHandle& handle, runtime::state::AppState& app, bool enabled);
// Puts the offered version off for three days from `clock`'s now (its whole
// seconds since 1970, or 0 before then). Refused with "There is no update to
// install." while nothing is offered.
Answer snooze_update(shell::AppHandle& handle, runtime::state::AppState& app,
                     const base::clock::WallClock& clock = base::clock::system_wall());
// Never offers the offered version again; a snooze is dropped. Refused like
// snooze_update.
Answer skip_update_version(shell::AppHandle& handle, runtime::state::AppState& app);

}  // namespace ipc::commands
