#include "support/children.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "support/patience.hpp"

namespace test_support {
namespace {

// The first line of a file; none when it cannot be read.
std::optional<std::string> first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// The fields of a process's or thread's "stat" file that follow its command
// name, from the state on; none when the file is gone or unreadable.
std::optional<std::string> fields_after_name(const std::filesystem::path& stat) {
  const auto line = first_line(stat);
  if (!line) return std::nullopt;
  // The command name is in parentheses and may hold blanks.
  const auto close = line->rfind(')');
  if (close == std::string::npos || close + 2 >= line->size()) return std::string();
  return line->substr(close + 2);
}

// The state letter of a process or thread; none when its "stat" file is gone
// or unreadable.
std::optional<char> state_in(const std::filesystem::path& stat) {
  const auto fields = fields_after_name(stat);
  if (!fields) return std::nullopt;
  return fields->empty() ? '?' : fields->front();
}

// A process's state, parent and process group, the fields that follow its
// name in its "stat" file.
struct Lineage {
  char state = '?';
  pid_t parent = 0;
  pid_t group = 0;
};

std::optional<Lineage> lineage_in(const std::filesystem::path& stat) {
  const auto fields = fields_after_name(stat);
  if (!fields) return std::nullopt;
  Lineage lineage;
  if (std::sscanf(fields->c_str(), "%c %d %d", &lineage.state, &lineage.parent, &lineage.group) != 3) {
    return std::nullopt;
  }
  return lineage;
}

// Each process /proc shows now, with its lineage.
template <class Visit>
void each_process(Visit visit) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (const auto lineage = lineage_in(entry.path() / "stat")) {
      visit(static_cast<pid_t>(std::atoi(name.c_str())), *lineage);
    }
  }
}

}  // namespace

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    const auto state = state_of(pid);
    if (!state || *state == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

bool no_child_left() {
  errno = 0;
  return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

std::string threads_of(pid_t pid) {
  namespace process = platform::process;
  std::string text;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    text += fmt::format("  {} {} {}\n", first_line(task.path() / "comm").value_or("?"),
                        state_in(task.path() / "stat").value_or('?'), first_line(task.path() / "wchan").value_or("?"));
  }
  if (error) return fmt::format("  unreadable: {}\n", error.message());
  const auto stacks = process::run(
      process::Command{"/usr/bin/gdb", {"-batch", "-p", std::to_string(pid), "-ex", "thread apply all bt"},
                       std::nullopt, process::Stdio::Null, process::Stdio::Pipe, process::Stdio::Pipe},
      process::RunOptions{.time_limit = PATIENCE});
  if (stacks && stacks->success()) text += stacks->out;
  return text;
}

std::vector<pid_t> children_in_group(pid_t parent, pid_t group) {
  std::vector<pid_t> children;
  each_process([&](pid_t child, const Lineage& lineage) {
    if (lineage.parent == parent && lineage.group == group) children.push_back(child);
  });
  return children;
}

std::vector<pid_t> running_children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> children;
  each_process([&](pid_t child, const Lineage& lineage) {
    if (lineage.parent != parent || lineage.state == 'Z') return;
    // Not the command name, which the kernel cuts to 15 bytes.
    std::error_code error;
    const auto program = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", child), error);
    if (!error && program.filename() == name) children.push_back(child);
  });
  return children;
}

bool group_alive(pid_t group) { return !running_in_group(group).empty(); }

std::vector<pid_t> running_in_group(pid_t group) {
  std::vector<pid_t> running;
  each_process([&](pid_t pid, const Lineage& lineage) {
    if (lineage.group == group && lineage.state != 'Z') running.push_back(pid);
  });
  return running;
}

std::optional<char> state_of(pid_t pid) { return state_in(fmt::format("/proc/{}/stat", pid)); }

}  // namespace test_support
