#pragma once

// The set-up the program runs once on the main thread before its event loop
// takes over: every shared record, the user's settings, the device thread,
// the application state, the host's power and lock signals, the updater, the
// tray and the start-up watcher, in that order. Every record the device
// thread shares exists before it starts, so it never waits for the window
// side; the application state is registered only once the device thread
// runs; the tray is built after the host events and the updater.
//
// Each step that starts something runs through `Steps`, so tests can stand
// in for the threads and see the order.

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application_context/context.hpp"
#include "base/channel.hpp"
#include "base/thread.hpp"
#include "config/store_files.hpp"
#include "ipc/commands/table.hpp"
#include "platform/host_events.hpp"
#include "runtime/device_task.hpp"
#include "runtime/host_events_handle.hpp"
#include "runtime/splash.hpp"
#include "updater/policy.hpp"

namespace runtime::startup {

// The log line when a settings file of the earlier data folder was taken over.
inline constexpr std::string_view SETTINGS_ADOPTED = "settings adopted from the earlier app data folder";

// What the updater is started with.
struct UpdaterStart {
  updater::policy::Availability availability;
  std::shared_ptr<std::atomic<bool>> input_active;
  // The settings' automatic update check, as opened.
  bool auto_check = false;
};

// The updater as the build's availability has it.
void start_updater_as_built(shell::AppHandle& app, const UpdaterStart& start);

// The steps that start threads or watchers.
struct Steps {
  std::function<base::thread::JoinHandle(device_task::Handed)> spawn_device = [](device_task::Handed handed) {
    return device_task::spawn(std::move(handed));
  };
  std::function<state::HostEventsHandle(base::channel::Sender<platform::host_events::HostSignal>)> start_host_events =
      &state::HostEventsHandle::start;
  // Registers the updater; its worker thread runs only when updates are
  // enabled (this build's are unsupported).
  std::function<void(shell::AppHandle&, const UpdaterStart&)> start_updater = &start_updater_as_built;
  // The watcher the shut-down stops; none when a test stands in for it.
  std::function<std::shared_ptr<splash::Watcher>(splash::Watch)> watch_startup = &splash::watch_startup;
};

struct Setup {
  // The process's arguments, the program's path first.
  std::vector<std::string> arguments;
  application_context::PackageInfo package;
  updater::policy::Availability availability{updater::policy::Availability::Unsupported{}};
  // The file layer the settings store works through; it must outlive the
  // program.
  config::store::Files* files = &config::store::system_files();
  Steps steps;
};

// What the windows are answered with, handed to the shell before they open:
// the user's launch-at-login entry, the close handler and the command table,
// whose long commands run on `tasks` (it must outlive the event loop).
void connect_shell(shell::AppHandle& app, ipc::commands::TaskPool& tasks);

// Runs the set-up on the main thread. `app` is shared with the device thread
// and the watcher, which may outlive the caller's frame. A tray that cannot
// be built fails the set-up; the steps after it do not run. From the set-up
// on, an exit request sets the shutdown flag the moment it is made.
[[nodiscard]] std::expected<void, std::string> setup_app(const std::shared_ptr<shell::AppHandle>& app, Setup setup);

// What the event loop's end does: stops the start-up watcher, the updater's
// worker, the device thread (it says goodbye to the device) and the host's
// power and lock threads, and waits for each, so none outlives the shut-down.
// It leaves the windows alone and waits for nothing the main thread would
// have to run. Safe to call again.
void on_exit(shell::AppHandle& app);

}  // namespace runtime::startup
