#include "runtime/startup.hpp"

#include <utility>

#include "activity/log.hpp"
#include "base/logging.hpp"
#include "config/store.hpp"
#include "firmware/firmware.hpp"
#include "ipc/dto/desk_status.hpp"
#include "runtime/lifecycle.hpp"
#include "runtime/readiness.hpp"
#include "runtime/state.hpp"
#include "runtime/tray.hpp"
#include "runtime/window_lifecycle.hpp"
#include "shell/autostart.hpp"
#include "updater/semver.hpp"
#include "updater/updates.hpp"

namespace runtime::startup {

void start_updater_as_built(shell::AppHandle& app, const UpdaterStart& start) {
  updater::start(app, start.availability, start.input_active, start.auto_check);
}

namespace {

constexpr std::string_view LOG_TARGET = "startup";

// Opens the user's settings on the application's data directory, taking over
// the earlier data folder's file first when this one has none. Without a
// data directory the defaults are kept in memory.
config::store::ConfigStore open_settings(shell::AppHandle& app, config::store::Files& files) {
  const auto dir = app.app_data_dir();
  if (!dir) return config::store::ConfigStore::without_directory();
  if (config::store::adopt_earlier_config(files, *dir)) base::logging::info(LOG_TARGET, SETTINGS_ADOPTED);
  return config::store::ConfigStore::open(*dir, files);
}

// What the activity log says about how the settings were opened; the page
// reads it later, so nothing is emitted.
std::optional<activity::ActivityKind> notice_entry(std::optional<config::store::ConfigNotice> notice) {
  if (!notice) return std::nullopt;
  switch (*notice) {
    case config::store::ConfigNotice::RecoveredCorrupt:
    case config::store::ConfigNotice::RecoveredNewerVersion: return activity::ActivityKind::ConfigRecovered;
    case config::store::ConfigNotice::Migrated: return activity::ActivityKind::ConfigSaved;
    case config::store::ConfigNotice::BackupFailed: return activity::ActivityKind::ConfigSaveFailed;
    // The entry that names where they are tells of it.
    case config::store::ConfigNotice::SettingsSetAside: return std::nullopt;
  }
  return std::nullopt;
}

// What the activity log says when the settings came back from the copy a
// failed reset kept them in: restored in place, or still read from there.
std::optional<activity::ActivityDetail> recovered_copy_entry(
    const std::optional<config::store::RecoveredCopy>& recovered) {
  if (!recovered) return std::nullopt;
  const std::string file = recovered->file.string();
  if (recovered->put_back) return activity::ActivityDetail::SettingsRestored{file};
  return activity::ActivityDetail::SettingsKept{file};
}

// The detail of the entry for settings opening set aside, unused: it names
// where they are kept.
std::optional<activity::ActivityDetail> set_aside_entry(const std::vector<std::filesystem::path>& files) {
  if (files.empty()) return std::nullopt;
  return activity::ActivityDetail::SettingsSetAside{{files.begin(), files.end()}};
}

}  // namespace

void connect_shell(shell::AppHandle& app, ipc::commands::TaskPool& tasks) {
  if (auto login = shell::autostart::LaunchAtLogin::for_this_user()) {
    (void)app.manage(std::make_shared<shell::autostart::LaunchAtLogin>(std::move(*login)));
  }
  app.set_close_handler([&app](std::string_view window) { return lifecycle::on_window_event(app, window); });
  app.set_command_handler(ipc::commands::command_handler(app, tasks));
}

std::expected<void, std::string> setup_app(const std::shared_ptr<shell::AppHandle>& app, Setup setup) {
  auto [commands, command_receiver] = base::channel::unbounded<state::DeviceCommand>();
  auto [signals, signal_receiver] = base::channel::unbounded<platform::host_events::HostSignal>();
  // The application's exit flag: a stop asked for from here on (a stop
  // signal, the tray's Quit), or asked for already, reaches the device thread
  // at once, and a stop signal does even before its request is made. From
  // then on the thread opens no port and greets no device while the loop
  // winds down. It is joined once the loop has ended (on_exit).
  auto shutdown = app->exit_flag();
  auto status = state::make_shared_connection_status(ipc::dto::initial_connection_status());
  auto activity_log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);

