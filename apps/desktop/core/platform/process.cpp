#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace platform::process {

namespace {

// How long the output is still read after the group has been killed or the
// child has ended. Killed holders close their pipes at once; only a descendant
// that left the group can hold one open, and it is not waited for longer.
constexpr std::chrono::milliseconds DRAIN_GRACE{200};
constexpr std::size_t READ_CHUNK = 16 * 1024;
// How often a child asked to end is checked.
constexpr std::chrono::milliseconds TERM_CHECK{10};

std::string errno_text(int code) { return std::strerror(code); }

ExitStatus status_from_wait(int status) {
  if (WIFEXITED(status)) return {ExitStatus::Kind::Exited, WEXITSTATUS(status)};
  return {ExitStatus::Kind::Signaled, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// posix_spawn's attribute and file-action objects, released on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr{};
  posix_spawn_file_actions_t actions{};
  bool attr_ready = false;
  bool actions_ready = false;

  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

struct PipePair {
  UniqueFd parent;
  UniqueFd child;
};

std::expected<PipePair, int> make_pipe(bool child_reads) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  if (child_reads) return PipePair{std::move(write_end), std::move(read_end)};
  return PipePair{std::move(read_end), std::move(write_end)};
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() { return std::exchange(fd_, -1); }

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    stdin_ = std::move(other.stdin_);
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
  }
  return *this;
}

Child::~Child() { end(); }

void Child::end() {
  stdin_.reset();
  stdout_.reset();
  stderr_.reset();
  if (pid_ > 0) {
    signal_group(SIGKILL);
    ::kill(pid_, SIGKILL);  // also when it left its group; it is unreaped, so still ours
    (void)wait();
  }
}

std::expected<std::optional<ExitStatus>, std::string> Child::peek_ended() {
  if (pid_ <= 0) return std::unexpected(std::string("the child has already been reaped"));
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      int code = errno;
      auto error = fmt::format("waiting for process {} failed: {}", pid_, errno_text(code));
      // Reaped behind our back: the id may already name another process, so
      // it must never be signalled again.
      if (code == ECHILD) pid_ = -1;
      return std::unexpected(std::move(error));
    }
    if (info.si_pid != pid_) return std::optional<ExitStatus>{};
    if (info.si_code == CLD_EXITED) return ExitStatus{ExitStatus::Kind::Exited, info.si_status};
    return ExitStatus{ExitStatus::Kind::Signaled, info.si_status};
  }
}

std::expected<std::optional<ExitStatus>, std::string> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(std::string("the child has already been reaped"));
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == 0) return std::optional<ExitStatus>{};
    if (r == pid_) {
      pid_ = -1;
      return status_from_wait(status);
    }
    if (errno == EINTR) continue;
    return std::unexpected(fmt::format("waiting for process {} failed: {}", pid_, errno_text(errno)));
  }
}

std::expected<ExitStatus, std::string> Child::wait() {
  if (pid_ <= 0) return std::unexpected(std::string("the child has already been reaped"));
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, 0);
    if (r == pid_) {
      pid_ = -1;
      return status_from_wait(status);
    }
    if (errno == EINTR) continue;
    // Nothing left to wait for (someone else reaped it): forget it.
    int code = errno;
    pid_ = -1;
    return std::unexpected(fmt::format("waiting for a process failed: {}", errno_text(code)));
  }
}

void Child::terminate(std::chrono::milliseconds grace, std::chrono::milliseconds check) {
  if (pid_ <= 0) return;
  auto state = peek_ended();
  if (state && !*state) {
    signal_group(SIGTERM);
    const auto until = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(check);
      state = peek_ended();
      if (!state || *state) break;
    }
  }
  end();
}

bool Child::signal_group(int signal) {
  // Only while the child is unreaped: its id then still names its group, and
  // cannot have been handed to another process.
  if (pid_ <= 0) return false;
  return ::kill(-pid_, signal) == 0;
}

