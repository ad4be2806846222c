#include "platform/macos/media.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <string_view>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "base/logging.hpp"
#include "platform/macos/adapter.hpp"
#include "platform/macos/apps.hpp"
#include "platform/macos/players.hpp"
#include "platform/macos/stream.hpp"
#include "platform/tools.hpp"

namespace platform::macos::media {
namespace {

using morvel_model::desk::MediaStatus;
using Clock = base::clock::SteadyClock;
using base::clock::SteadyTime;

constexpr std::string_view TARGET = "platform::macos::media";
constexpr std::size_t READ_BUFFER = 8 * 1024;
// A line is passed on whole however long it is, up to this bound, past which
// the adapter is taken to be broken rather than let to fill the memory.
constexpr std::size_t LONGEST_LINE = std::size_t{16} << 20;

// One line of adapter output, or the error that ended the reading.
using Line = std::expected<std::string, std::string>;

std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return fmt::format("{}s", d.count() / 1000);
  return fmt::format("{}ms", d.count());
}

// The body of "morvel-media-reader": passes the adapter's output on line by
// line until it ends, fails, or nobody listens any more; then closes it.
void read_lines(process::UniqueFd out, base::channel::Sender<Line> lines) {
  std::string pending;
  char buffer[READ_BUFFER];
  for (;;) {
    const ssize_t got = ::read(out.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      (void)lines.send(std::unexpected(fmt::format("reading the adapter failed: {}", std::strerror(errno))));
      return;
    }
    if (got == 0) {
      if (!pending.empty()) (void)lines.send(std::move(pending));
      return;
    }
    // Only the new bytes can hold a line's end.
    std::size_t search = pending.size();
    pending.append(buffer, static_cast<std::size_t>(got));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', search)) != std::string::npos; search = start) {
      std::string line = pending.substr(start, end - start);
      if (line.ends_with('\r')) line.pop_back();
      if (!lines.send(std::move(line))) return;
      start = end + 1;
    }
    pending.erase(0, start);
    if (pending.size() > LONGEST_LINE) {
      (void)lines.send(std::unexpected(std::string("an adapter line is longer than 16 MiB")));
      return;
    }
  }
}

// Lends a stream's interrupter to the service's stop while the stream runs.
class InterruptLoan {
 public:
  InterruptLoan(StreamInterrupt& slot, std::function<void()> interrupt) : slot_(slot) {
    std::lock_guard lock(slot_.mutex);
    slot_.interrupt = std::move(interrupt);
  }
  ~InterruptLoan() {
    std::lock_guard lock(slot_.mutex);
    slot_.interrupt = nullptr;
  }
  InterruptLoan(const InterruptLoan&) = delete;
  InterruptLoan& operator=(const InterruptLoan&) = delete;

 private:
  StreamInterrupt& slot_;
};

// Long enough that an idle stream hardly wakes; the stop ends it earlier.
constexpr std::chrono::hours IDLE_LINE_WAIT{1};

class MediaThread {
 public:
  MediaThread(SharedView view, std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<StreamInterrupt> interrupt,
              Options options)
      : view_(std::move(view)), stop_(std::move(stop)), interrupt_(std::move(interrupt)),
        options_(std::move(options)), t_(options_.timings), clock_(*options_.clock) {}

  void run() {
    auto backoff = t_.first_backoff;
    while (!stopped()) {
      if (const auto streamed = try_adapter(); streamed && *streamed >= t_.long_stream) backoff = t_.first_backoff;
      if (stopped()) return;
      base::logging::warn(TARGET, "now-playing adapter unavailable; observing Spotify/Music via AppleScript",
                          {{"retry_in", duration_text(backoff)}});
      const SteadyTime retry_at = clock_.now() + backoff;
      backoff = std::min(backoff * 2, t_.max_backoff);
      while (clock_.now() < retry_at) {
        View polled = poll_players();
        publish(*view_, polled.status, std::move(polled.now_playing));
        if (!wait_until(clock_.now() + t_.poll_period)) return;
      }
    }
  }

 private:
  bool stopped() const { return stop_->load(std::memory_order_acquire); }

  // Sleeps in steps until `until`; false when the stop flag ends the wait.
  bool wait_until(SteadyTime until) {
    while (clock_.now() < until) {
      if (stopped()) return false;
      std::this_thread::sleep_for(t_.step);
    }
    return !stopped();
  }