  auto store = open_settings(*app, *setup.files);
  if (auto entry = notice_entry(store.notice())) (void)activity_log->record(*entry);
  if (auto detail = set_aside_entry(store.set_aside_settings())) {
    (void)activity_log->record(activity::ActivityKind::ConfigRecovered, std::move(detail));
  }
  if (auto detail = recovered_copy_entry(store.recovered_copy())) {
    (void)activity_log->record(activity::ActivityKind::ConfigRecovered, std::move(detail));
  }
  const auto resolved = store.resolved();
  const bool auto_check = store.file().updates.auto_check;

  auto desk_status = state::make_shared_desk_status(*resolved);
  auto firmware_status = state::make_shared_firmware_status(firmware::initial_status());
  auto diagnostics = state::make_shared_diagnostics();
  auto services = desk::catalog::new_services_slot();
  auto input_active = std::make_shared<std::atomic<bool>>(false);
  auto offers = state::make_shared_offer_tracker();

  device_task::Handed handed{app, status, activity_log, firmware_status, shutdown, input_active};
  handed.config = resolved;
  handed.commands = std::move(command_receiver);
  handed.host_signals = std::move(signal_receiver);
  handed.services = services;
  handed.desk_status = desk_status;
  handed.offers = offers;
  handed.diagnostics = diagnostics;
  auto device_thread = setup.steps.spawn_device(std::move(handed));

  // The application state shares exactly the objects the device thread holds.
  state::SharedRecords records{
      .status = std::move(status),
      .activity = std::move(activity_log),
      .firmware = std::move(firmware_status),
      .offers = std::move(offers),
      .diagnostics = std::move(diagnostics),
      .services = std::move(services),
      .desk = std::move(desk_status),
      .config = state::make_shared_config_store(std::move(store)),
  };
  auto app_state = std::make_shared<state::AppState>(false, std::move(records), std::move(commands), shutdown,
                                                     std::move(device_thread));
  (void)app->manage(app_state);

  (void)app->manage(std::make_shared<state::HostEventsHandle>(setup.steps.start_host_events(std::move(signals))));

  setup.steps.start_updater(*app, UpdaterStart{setup.availability, input_active, auto_check});

  if (auto built = lifecycle::build_tray(*app, setup.package); !built) return built;

  auto readiness = std::make_shared<Readiness>();
  (void)app->manage(readiness);

  if (window_lifecycle::launched_at_login(setup.arguments)) {
    // Started at login: the window stays hidden until the user asks for it.
    app_state->lifecycle.with_locked([](window_lifecycle::WindowLifecycle& lifecycle) { lifecycle.visible = false; });
  } else {
    auto watcher = setup.steps.watch_startup(splash::Watch{
        .app = app,
        .readiness = readiness,
        .version = updater::semver::text(setup.package.version),
        .status = [app_state] { return app_state->status_snapshot(); },
        .show_main = [](shell::AppHandle& shell) { lifecycle::show_main(shell); },
    });
    // Kept by the shell for the shut-down to stop; the watcher itself holds
    // the shell only weakly.
    if (watcher) (void)app->manage(std::move(watcher));
  }
  return {};
}

void on_exit(shell::AppHandle& app) {
  if (auto watcher = app.try_state<splash::Watcher>()) watcher->stop();
  if (auto updates = app.try_state<updater::Updates>()) updates->stop_worker();
  if (auto state = app.try_state<state::AppState>()) state->shutdown();
  if (auto host_events = app.try_state<state::HostEventsHandle>()) host_events->stop();
}

}  // namespace runtime::startup
