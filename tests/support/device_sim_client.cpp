/*
 * Runs the simulator as a child process and talks to it through two pipes. Commands are written to
 * its input; its output is gathered by read_more, which cuts it into lines and queues them in
 * lines_, with an unfinished tail kept in partial_. Waiting for an answer, waiting for a prefix
 * and draining all search or empty that one queue, so a line taken by one call is gone for the
 * others. Nothing is read in the background: output stays in the pipe until one of these calls
 * asks for it.
 */
#include "support/device_sim_client.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <cerrno>
#include <cstring>

namespace test_support {

using Clock = std::chrono::steady_clock;

namespace {

// "<microseconds> <text>" from a simulator started with --stamps: its
// CLOCK_MONOTONIC, which is the steady clock's here.
SimLine parse_line(std::string line, bool stamped) {
  if (!stamped) return SimLine{std::move(line), std::nullopt};
  const auto space = line.find(' ');
  std::int64_t micros = 0;
  if (space == std::string::npos || space == 0) return SimLine{std::move(line), std::nullopt};
  const auto [end, error] = std::from_chars(line.data(), line.data() + space, micros);
  // The stamp must be digits right up to the first space, otherwise the line is kept whole with no
  // time. For example "1500 ok quit" becomes "ok quit" at 1500 microseconds, while "ok quit" stays
  // as it is.
  if (error != std::errc() || end != line.data() + space) return SimLine{std::move(line), std::nullopt};
  return SimLine{line.substr(space + 1), Clock::time_point(std::chrono::microseconds(micros))};
}

}  // namespace

std::expected<DeviceSim, std::string> DeviceSim::start(std::vector<std::string> args) {
  platform::process::Command command;
  command.program = MORVEL_DEVICE_SIM_PROGRAM;
  command.args = std::move(args);
  command.stdin_mode = platform::process::Stdio::Pipe;
  command.stdout_mode = platform::process::Stdio::Pipe;
  command.stderr_mode = platform::process::Stdio::Inherit;
  auto child = platform::process::spawn(command);
  if (!child) return std::unexpected(child.error().text);

  DeviceSim sim(std::move(*child));
  // Set before the first wait: the port line is stamped too, and with its stamp left on it would
  // not match the prefix "port ".
  sim.stamped_ = std::ranges::find(command.args, "--stamps") != command.args.end();
  auto port = sim.wait_for("port ", PATIENCE);
  if (!port) return std::unexpected("the device simulator did not report its port");
  // Drops the five characters of "port ".
  sim.path_ = port->substr(5);
  return sim;
}

DeviceSim::~DeviceSim() { stop(); }

std::expected<void, std::string> DeviceSim::command(std::string_view line,
                                                    std::chrono::milliseconds timeout) {
  std::string text(line);
  text += '\n';
  std::string_view rest = text;
  // A pipe may accept only part of the text, so the rest is offered again until all of it is
  // written.
  while (!rest.empty()) {
    const auto put = ::write(child_.stdin_pipe().get(), rest.data(), rest.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return std::unexpected("the device simulator is gone");
    rest.remove_prefix(static_cast<std::size_t>(put));
  }
  // Answers come in command order, so the first answer is this command's.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Event lines that arrive ahead of the answer are passed over and stay queued for wait_for and
    // the drains.
    const auto it = std::find_if(lines_.begin(), lines_.end(), [](const SimLine& l) {
      return l.text.starts_with("ok ") || l.text == "ok" || l.text.starts_with("error ");
    });
    if (it != lines_.end()) {
      const std::string answer = it->text;
      lines_.erase(it);
      if (answer.starts_with("error ")) return std::unexpected(answer.substr(6));
      return {};
    }
    if (!read_more(deadline)) return std::unexpected("no answer to \"" + std::string(line) + "\"");
  }
}

std::optional<std::string> DeviceSim::wait_for(std::string_view prefix, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The queue is searched before the pipe is read, so a line that has already arrived is found
    // even with a zero time-out.
    const auto it = std::find_if(lines_.begin(), lines_.end(),
                                 [&](const SimLine& l) { return l.text.starts_with(prefix); });
    if (it != lines_.end()) {
      std::string found = std::move(it->text);
      lines_.erase(it);
      return found;
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

std::vector<std::string> DeviceSim::unread() {
  // A deadline of now makes each poll return at once, so this collects what is already in the pipe
  // and does not wait for more.
  while (read_more(Clock::now())) {
  }
  std::vector<std::string> out;
  for (const auto& line : lines_) out.push_back(line.text);
  return out;
}

std::vector<std::string> DeviceSim::take_unread() {
  std::vector<std::string> out;
  for (auto& line : take_unread_stamped()) out.push_back(std::move(line.text));
  return out;
}

std::vector<SimLine> DeviceSim::take_unread_stamped() {
  while (read_more(Clock::now())) {
  }
  // Hands over the whole queue and leaves an empty one; a half-received line stays in partial_ and
  // is completed by a later read.
  return std::exchange(lines_, {});
}

// Returns true once at least one complete line has been queued, false at the deadline, at end of
// output or on an error.
bool DeviceSim::read_more(Clock::time_point deadline) {
  const int fd = child_.stdout_pipe().get();
  if (fd < 0) return false;
  for (;;) {
    // Clamped at zero because poll takes a negative time-out as waiting without limit. Recomputed
    // on each round, so interruptions and partial lines don't extend the deadline.
    const auto left = std::max<std::int64_t>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    pollfd entry{fd, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[4096];
    const auto got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    partial_.append(chunk, static_cast<std::size_t>(got));
    bool complete = false;
    // One read can carry several lines or a piece of one: "ok a\nev" queues "ok a" and leaves "ev"
    // for the next chunk.
    for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
      lines_.push_back(parse_line(partial_.substr(0, end), stamped_));
      partial_.erase(0, end + 1);
      complete = true;
    }
    if (complete) return true;
  }
}

std::expected<void, std::string> DeviceSim::hold() {
  if (child_.reaped() || ::kill(child_.pid(), SIGSTOP) != 0) return std::unexpected("the device simulator is gone");
  // Left waitable (WNOWAIT), so that reaping it later is not disturbed; an
  // end instead of the stop is seen too.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(child_.pid()), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return std::unexpected(std::string("waiting for the simulator to stop: ") + std::strerror(errno));
  }
  // waitid also returns for an exit, so the code tells a real stop from an end.
  if (info.si_code != CLD_STOPPED) return std::unexpected("the device simulator ended instead of stopping");
  return {};
}

void DeviceSim::resume() {
  if (!child_.reaped()) ::kill(child_.pid(), SIGCONT);
}

void DeviceSim::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop.
  if (child_.reaped()) return;
  // Closing its input asks the simulator to end (a held one is let go first
  // so that it can); it is killed if it does not.
  resume();
  child_.stdin_pipe().reset();
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  while (Clock::now() < deadline) {
    // Leaves on an exit and also when the wait itself fails; only a child still running is polled
    // again, every 10 ms for up to two seconds.
    auto ended = child_.try_wait();
    if (!ended || *ended) return;
    ::usleep(10000);
  }
  child_.signal_group(SIGKILL);
  (void)child_.wait();
}

}  // namespace test_support