  // Checks the adapter and streams from it. How long the stream ran; nothing
  // when no stream started.
  std::optional<std::chrono::milliseconds> try_adapter() {
    const auto dir = adapter_dir();
    if (!dir) return std::nullopt;
    const auto check = run_bounded(run_adapter(*dir, AdapterMode::Check), t_.check_limit, *stop_, clock_);
    if (!check || !check->success) return std::nullopt;
    auto child = process::spawn(run_adapter(*dir, AdapterMode::Stream));
    if (!child) return std::nullopt;
    Reaped adapter(std::move(*child));

    auto [sender, receiver] = base::channel::unbounded<Line>();
    auto reader = base::thread::try_spawn(
        {.name = "morvel-media-reader"},
        [out = std::move(adapter.child().stdout_pipe()), lines = std::move(sender)]() mutable {
          read_lines(std::move(out), std::move(lines));
        });
    if (!reader) return std::nullopt;  // the guard ends the adapter and closes its streams

    base::logging::info(TARGET, "now-playing adapter streaming");
    const SteadyTime start = clock_.now();
    stream(receiver);
    adapter.end();
    reader->join();
    publish(*view_, std::nullopt, std::nullopt);
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - start);
  }

  // Publishes the stream's state after every line, and after every step
  // while an empty payload's grace runs, until the adapter's output ends,
  // fails, or says something it should not. Between lines nothing changes,
  // so the wait lasts until the next one or the service's stop.
  void stream(base::channel::Receiver<Line>& lines) {
    StreamState state(t_.empty_grace);
    // Lent before the flag is read, so a stop that comes after the reading
    // finds the interrupter and ends the wait.
    const InterruptLoan loan(*interrupt_, lines.interrupter());
    while (!stopped()) {
      const bool grace = state.grace_running(clock_.now());
      auto got = grace ? lines.recv_for(t_.step) : lines.recv_for(IDLE_LINE_WAIT);
      if (got) {
        if (!got->has_value() || !state.take(**got, clock_.now())) return;
      } else if (got.error() == base::channel::RecvTimeoutError::Closed) {
        return;
      }
      View view = state.view(clock_.now());
      publish(*view_, view.status, std::move(view.now_playing));
    }
  }

  // One poll of the fallback players; an empty view when none runs or the
  // script fails.
  View poll_players() {
    const auto players = running_players(options_.running_app_ids ? options_.running_app_ids()
                                                                  : std::vector<std::string>{});
    if (players.empty()) return {};
    process::Command command;
    command.program = tools::program_for(tools::OSASCRIPT);
    command.args = {"-e", players_script(players)};
    const auto run = run_bounded(std::move(command), t_.poll_limit, *stop_, clock_);
    if (!run || !run->success) return {};
    return parse_players(run->out);
  }

  SharedView view_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<StreamInterrupt> interrupt_;
  Options options_;
  const Timings& t_;
  const Clock& clock_;
};

}  // namespace

std::vector<std::string> running_app_ids() {
  std::vector<std::string> ids;
  for (auto& app : apps::running_apps()) ids.push_back(std::move(app.id));
  return ids;
}

MacMediaObserver::MacMediaObserver(Options options)
    : view_(std::make_shared<base::Locked<View>>(VIEW_LOCK)),
      stop_(std::make_shared<std::atomic<bool>>(false)),
      interrupt_(std::make_shared<StreamInterrupt>()) {
  auto started = base::thread::try_spawn(
      {.name = "morvel-media"},
      [view = view_, stop = stop_, interrupt = interrupt_, options = std::move(options)]() mutable {
        MediaThread(std::move(view), std::move(stop), std::move(interrupt), std::move(options)).run();
      });
  if (started) thread_ = std::move(*started);
}

MacMediaObserver::~MacMediaObserver() {
  stop_->store(true, std::memory_order_release);
  {
    std::lock_guard lock(interrupt_->mutex);
    if (interrupt_->interrupt) interrupt_->interrupt();
  }
  if (thread_) thread_->join();
}

View MacMediaObserver::view() const {
  return view_->with_locked([](const View& v) { return v; });
}

std::optional<MediaStatus> MacMediaObserver::status() const { return view().status; }

std::optional<NowPlaying> MacMediaObserver::now_playing() const { return view().now_playing; }

}  // namespace platform::macos::media
