#pragma once

// The one way this program starts a child process. Every child gets its own
// process group, so that ending it also ends whatever it started; every pipe
// end the parent keeps is close-on-exec, so no child inherits another child's
// pipes; and every child is reaped by the object that started it.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"

namespace platform::process {

// An owned file descriptor, closed when the holder goes away.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where one of the child's standard streams goes.
enum class Stdio {
  Null,     // the null device
  Pipe,     // a pipe whose other end the parent holds
  Inherit,  // the parent's own stream
};

struct Command {
  std::string program;            // run as given: no search of PATH
  std::vector<std::string> args;  // the arguments after the program's own name
  // Each entry "NAME=value"; none runs the child with this process's environment.
  std::optional<std::vector<std::string>> env;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Null;
  Stdio stderr_mode = Stdio::Null;
};

struct SpawnError {
  int code = 0;      // the errno value
  std::string text;  // "could not start <program>: <reason>"
};

struct ExitStatus {
  enum class Kind { Exited, Signaled };
  Kind kind = Kind::Exited;
  int value = 0;  // exit code, or the number of the signal that ended it

  bool success() const { return kind == Kind::Exited && value == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// A started child. Until it has been reaped, dropping the Child kills its whole
// process group and reaps it, so no child outlives its starter unreaped.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }

  // The parent's ends of the piped streams (empty for streams not piped).
  UniqueFd& stdin_pipe() { return stdin_; }
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Without blocking: the child's status once it has ended (reaping it), or
  // none while it runs. An error text when its state cannot be read.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();

  // Blocks until the child has ended and reaps it.
  std::expected<ExitStatus, std::string> wait();

  // Sends the signal to the child's whole process group. False when nothing
  // was signalled (already reaped, or the group is gone).
  bool signal_group(int signal);

  bool reaped() const { return pid_ <= 0; }

  // Ends the child gently: unless it has already ended, SIGTERM goes to its
  // process group and the child gets `grace` to end, checked every `check`;
  // then whatever is left of the group is killed and the child reaped.
  void terminate(std::chrono::milliseconds grace, std::chrono::milliseconds check);

 private:
  friend std::expected<Child, SpawnError> spawn(const Command& command);
  friend struct Runner;
  Child() = default;
  void end();  // closes the pipes, kills the group and reaps, if not yet reaped

  // Like try_wait, but leaves an ended child unreaped, so that its process
  // group id stays reserved while the rest of the group is killed.
  std::expected<std::optional<ExitStatus>, std::string> peek_ended();

  pid_t pid_ = -1;
  UniqueFd stdin_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// Starts the command in a new process group of its own, with the signal mask
// cleared and every signal at its default action. Descriptors other than the
// three standard streams are not passed on.
std::expected<Child, SpawnError> spawn(const Command& command);

// Keeps the last `limit` bytes of what is appended.
class TailBuffer {
 public:
  explicit TailBuffer(std::optional<std::size_t> limit = std::nullopt) : limit_(limit) {}
  void append(const char* data, std::size_t size);
  const std::string& bytes() const { return bytes_; }
  std::string take() { return std::move(bytes_); }

 private:
  std::optional<std::size_t> limit_;
  std::string bytes_;
};

struct RunOptions {
  // Measured from the start; the child is killed at the first check at or
  // after it. None: no limit.
  std::optional<std::chrono::milliseconds> time_limit{};
  // When set (read with acquire ordering), the child is killed at the next
  // check; set before the start, no child is started.
  const std::atomic<bool>* cancel = nullptr;
  // The longest wait between two checks of the cancel flag, the child's state
  // and the time; output is read as it arrives in between.
  std::chrono::milliseconds poll_interval{50};
  // Keep only the last this many bytes of an output; none keeps it all.
  std::optional<std::size_t> stdout_tail{};
  std::optional<std::size_t> stderr_tail{};
  // Measures the time limit.
  const base::clock::SteadyClock* clock = &base::clock::system_steady();
  // On cancel or time-out the group first gets SIGTERM and the child this long
  // to end (output is read meanwhile) before everything is killed; zero kills at once.
  std::chrono::milliseconds term_grace{0};
};

struct RunResult {
  enum class Ending {
    Exited,     // code: the exit code
    Signaled,   // code: the signal's number
    TimedOut,   // killed at the time limit
    Cancelled,  // killed, or never started, because the cancel flag was set
    Lost,       // its state could not be read; killed
  };
  Ending ending = Ending::Exited;
  int code = 0;
  std::string out;  // what was read from a piped standard output
  std::string err;  // what was read from a piped standard error

  bool success() const { return ending == Ending::Exited && code == 0; }
  // It exited or was ended by a signal, rather than stopped by the run.
  bool ended_by_itself() const { return ending == Ending::Exited || ending == Ending::Signaled; }
};

// Runs the command to its end, unless the cancel flag is set already: it is
// read just before the start, and a set flag starts no child. Each check
// after the start, in this order: the cancel flag, the child's state, the
// time limit; a set flag wins over an end that coincides with it. Piped
// output is read all the while, so a child that writes more than a
// pipe holds keeps running. On cancel, time-out or a lost state the whole
// process group is killed (after the grace of `term_grace`, if any); when the child ends by itself, what is left of its
// group is killed too, so a descendant holding a pipe cannot keep the call
// waiting. The child is always reaped before the call returns.
std::expected<RunResult, SpawnError> run(const Command& command, const RunOptions& options = {});

}  // namespace platform::process
