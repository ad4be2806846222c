#pragma once

// The application updater as the rest of the program sees it: the shared
// updater state (`Updates`, registered with the application handle by
// `start`), the answers of the update commands, the status record and its
// event "updater://status", and what the tray and the device thread ask about
// updates. The worker thread "morvel-updater" runs only when the build
// enables updates (updater/worker.hpp); this build passes `unsupported`, so
// the state stays `unsupported`, no check or install ever begins, and the
// commands answer as they do without a worker.
//
// Locks: "updater lock" guards the state machine, and a second lock of the
// same name the sender to the worker; neither is ever held across a publish,
// a send, a check or a download, and no other lock is taken while one is
// held. The settings are read under "config lock" before the machine is
// locked, never inside it.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/locked.hpp"
#include "base/thread.hpp"
#include "config/schema.hpp"
#include "ipc/dto/updater.hpp"
#include "shell/app_handle.hpp"
#include "updater/plugin.hpp"
#include "updater/policy.hpp"

namespace updater {

inline constexpr std::string_view UPDATER_LOCK = "updater lock";
inline constexpr std::string_view WORKER_THREAD = "morvel-updater";
// What a command answers when no worker can take it.
inline constexpr std::string_view NOT_AVAILABLE = "Updates are not available in this build.";

// A message to the worker.
struct Command {
  struct Check {};
  struct Install {};
  // The automatic-check preference changed.
  struct Settings {
    bool auto_check = true;
  };
  // The offer was put off: the next automatic check may come this many
  // seconds from now at the latest.
  struct Dismissed {
    std::uint64_t seconds = 0;
  };
  std::variant<Check, Install, Settings, Dismissed> value;
};

// The shared updater state, one per application.
class Updates {
 public:
  Updates(policy::Machine machine, std::shared_ptr<std::atomic<bool>> input_active,
          std::optional<base::channel::Sender<Command>> sender);
  Updates(const Updates&) = delete;
  Updates& operator=(const Updates&) = delete;

  // True while a gesture on the device is open; set by the device thread and
  // read without a lock.
  const std::shared_ptr<std::atomic<bool>> input_active;
  base::Locked<policy::Machine> machine{std::string(UPDATER_LOCK)};
  // Present only when the build enables updates.
  base::Locked<std::optional<base::channel::Sender<Command>>> sender{std::string(UPDATER_LOCK)};

  // Tells the worker to stop, which ends any wait of its at once, closes its
  // channel and waits for it to end: the shut-down's step for the updater.
  // Afterwards every send answers NOT_AVAILABLE.
  void stop_worker();
  // Keeps the started worker's handle for stop_worker.
  void keep_worker(base::thread::JoinHandle worker);
  // What the worker's waits end at.
  std::stop_token worker_stop() const { return stop_.get_token(); }

 private:
  std::stop_source stop_ = base::thread::make_stop_source();
  base::Locked<std::optional<base::thread::JoinHandle>> worker_{"updater worker lock"};
};

// What an enabled updater's worker is built from; unused otherwise.
struct WorkerParts {
  std::shared_ptr<plugin::SelfUpdatePlugin> plugin;
  const base::clock::SteadyClock* steady = &base::clock::system_steady();
  const base::clock::WallClock* wall = &base::clock::system_wall();
};

// Registers `Updates` with the machine as `availability` starts it. Only
// when updates are enabled (and a plug-in is given) does the worker thread
// start; if it cannot, the warning "app updates are off: the updater thread
// did not start" is logged and the program goes on, its commands answering
// NOT_AVAILABLE. The handle must outlive the worker: the program starts the
// updater once, on the handle it keeps until the process ends.
void start(shell::AppHandle& app, const policy::Availability& availability,
           std::shared_ptr<std::atomic<bool>> input_active, bool auto_check, WorkerParts parts = {});

// Hands the command to the worker, or answers NOT_AVAILABLE when there is
// none (or it has ended).
[[nodiscard]] std::expected<void, std::string> send(shell::AppHandle& app, Command command);

// The status record: the machine and the current automatic-check setting;
// without `Updates`, an unsupported machine.
ipc::dto::UpdateStatusDto status(shell::AppHandle& app);

// Emits "updater://status" with the status to every window (a failed emit is
// dropped), then refreshes the tray when the application state exists.
void publish(shell::AppHandle& app);

// `check_for_updates`: from `idle`, the state becomes `checking` and the
// worker is asked for a check; in any other state nothing changes and the
// status is the answer. A check that cannot reach the worker puts the state
// back to `idle`, publishes it and answers NOT_AVAILABLE, so later checks
// are not locked out.
[[nodiscard]] std::expected<ipc::dto::UpdateStatusDto, std::string> check_now(shell::AppHandle& app);

// `install_update`: starts downloading the offered (or failed) release. A
// refusal answers "There is no update to install." or "An update is already
// being installed."; an install that cannot reach the worker leaves the
// release `failed` and answers NOT_AVAILABLE.
[[nodiscard]] std::expected<ipc::dto::UpdateStatusDto, std::string> install(shell::AppHandle& app);

// The version on offer (state `available` or `failed`), else "There is no
// update to install."; what snoozing and skipping act on.
[[nodiscard]] std::expected<semver::Version, std::string> offered(shell::AppHandle& app);

// The offer was snoozed (with the snooze's seconds) or skipped (without):
// the offer is dropped where there is one, a snooze tells the worker when to
// look again, and the status is published and answered.
ipc::dto::UpdateStatusDto dismissed(shell::AppHandle& app, std::optional<std::uint64_t> snooze_seconds);

// The update preferences under "config lock"; the defaults without the
// application state.
config::schema::UpdateSettings settings(shell::AppHandle& app);

// The version text the tray offers: the release while it is available or
// its install failed; none otherwise.
std::optional<std::string> tray_offer(shell::AppHandle& app);

// Whether an application update is pending, for the device thread's firmware
// offer: a held release, or a release available, downloading, ready or
// failed.
bool app_update_due(shell::AppHandle& app);

// Runs `fn` on the machine under "updater lock"; nothing without `Updates`.
// `fn` must not publish, send or take another lock.
void with_machine(shell::AppHandle& app, const std::function<void(policy::Machine&)>& fn);

// A download, signature check or install failed: the release becomes
// `failed` (when it was downloading or ready), the failure is logged (with
// the plug-in's words for it, when there are any) and recorded, and the
// status published.
void fail(shell::AppHandle& app, std::optional<std::string> cause = std::nullopt);

}  // namespace updater
