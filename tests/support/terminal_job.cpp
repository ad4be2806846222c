#include "support/terminal_job.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

namespace test_support {
namespace {

namespace process = platform::process;

std::string failed(std::string_view what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

// Writes all of `size` bytes; only what a child may call between fork and exec.
bool write_all(int fd, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const auto written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// Reads exactly `size` bytes, waiting up to `limit` for them; false at the
// pipe's end or when the time is up.
bool read_exactly(int fd, void* data, std::size_t size, int limit_ms) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, limit_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const auto got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

// The stand-in shell, in the forked child: only calls a child of a threaded
// process may make. It reports the job's process id, then the job's wait
// status, on `report`.
[[noreturn]] void run_shell(const char* terminal_path, int report, int log, const char* program, char** argv,
                            char** envp, const std::vector<int>& ignored) {
  sigset_t none;
  sigemptyset(&none);
  (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::setsid() < 0) ::_exit(120);
  // The first terminal a session leader opens becomes its controlling one.
  const int terminal = ::open(terminal_path, O_RDWR);
  if (terminal < 0) ::_exit(121);
  const pid_t job = ::fork();
  if (job < 0) ::_exit(122);
  if (job == 0) {
    (void)::setpgid(0, 0);
    // A member of a background group that takes the terminal's foreground is
    // sent SIGTTOU unless it blocks it.
    sigset_t ttou;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    (void)::sigprocmask(SIG_BLOCK, &ttou, nullptr);
    (void)::tcsetpgrp(terminal, ::getpid());
    (void)::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(terminal, STDIN_FILENO) < 0 || ::dup2(terminal, STDOUT_FILENO) < 0 ||
        ::dup2(log, STDERR_FILENO) < 0) {
      ::_exit(123);
    }
    (void)::close_range(3, ~0U, 0);
    for (const int signal : ignored) (void)::signal(signal, SIG_IGN);
    ::execve(program, argv, envp);
    ::_exit(127);
  }
  // Both sides set the group and the foreground, as a shell does, so neither
  // order of the two processes' first steps leaves a gap.
  (void)::setpgid(job, job);
  (void)::tcsetpgrp(terminal, job);
  // The shell holds nothing of the test's but the terminal and the report:
  // a copy of another pipe's end would keep its reader from seeing the end.
  const int first_kept = terminal < report ? terminal : report;
  const int last_kept = terminal < report ? report : terminal;
  (void)::close_range(3, static_cast<unsigned>(first_kept - 1), 0);
  (void)::close_range(static_cast<unsigned>(first_kept + 1), static_cast<unsigned>(last_kept - 1), 0);
  (void)::close_range(static_cast<unsigned>(last_kept + 1), ~0U, 0);
  if (!write_all(report, &job, sizeof job)) ::_exit(124);
  int status = 0;
  while (::waitpid(job, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(125);
  }
  (void)write_all(report, &status, sizeof status);
  ::_exit(0);
}

}  // namespace

std::expected<TerminalJob, std::string> TerminalJob::start(const std::string& program,
                                                           const std::vector<std::string>& arguments,
                                                           const std::vector<std::string>& env,
                                                           const std::vector<int>& ignored) {
  process::UniqueFd terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!terminal) return std::unexpected(failed("posix_openpt"));
  if (::grantpt(terminal.get()) != 0 || ::unlockpt(terminal.get()) != 0) return std::unexpected(failed("unlockpt"));
  char name[128];
  if (::ptsname_r(terminal.get(), name, sizeof name) != 0) return std::unexpected(failed("ptsname"));
  {
    // A terminal's own settings: Ctrl-C interrupts the foreground group.
    process::UniqueFd side(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    termios settings{};
    if (!side || ::tcgetattr(side.get(), &settings) != 0) return std::unexpected(failed("tcgetattr"));
    settings.c_lflag |= ISIG;
    settings.c_cc[VINTR] = 0x03;
    if (::tcsetattr(side.get(), TCSANOW, &settings) != 0) return std::unexpected(failed("tcsetattr"));
  }
  int report_ends[2];
  if (::pipe2(report_ends, O_CLOEXEC) != 0) return std::unexpected(failed("pipe"));
  process::UniqueFd report_read(report_ends[0]);
  process::UniqueFd report_write(report_ends[1]);
  int log_ends[2];
  if (::pipe2(log_ends, O_CLOEXEC) != 0) return std::unexpected(failed("pipe"));
  process::UniqueFd log_read(log_ends[0]);
  process::UniqueFd log_write(log_ends[1]);

  std::vector<std::string> argv_texts{program};
  argv_texts.insert(argv_texts.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_texts = env;
  auto argv = pointers(argv_texts);
  auto envp = pointers(env_texts);

  const pid_t shell = ::fork();
  if (shell < 0) return std::unexpected(failed("fork"));
  if (shell == 0) {
    run_shell(name, report_write.get(), log_write.get(), program.c_str(), argv.data(), envp.data(), ignored);
  }
  report_write.reset();
  log_write.reset();
  pid_t job = -1;
  if (!read_exactly(report_read.get(), &job, sizeof job, 30'000)) {
    ::kill(shell, SIGKILL);
    ::waitpid(shell, nullptr, 0);
    return std::unexpected(std::string("the shell never started the job"));
  }
  return TerminalJob(shell, job, std::move(terminal), std::move(report_read), std::move(log_read));
}

TerminalJob::TerminalJob(pid_t shell, pid_t job, process::UniqueFd terminal, process::UniqueFd report,
                         process::UniqueFd log)
    : shell_(shell), job_(job), terminal_(std::move(terminal)), report_(std::move(report)), log_(std::move(log)) {}

TerminalJob::TerminalJob(TerminalJob&& other) noexcept
    : shell_(std::exchange(other.shell_, -1)),
      job_(std::exchange(other.job_, -1)),
      terminal_(std::move(other.terminal_)),
      report_(std::move(other.report_)),
      log_(std::move(other.log_)),
      ended_(other.ended_) {}

TerminalJob::~TerminalJob() {
  if (shell_ <= 0) return;
  (void)::kill(-job_, SIGKILL);
  (void)::kill(shell_, SIGKILL);
  while (::waitpid(shell_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool TerminalJob::interrupt() {
  const char interrupt_character = 0x03;
  return ::write(terminal_.get(), &interrupt_character, 1) == 1;
}

std::expected<std::optional<process::ExitStatus>, std::string> TerminalJob::try_wait() {
  if (ended_) return ended_;
  pollfd entry{report_.get(), POLLIN, 0};
  if (::poll(&entry, 1, 0) <= 0) return std::nullopt;
  int status = 0;
  if (!read_exactly(report_.get(), &status, sizeof status, 30'000)) {
    return std::unexpected(std::string("the shell ended without reporting the job's end"));
  }
  if (WIFEXITED(status)) {
    ended_ = process::ExitStatus{process::ExitStatus::Kind::Exited, WEXITSTATUS(status)};
  } else {
    ended_ = process::ExitStatus{process::ExitStatus::Kind::Signaled, WTERMSIG(status)};
  }
  return ended_;
}

}  // namespace test_support