std::expected<Child, SpawnError> spawn(const Command& command) {
  auto fail = [&](int code) {
    return std::unexpected(SpawnError{code, fmt::format("could not start {}: {}", command.program, errno_text(code))});
  };

  SpawnSetup setup;
  if (int e = posix_spawnattr_init(&setup.attr); e != 0) return fail(e);
  setup.attr_ready = true;
  if (int e = posix_spawn_file_actions_init(&setup.actions); e != 0) return fail(e);
  setup.actions_ready = true;

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setpgroup(&setup.attr, 0);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  Child child;
  // The child's pipe ends stay open here until the spawn is done.
  std::vector<UniqueFd> child_ends;
  struct Stream {
    Stdio mode;
    int fd;
    UniqueFd* parent_end;
  };
  const Stream streams[] = {
      {command.stdin_mode, STDIN_FILENO, &child.stdin_},
      {command.stdout_mode, STDOUT_FILENO, &child.stdout_},
      {command.stderr_mode, STDERR_FILENO, &child.stderr_},
  };
  for (const Stream& s : streams) {
    int e = 0;
    switch (s.mode) {
      case Stdio::Inherit:
        break;
      case Stdio::Null:
        e = posix_spawn_file_actions_addopen(&setup.actions, s.fd, "/dev/null",
                                             s.fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::Pipe: {
        auto pipe = make_pipe(s.fd == STDIN_FILENO);
        if (!pipe) return fail(pipe.error());
        e = posix_spawn_file_actions_adddup2(&setup.actions, pipe->child.get(), s.fd);
        *s.parent_end = std::move(pipe->parent);
        child_ends.push_back(std::move(pipe->child));
        break;
      }
    }
    if (e != 0) return fail(e);
  }
  if (int e = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); e != 0) return fail(e);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const std::string& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (command.env) {
    for (const std::string& v : *command.env) envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  if (int e = posix_spawn(&pid, command.program.c_str(), &setup.actions, &setup.attr, argv.data(), env); e != 0) {
    return fail(e);
  }
  child.pid_ = pid;
  return child;
}

void TailBuffer::append(const char* data, std::size_t size) {
  if (limit_ && size >= *limit_) {
    bytes_.assign(data + (size - *limit_), *limit_);
    return;
  }
  bytes_.append(data, size);
  if (limit_ && bytes_.size() > *limit_) bytes_.erase(0, bytes_.size() - *limit_);
}

// The run loop, kept apart so it may reach the child's unreaped state.
struct Runner {
  Child& child;
  const RunOptions& options;
  TailBuffer out;
  TailBuffer err;
  UniqueFd exit_fd{};

  struct Source {
    UniqueFd* fd;
    TailBuffer* sink;
  };

  std::vector<Source> open_sources() {
    std::vector<Source> sources;
    if (child.stdout_) sources.push_back({&child.stdout_, &out});
    if (child.stderr_) sources.push_back({&child.stderr_, &err});
    return sources;
  }

  // Waits up to `wait` for output (or, when `watch_exit`, for the child's
  // end) and reads what came. False once every pipe has reached its end (or
  // none was piped).
  bool pump(std::chrono::milliseconds wait, bool watch_exit) {
    std::vector<Source> sources = open_sources();
    std::vector<pollfd> fds;
    for (const Source& s : sources) fds.push_back({s.fd->get(), POLLIN, 0});
    if (watch_exit && exit_fd) fds.push_back({exit_fd.get(), POLLIN, 0});
    if (fds.empty() && !watch_exit) return false;
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
    if (n <= 0) return !sources.empty();  // nothing yet, or interrupted: the caller checks again
    char buffer[READ_CHUNK];
    for (std::size_t i = 0; i < sources.size(); ++i) {
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sources[i].sink->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        sources[i].fd->reset();  // end of output, or a read error: stop reading it
      }
    }
    return !open_sources().empty();
  }

  void drain() {
    auto until = std::chrono::steady_clock::now() + DRAIN_GRACE;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() < 0 || !pump(left, false)) break;
    }
    child.stdout_.reset();
    child.stderr_.reset();
  }

  // SIGTERM to the group, then up to the grace for the child to end, reading
  // its output meanwhile. True when it ended.
  bool ask_to_end() {
    child.signal_group(SIGTERM);
    const auto until = std::chrono::steady_clock::now() + options.term_grace;
    for (;;) {
      auto state = child.peek_ended();
      if (!state) return false;
      if (*state) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pump(std::min(left, TERM_CHECK), true);
    }
  }

  RunResult go() {
    using Ending = RunResult::Ending;
    RunResult result;
    // Readable once the child has ended, so the wait between checks ends at
    // once; without it (an old kernel) the end is seen at the next check.
    exit_fd.reset(static_cast<int>(::syscall(SYS_pidfd_open, child.pid_, 0)));
    const auto start = options.clock->now();
    bool ended = false;
    for (;;) {
      if (options.cancel && options.cancel->load(std::memory_order_acquire)) {
        result.ending = Ending::Cancelled;
        break;
      }
      auto state = child.peek_ended();
      if (!state) {
        result.ending = Ending::Lost;
        break;
      }
      if (*state) {
        ended = true;
        break;
      }
      if (options.time_limit && options.clock->now() - start >= *options.time_limit) {
        result.ending = Ending::TimedOut;
        break;
      }
      pump(options.poll_interval, true);
    }
    // A child stopped by us keeps the ending that stopped it, even when it
    // then ends by itself within the grace.
    const bool stopped = !ended;
    const bool ended_in_grace =
        stopped && result.ending != Ending::Lost && options.term_grace.count() > 0 && ask_to_end();
    // The rest of the group goes with the child; whatever it still holds open
    // must not keep this call waiting.
    child.signal_group(SIGKILL);
    // A child that moved itself out of its group is still ours to end.
    if (stopped && !ended_in_grace && !child.reaped()) ::kill(child.pid_, SIGKILL);
    drain();
    auto status = child.wait();
    if (ended) {
      if (status) {
        result.ending = status->kind == ExitStatus::Kind::Exited ? Ending::Exited : Ending::Signaled;
        result.code = status->value;
      } else {
        result.ending = Ending::Lost;
      }
    }
    result.out = out.take();
    result.err = err.take();
    return result;
  }
};

std::expected<RunResult, SpawnError> run(const Command& command, const RunOptions& options) {
  // Read at the last moment before the start: a stop that came while the
  // caller got ready (a firmware job says goodbye to the device, waits for it
  // to be sent and writes the image first) starts no child only to kill it.
  if (options.cancel && options.cancel->load(std::memory_order_acquire)) {
    RunResult cancelled;
    cancelled.ending = RunResult::Ending::Cancelled;
    return cancelled;
  }
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  // A piped standard input gets nothing from a run: it reads end of file.
  child->stdin_pipe().reset();
  Runner runner{*child, options, TailBuffer(options.stdout_tail), TailBuffer(options.stderr_tail)};
  return runner.go();
}

}  // namespace platform::process
