#pragma once

// The update commands that only ask the application updater: its status, a
// check and an install. Their answers are the updater's status record or its
// refusal text.

#include "ipc/commands/table.hpp"

namespace ipc::commands {

Answer get_update_status(shell::AppHandle& handle);
Answer check_for_updates(shell::AppHandle& handle);
Answer install_update(shell::AppHandle& handle);

}  // namespace ipc::commands
