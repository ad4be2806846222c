#pragma once

// The page's commands: one table of every command the page may call, with the
// state it uses, its parameters in order (key and type), where it runs and
// what runs it. A command is one entry of the table, so it cannot be known by
// name and lack its readers or its handler.
//
// Dispatching a call: the name is looked up exactly (case and blanks count);
// the state objects the command uses are looked up in the shell's registry,
// then each argument is read in the table's order. The first that cannot be
// had ends the call with its text and nothing runs. A main-thread command
// runs at once and has answered when `dispatch` returns; a task command is
// handed to the task pool and answers when it ends, in any order with others.
//
// Access: the program's own commands are open to every window the program
// opens (the splash page may call them too); the window rules of the shell
// guard only the shell's own commands.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/commands/args.hpp"
#include "ipc/commands/task_pool.hpp"
#include "runtime/readiness.hpp"
#include "runtime/state.hpp"
#include "shell/app_handle.hpp"
#include "shell/command.hpp"

namespace ipc::commands {

// A JSON value, or an error text that reaches the page unchanged.
using Answer = shell::Reply::Answer;

// Where a command runs: on the main thread, or as a task of the pool (for
// the platform lookups the task is itself the blocking work, on the pool's
// lookup threads).
enum class Runs : std::uint8_t { Main, Task, TaskPool };

// The shared objects a command is handed besides its arguments; the
// application handle is always at hand.
struct Uses {
  bool handle = false;
  bool app = false;
  bool readiness = false;
};

struct Param {
  std::string_view key;
  args::ArgType type;
};

// What a running command is handed: the shell, and the state objects its
// entry uses (null for those it does not).
struct Context {
  shell::AppHandle* handle = nullptr;
  std::shared_ptr<runtime::state::AppState> app;
  std::shared_ptr<runtime::Readiness> readiness;
};

// The command with its arguments read, ready to run.
using Prepared = std::move_only_function<Answer()>;

struct Command {
  std::string_view name;
  Uses uses;
  std::vector<Param> params;
  Runs runs;
  // Reads the arguments in order; the first failure is the call's answer.
  std::function<std::expected<Prepared, std::string>(Context, const nlohmann::json& args)> prepare;
};

// Every command, in the order the page's contract lists them.
const std::vector<Command>& command_table();
// The entry with exactly this name; null for none.
const Command* find_command(std::string_view name);

// The answer when a state object the command uses is not registered.
std::string unmanaged_state(std::string_view command, std::string_view state);

class Dispatcher {
 public:
  // Told the name of each command just before it runs; tests use it to see
  // that a refused call ran nothing.
  using RunObserver = std::function<void(std::string_view command)>;

  // The shell and the pool must outlive the dispatcher and every task it
  // started.
  Dispatcher(shell::AppHandle& handle, TaskPool& tasks, RunObserver observer = {});

  // Never blocks the calling thread on a task command.
  void dispatch(shell::PageCall call, shell::Reply reply) const;

 private:
  shell::AppHandle& handle_;
  TaskPool& tasks_;
  RunObserver observer_;
};

// The shell's command handler over the table. The shell and the pool must
// outlive every call.
shell::CommandHandler command_handler(shell::AppHandle& handle, TaskPool& tasks);

}  // namespace ipc::commands
