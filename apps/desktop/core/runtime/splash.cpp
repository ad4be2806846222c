#include "runtime/splash.hpp"

#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "base/logging.hpp"
#include "base/thread.hpp"

namespace runtime::splash {
namespace {

constexpr std::string_view LOG_TARGET = "splash";
using application_context::SPLASH_WINDOW;
using Outcome = std::expected<void, std::string>;
constexpr std::string_view SHELL_GONE = "the shell is gone";

// The result of a job handed to the main thread. A job the event loop drops
// unrun still settles it, so the watcher never waits for nothing.
class PendingOutcome {
 public:
  void settle(Outcome outcome) {
    {
      std::lock_guard lock(mutex_);
      if (!outcome_) outcome_ = std::move(outcome);
    }
    settled_.notify_all();
  }

  Outcome wait() {
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] { return outcome_.has_value(); });
    return *outcome_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable settled_;
  std::optional<Outcome> outcome_;
};

// Settles the outcome as dropped when the job is destroyed without running.
class SettleOnDrop {
 public:
  explicit SettleOnDrop(std::shared_ptr<PendingOutcome> pending) : pending_(std::move(pending)) {}
  SettleOnDrop(SettleOnDrop&&) noexcept = default;
  SettleOnDrop& operator=(SettleOnDrop&&) noexcept = default;
  ~SettleOnDrop() {
    if (pending_) pending_->settle(std::unexpected(std::string("the event loop ended before the window job ran")));
  }
  PendingOutcome& pending() { return *pending_; }

 private:
  std::shared_ptr<PendingOutcome> pending_;
};

// The shell for one call that does not wait, or none once it has gone.
std::shared_ptr<shell::AppHandle> reach(const Watch& watch) { return watch.app.lock(); }

// Runs a window change on the main thread and waits for its result. The shell
// is held only while the change is posted: the job is the shell's own, so it
// runs while the shell exists or is dropped unrun with it.
Outcome on_main(const Watch& watch, std::move_only_function<Outcome(shell::AppHandle&)> change) {
  auto pending = std::make_shared<PendingOutcome>();
  std::expected<void, std::string> posted = std::unexpected(std::string(SHELL_GONE));
  if (auto app = reach(watch)) {
    posted = app->post_to_main([&app = *app, settle = SettleOnDrop(pending), change = std::move(change)]() mutable {
      settle.pending().settle(change(app));
    });
  }
  if (!posted) return std::unexpected(posted.error());
  return pending->wait();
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

void watch_startup(Watch watch) {
  // Unnamed, and let go: the thread ends by itself once the main window is
  // shown and the splash gone.
  auto handle = base::thread::spawn({}, "spawn splash watcher thread", [watch = std::move(watch)] { run(watch); });
  (void)handle;
}

void run(const Watch& watch) {
  const auto started = watch.clock->now();
  const auto elapsed = [&] { return watch.clock->now() - started; };
  watch.sleep(POLL_STEP);

  bool splash_open = false;
  if (!watch.readiness->is_ready()) {
    while (true) {
      if (elapsed() >= GIVE_UP_AFTER) {
        base::logging::warn(LOG_TARGET, "frontend did not report ready in time; showing the window anyway");
        break;
      }
      if (!splash_open && elapsed() >= SPLASH_AFTER) {
        const auto config = splash_window(watch.version, phase(watch.status()));
        auto opened = on_main(watch, [config](shell::AppHandle& app) { return app.open_window(config); });
        if (opened) {
          splash_open = true;
        } else {
          base::logging::warn(LOG_TARGET, "could not open the splash window", {{"error", opened.error()}});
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
      watch.sleep(POLL_STEP);
      if (watch.readiness->is_ready()) break;
    }
  }

  // The main window comes at once; a splash, kept above it, fades out over
  // it rather than holding it back for the fade.
  {
    auto app = reach(watch);
    if (!app) return;
    watch.show_main(*app);
    if (!splash_open) return;
    (void)app->emit_to(SPLASH_WINDOW, CLOSE_EVENT, nullptr);
  }
  // The program may end during the fade: the shell is not held through it.
  watch.sleep(FADE_TIME);
  // A splash that is gone already is fine.
  (void)on_main(watch, [](shell::AppHandle& app) { return app.close_window(SPLASH_WINDOW); });
}

}  // namespace runtime::splash
