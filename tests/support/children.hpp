#pragma once

// Checks on the child processes a test started.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

// True once the process has ended within the limit: gone, or a zombie that
// waits for its new parent (a killed grandchild is no longer ours to reap).
bool ends_within(pid_t pid, std::chrono::milliseconds limit);

// True when every child this process started has been reaped.
bool no_child_left();

// Each thread of the process: its name, its state and the kernel function it
// waits in; then, where the debugger may look, their stacks. For the message
// of a test that found a child stuck.
std::string threads_of(pid_t pid);

// The processes `parent` started that are in the process group `group`, as
// /proc shows them now, ended ones included.
std::vector<pid_t> children_in_group(pid_t parent, pid_t group);

// Whether a process that has not ended is left in the process group.
bool group_alive(pid_t group);

// The processes in the process group `group` that have not ended, as /proc
// shows them now.
std::vector<pid_t> running_in_group(pid_t group);

// A process's state letter as /proc shows it now ('T' once it is stopped);
// none once it is gone.
std::optional<char> state_of(pid_t pid);

// The processes `parent` started that run the program called `name` (the
// file name of its executable) and have not ended, as /proc shows them now.
std::vector<pid_t> running_children_named(pid_t parent, std::string_view name);

}  // namespace test_support
