#pragma once

// Checks on the child processes a test started.

#include <sys/types.h>

#include <chrono>
#include <string>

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

}  // namespace test_support
