#pragma once

// A program run from a terminal as a shell runs a command: a stand-in shell
// leads a session on a pseudo-terminal of its own, starts the program in a
// process group of its own and makes that group the terminal's foreground
// one. A Ctrl-C typed on the terminal then goes to that whole group, which
// holds the program and whatever joins its group (processes it starts
// without a group of their own), and never to the shell.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace test_support {

class TerminalJob {
 public:
  // Starts `program` with `arguments` and the environment `env`; its standard
  // input and output are the terminal, its standard error a pipe read by
  // `log_pipe`. It starts with the `ignored` signals ignored, as under nohup
  // (SIGHUP) or as a script's background job (SIGINT).
  static std::expected<TerminalJob, std::string> start(const std::string& program,
                                                       const std::vector<std::string>& arguments,
                                                       const std::vector<std::string>& env,
                                                       const std::vector<int>& ignored = {});

  TerminalJob(TerminalJob&& other) noexcept;
  TerminalJob& operator=(TerminalJob&&) = delete;
  TerminalJob(const TerminalJob&) = delete;
  TerminalJob& operator=(const TerminalJob&) = delete;
  // Kills whatever is left of the job's group and of the shell, and reaps the shell.
  ~TerminalJob();

  // The program's process id, which is its group's too.
  pid_t pid() const { return job_; }
  platform::process::UniqueFd& log_pipe() { return log_; }

  // Types the terminal's interrupt character (Ctrl-C).
  bool interrupt();

  // The program's end as the shell saw it, once it has ended; none while it
  // runs. An error text when the shell's report cannot be read.
  std::expected<std::optional<platform::process::ExitStatus>, std::string> try_wait();

 private:
  TerminalJob(pid_t shell, pid_t job, platform::process::UniqueFd terminal, platform::process::UniqueFd report,
              platform::process::UniqueFd log);

  pid_t shell_ = -1;
  pid_t job_ = -1;
  platform::process::UniqueFd terminal_;
  platform::process::UniqueFd report_;
  platform::process::UniqueFd log_;
  std::optional<platform::process::ExitStatus> ended_;
};

}  // namespace test_support
