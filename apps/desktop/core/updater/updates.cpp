/*
 * Holds the update state that the application and the worker thread share, and offers the
 * operations the rest of the application calls on it. An operation finds the registered Updates
 * through the shell, changes the machine under its lock, releases the lock, and only then sends
 * the worker a command or publishes the new status. When a command cannot be delivered, the state
 * change made for it is taken back or turned into a failure. Calls made before start has
 * registered an Updates get a fallback answer, an error or no effect.
 */
#include "updater/updates.hpp"

#include <utility>

#include "base/logging.hpp"
#include "base/overloaded.hpp"
#include "config/store.hpp"
#include "ipc/dto/app.hpp"
#include "ipc/events.hpp"
#include "runtime/state.hpp"
#include "runtime/tray.hpp"
#include "updater/activity.hpp"
#include "updater/worker.hpp"

namespace updater {
namespace {

using policy::UpdateState;
using runtime::state::AppState;

// The release on offer: available, or failed and ready to be retried.
const policy::Release* offered_release(const policy::Machine& machine) {
  // The pointer leads into the machine itself, so it is good only while the caller holds the lock
  // and leaves the state alone. Every state is listed without a catch-all, so a newly added one
  // does not compile until someone decides whether it offers a release.
  return std::visit(base::Overloaded{
                        [](const UpdateState::Available& state) -> const policy::Release* { return &state.release; },
                        [](const UpdateState::Failed& state) -> const policy::Release* { return &state.release; },
                        [](const UpdateState::Disabled&) -> const policy::Release* { return nullptr; },
                        [](const UpdateState::Unsupported&) -> const policy::Release* { return nullptr; },
                        [](const UpdateState::Idle&) -> const policy::Release* { return nullptr; },
                        [](const UpdateState::Checking&) -> const policy::Release* { return nullptr; },
                        [](const UpdateState::Downloading&) -> const policy::Release* { return nullptr; },
                        [](const UpdateState::ReadyToRestart&) -> const policy::Release* { return nullptr; },
                    },
                    machine.state.value);
}

// An install under way (downloading or ready) turns into a failed one.
void mark_failed(policy::Machine& machine) {
  // States other than the two install states stay as they are, so a failure that arrives late
  // cannot overwrite, say, an idle machine.
  std::visit(base::Overloaded{
                 [&](UpdateState::Downloading& state) { machine.state = UpdateState::Failed{std::move(state.release)}; },
                 [&](UpdateState::ReadyToRestart& state) {
                   // The new state is built, with the release moved into it, before the assignment
                   // destroys the old state that the reference points into.
                   machine.state = UpdateState::Failed{std::move(state.release)};
                 },
                 [](UpdateState::Disabled&) {},
                 [](UpdateState::Unsupported&) {},
                 [](UpdateState::Idle&) {},
                 [](UpdateState::Checking&) {},
                 [](UpdateState::Available&) {},
                 [](UpdateState::Failed&) {},
             },
             machine.state.value);
}

}  // namespace

// Without an application state there is no log to write to, and the entry is dropped. Otherwise
// the recorded event is the one emitted, so log and listeners agree.
void record_activity(shell::AppHandle& app, activity::ActivityKind kind) {
  auto state = app.try_state<AppState>();
  if (!state) return;
  const auto event = state->activity->record(kind);
  ipc::events::emit_activity_log(app, event);
}

// Without a sender, every later send answers that updates are not available.
Updates::Updates(policy::Machine start, std::shared_ptr<std::atomic<bool>> input_active,
                 std::optional<base::channel::Sender<Command>> worker_sender)
    : input_active(std::move(input_active)),
      machine(std::string(UPDATER_LOCK), std::move(start)),
      sender(std::string(UPDATER_LOCK), std::move(worker_sender)) {}

void Updates::keep_worker(base::thread::JoinHandle worker) {
  worker_.with_locked([&](std::optional<base::thread::JoinHandle>& held) { held = std::move(worker); });
}

// The order matters: the stop is requested first, then dropping the sender wakes the worker, and
// only then is it joined. Joining earlier would wait for a thread nobody had told to end. A second
// call finds both the sender and the handle gone and does nothing more.
void Updates::stop_worker() {
  stop_.request_stop();
  // The sender is dropped outside the lock: that is what wakes the worker.
  auto dropped = sender.with_locked([](std::optional<base::channel::Sender<Command>>& held) {
    return std::exchange(held, std::nullopt);
  });
  dropped.reset();
  // The handle is taken out under the lock but joined after it, so the lock is not held for as
  // long as the worker needs to finish.
  auto worker = worker_.with_locked(
      [](std::optional<base::thread::JoinHandle>& held) { return std::exchange(held, std::nullopt); });
  if (worker) worker->join();
}

// Registers an Updates even when updates are disabled, so that status has a machine to report. A
// worker thread is started only when they are enabled and a plug-in was given.
void start(shell::AppHandle& app, const policy::Availability& availability,
           std::shared_ptr<std::atomic<bool>> input_active, bool auto_check, WorkerParts parts) {
  auto [commands, receiver] = base::channel::unbounded<Command>();
  const bool enabled = std::holds_alternative<policy::Availability::Enabled>(availability.value);
  std::optional<base::channel::Sender<Command>> kept;
  if (enabled) kept = std::move(commands);
  auto updates =
      std::make_shared<Updates>(policy::Machine::start(availability), std::move(input_active), std::move(kept));
  // This has to come before the thread is spawned: a second start leaves here, and no second
  // worker runs beside the first.
  if (!app.manage(updates)) {
    base::logging::warn(LOG_TARGET, "the updater was started twice; the first one stays");
    return;
  }
  if (!enabled) return;

  std::optional<base::thread::JoinHandle> thread;
  if (parts.plugin) {
    // The clocks are dereferenced here, so whoever passes a plug-in must pass both of them too.
    // APP_VERSION must be a version that parse accepts.
    Worker::Parts worker_parts{
        app, updates, std::move(parts.plugin), *parts.steady, *parts.wall, *semver::parse(ipc::dto::APP_VERSION)};
    // The thread owns the receiver and its share of the Updates. Worker and pacer are built on the
    // thread itself, so they live exactly as long as the run does.
    auto spawned = base::thread::try_spawn(
        {.name = std::string(WORKER_THREAD)},
        [worker_parts = std::move(worker_parts), auto_check, receiver = std::move(receiver),
         stop = updates->worker_stop()]() mutable {
          Worker worker(std::move(worker_parts), auto_check);
          ChannelPacer pacer(std::move(receiver), std::move(stop));
          worker.run(pacer);
        });
    // A failed spawn leaves the handle empty and ends in the same branch as a missing plug-in.
    if (spawned) thread = std::move(*spawned);
  }
  if (!thread) {
    // The sender stays; with its receiver gone every command answers that
    // updates are not available.
    base::logging::warn(LOG_TARGET, "app updates are off: the updater thread did not start");
    return;
  }
  updates->keep_worker(std::move(*thread));
}

// Success means that the channel took the command, not that the worker has acted on it.
std::expected<void, std::string> send(shell::AppHandle& app, Command command) {
  auto updates = app.try_state<Updates>();
  if (!updates) return std::unexpected(std::string(NOT_AVAILABLE));
  // A value the worker did not take comes back; it is destroyed after the
  // lock is released.
  std::optional<Command> returned;
  const bool sent = updates->sender.with_locked([&](std::optional<base::channel::Sender<Command>>& held) {
    if (!held) return false;
    auto delivered = held->send(std::move(command));
    if (!delivered) returned = std::move(delivered.error().value);
    return delivered.has_value();
  });
  if (!sent) return std::unexpected(std::string(NOT_AVAILABLE));
  return {};
}

// Gives a copy, so the caller reads it without the lock; the defaults stand in when there is no
// application state or no configuration.
config::schema::UpdateSettings settings(shell::AppHandle& app) {
  auto state = app.try_state<AppState>();
  if (!state || !state->config) return {};
  return state->config->with_locked([](const config::store::ConfigStore& store) { return store.file().updates; });
}

ipc::dto::UpdateStatusDto status(shell::AppHandle& app) {
  // The setting is read before the machine is locked: no lock is taken
  // while another is held.
  const bool auto_check = settings(app).auto_check;
  auto updates = app.try_state<Updates>();
  if (!updates) return ipc::dto::update_status_dto(policy::Machine{}, auto_check);
  return updates->machine.with_locked(
      [&](const policy::Machine& machine) { return ipc::dto::update_status_dto(machine, auto_check); });
}

// Reading the status locks the machine, so this must be called after the caller's own lock on it
// has been released.
void publish(shell::AppHandle& app) {
  ipc::events::emit_update_status(app, status(app));
  // The tray posts its menu changes to the main thread and never waits.
  if (auto state = app.try_state<AppState>()) runtime::lifecycle::refresh_tray(app, state->status_snapshot());
}

std::expected<ipc::dto::UpdateStatusDto, std::string> check_now(shell::AppHandle& app) {
  auto updates = app.try_state<Updates>();
  if (!updates) return std::unexpected(std::string(NOT_AVAILABLE));
  // Test and change happen under one lock, so of two calls at the same moment only one begins a
  // check. The other gets the current status, not an error.
  const bool began = updates->machine.with_locked([](policy::Machine& machine) {
    if (machine.state != UpdateState::Idle{}) return false;
    machine.state = UpdateState::Checking{};
    return true;
  });
  if (!began) return status(app);
  if (auto sent = send(app, Command{Command::Check{}}); !sent) {
    // Left `checking`, no check could ever begin again: the state goes back
    // to `idle`, as after a check that failed.
    updates->machine.with_locked([](policy::Machine& machine) {
      // The lock was free in between, so the state is looked at again; one that has moved on since
      // then is left alone.
      if (machine.state == UpdateState::Checking{}) machine.state = UpdateState::Idle{};
    });
    publish(app);
    return std::unexpected(std::move(sent.error()));
  }
  publish(app);
  return status(app);
}

std::expected<ipc::dto::UpdateStatusDto, std::string> install(shell::AppHandle& app) {
  auto updates = app.try_state<Updates>();
  if (!updates) return std::unexpected(std::string(NOT_AVAILABLE));
  // The machine decides whether an install may begin, and its refusal is passed on as text without
  // any change being published.
  auto begun = updates->machine.with_locked([](policy::Machine& machine) { return machine.begin_install(); });
  if (!begun) return std::unexpected(std::string(policy::text(begun.error())));
  if (auto sent = send(app, Command{Command::Install{}}); !sent) {
    // The failed state keeps the release, so it is still on offer and the user can try again.
    updates->machine.with_locked(mark_failed);
    publish(app);
    return std::unexpected(std::move(sent.error()));
  }
  publish(app);
  return status(app);
}

std::expected<semver::Version, std::string> offered(shell::AppHandle& app) {
  auto updates = app.try_state<Updates>();
  std::optional<semver::Version> version;
  if (updates) {
    // The version is copied while the lock is held, because the release it is read from belongs to
    // the machine.
    version = updates->machine.with_locked([](const policy::Machine& machine) -> std::optional<semver::Version> {
      if (const auto* release = offered_release(machine)) return release->version;
      return std::nullopt;
    });
  }
  if (!version) return std::unexpected(std::string(policy::NOTHING_TO_INSTALL));
  return std::move(*version);
}

ipc::dto::UpdateStatusDto dismissed(shell::AppHandle& app, std::optional<std::uint64_t> snooze_seconds) {
  if (auto updates = app.try_state<Updates>()) {
    // Nothing offered, or an install under way: the dismissal changes
    // nothing, and the status says so.
    (void)updates->machine.with_locked([](policy::Machine& machine) { return machine.dismiss(); });
  }
  // The worker hears of a dismissal only when a snooze time is given. A failed send is ignored,
  // since the machine has already handled the dismissal itself.
  if (snooze_seconds) (void)send(app, Command{Command::Dismissed{*snooze_seconds}});
  publish(app);
  return status(app);
}

// Chooses as offered does, but answers none where that gives an error. While a download runs or a
// restart is pending there is nothing to offer.
std::optional<std::string> tray_offer(shell::AppHandle& app) {
  auto updates = app.try_state<Updates>();
  if (!updates) return std::nullopt;
  return updates->machine.with_locked([](const policy::Machine& machine) -> std::optional<std::string> {
    if (const auto* release = offered_release(machine)) return semver::text(release->version);
    return std::nullopt;
  });
}

bool app_update_due(shell::AppHandle& app) {
  auto updates = app.try_state<Updates>();
  if (!updates) return false;
  return updates->machine.with_locked([](const policy::Machine& machine) {
    // Wider than what the tray offers: a value in held is enough, even if the state has no
    // release.
    return machine.held.has_value() || machine.state.release() != nullptr;
  });
}

// The function runs under the machine's lock, so it must not call status, publish or anything else
// here that locks the machine. Without an Updates it is not called at all.
void with_machine(shell::AppHandle& app, const std::function<void(policy::Machine&)>& fn) {
  if (auto updates = app.try_state<Updates>()) updates->machine.with_locked(fn);
}

void fail(shell::AppHandle& app, std::optional<std::string> cause) {
  if (cause) {
    base::logging::info(LOG_TARGET, "app update install failed", {{"error", std::move(*cause)}});
  } else {
    base::logging::info(LOG_TARGET, "app update install failed");
  }
  // The state changes before anything is announced, so the status published at the end already
  // shows the failure.
  with_machine(app, mark_failed);
  record_activity(app, activity::ActivityKind::AppUpdateInstallFailed);
  publish(app);
}

}  // namespace updater
