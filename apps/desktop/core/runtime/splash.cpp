#include "runtime/splash.hpp"

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <utility>

#include "base/logging.hpp"
#include "base/thread.hpp"

namespace runtime::splash {
namespace {

constexpr std::string_view LOG_TARGET = "splash";
using application_context::SPLASH_WINDOW;
using Outcome = std::expected<void, std::string>;

// The result of a job handed to the main thread: its outcome, or none when
// the event loop dropped it unrun. Settled either way, so the watcher never
// waits for nothing.
class PendingOutcome {
 public:
  void settle(std::optional<Outcome> outcome) {
    {
      std::lock_guard lock(mutex_);
      if (settled_) return;
      settled_ = true;
      outcome_ = std::move(outcome);
    }
    changed_.notify_all();
  }

  // The outcome once settled; none when the job was dropped or the stop came
  // first.
  std::optional<Outcome> wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return settled_; })) return std::nullopt;
    return outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  bool settled_ = false;
  std::optional<Outcome> outcome_;
};

// Settles the outcome as dropped when the job is destroyed without running.
class SettleOnDrop {
 public:
  explicit SettleOnDrop(std::shared_ptr<PendingOutcome> pending) : pending_(std::move(pending)) {}
  SettleOnDrop(SettleOnDrop&&) noexcept = default;
  SettleOnDrop& operator=(SettleOnDrop&&) noexcept = default;
  ~SettleOnDrop() {
    if (pending_) pending_->settle(std::nullopt);
  }
  PendingOutcome& pending() { return *pending_; }

 private:
  std::shared_ptr<PendingOutcome> pending_;
};

// The shell for one call that does not wait, or none once it has gone.
std::shared_ptr<shell::AppHandle> reach(const Watch& watch) { return watch.app.lock(); }

// Runs a window change on the main thread and waits for its result. The shell
// is held only while the change is posted: the job is the shell's own, so it
// runs while the shell exists or is dropped unrun with it. None when the
// change cannot run any more (the shell or its event loop is gone) or the
// watcher is stopped: the watcher then has nothing left to do.
std::optional<Outcome> on_main(const Watch& watch, const std::stop_token& stop,
                               std::move_only_function<Outcome(shell::AppHandle&)> change) {
  auto pending = std::make_shared<PendingOutcome>();
  {
    auto app = reach(watch);
    if (!app) return std::nullopt;
    // Refused only once the loop has ended. A change the watcher has given
    // up on by the time the main thread comes to it is not made.
    auto posted = app->post_to_main(
        [&app = *app, stop, settle = SettleOnDrop(pending), change = std::move(change)]() mutable {
          if (stop.stop_requested()) return;
          settle.pending().settle(change(app));
        });
    if (!posted) return std::nullopt;
  }
  return pending->wait(stop);
}

}  // namespace

std::string_view phase(const ipc::dto::ConnectionStatusDto& status) {
  const bool untried =
      status.connection == morvel_model::connection::ConnectionState::Disconnected && status.retry_count == 0;
  return untried ? "starting" : "looking";
}

application_context::WindowConfig splash_window(std::string_view version, std::string_view phase) {
  application_context::WindowConfig config;
  config.label = std::string(SPLASH_WINDOW);
  config.page = "splash.html?v=" + std::string(version) + "&phase=" + std::string(phase);
  config.title = "Morvel";
  config.width = 280;
  config.height = 240;
  config.resizable = false;
  config.minimizable = false;
  config.maximizable = false;
  config.closable = false;
  config.decorated = false;
  config.always_on_top = true;
  config.visible = true;
  config.transparent = false;
  return config;
}

Watcher::Watcher(Watch watch)
    : thread_("splash watcher lock",
              base::thread::spawn({}, "spawn splash watcher thread",
                                  [watch = std::move(watch), stop = stop_.get_token()] { run(watch, stop); })) {}

Watcher::~Watcher() { stop(); }

void Watcher::stop() {
  stop_.request_stop();
  // Joined under the lock: a second caller waits for the first, then finds
  // the thread joined.
  thread_.with_locked([](base::thread::JoinHandle& thread) { thread.join(); });
}

std::shared_ptr<Watcher> watch_startup(Watch watch) { return std::make_shared<Watcher>(std::move(watch)); }

void run(const Watch& watch, std::stop_token stop) {
  const auto started = watch.clock->now();
  const auto elapsed = [&] { return watch.clock->now() - started; };
  if (!watch.sleep(POLL_STEP, stop)) return;

  bool splash_open = false;
  if (!watch.readiness->is_ready()) {
    while (true) {
      if (elapsed() >= GIVE_UP_AFTER) {
        base::logging::warn(LOG_TARGET, "frontend did not report ready in time; showing the window anyway");
        break;
      }
      if (!splash_open && elapsed() >= SPLASH_AFTER) {
        const auto config = splash_window(watch.version, phase(watch.status()));
        auto opened = on_main(watch, stop, [config](shell::AppHandle& app) { return app.open_window(config); });
        if (!opened) return;
        if (*opened) {
          splash_open = true;
        } else {
          base::logging::warn(LOG_TARGET, "could not open the splash window", {{"error", opened->error()}});
        }
      }
      if (splash_open) {
        // Sent on every pass, not only on a change: the page subscribes only
        // once its script has run, and a change before that would otherwise
        // leave it showing the phase from its address for the whole wait.
        auto app = reach(watch);
        if (!app) return;
        (void)app->emit_to(SPLASH_WINDOW, PHASE_EVENT, std::string(phase(watch.status())));
      }
      if (!watch.sleep(POLL_STEP, stop)) return;
      if (watch.readiness->is_ready()) break;
    }
  }

  // The main window comes at once; a splash, kept above it, fades out over
  // it rather than holding it back for the fade.
  {
    auto app = reach(watch);
    if (!app || stop.stop_requested()) return;
    watch.show_main(*app);
    if (!splash_open) return;
    (void)app->emit_to(SPLASH_WINDOW, CLOSE_EVENT, nullptr);
  }
  // The program may end during the fade: the shell is not held through it.
  if (!watch.sleep(FADE_TIME, stop)) return;
  // A splash that is gone already is fine.
  (void)on_main(watch, stop, [](shell::AppHandle& app) { return app.close_window(SPLASH_WINDOW); });
}

}  // namespace runtime::splash
