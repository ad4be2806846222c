#include "support/children.hpp"

#include <sys/wait.h>

#include <cerrno>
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

// The state letter of a process or thread, from its "stat" file; none when
// the file is gone or unreadable.
std::optional<char> state_in(const std::filesystem::path& stat) {
  const auto line = first_line(stat);
  if (!line) return std::nullopt;
  // The state follows the command name, which is in parentheses and may hold blanks.
  const auto close = line->rfind(')');
  if (close == std::string::npos || close + 2 >= line->size()) return '?';
  return (*line)[close + 2];
}

}  // namespace

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    const auto state = state_in(fmt::format("/proc/{}/stat", pid));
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

}  // namespace test_support
