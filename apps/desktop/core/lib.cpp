#include "lib.hpp"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "activity/log.hpp"
#include "application_context/context.hpp"
#include "base/logging.hpp"
#include "firmware/firmware.hpp"
#include "ipc/commands/table.hpp"
#include "ipc/dto/connection.hpp"
#include "runtime/device_task.hpp"
#include "runtime/host_events_handle.hpp"
#include "runtime/readiness.hpp"
#include "runtime/splash.hpp"
#include "runtime/state.hpp"
#include "shell/autostart.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/paths.hpp"
#include "shell/single_instance.hpp"

namespace morvel {
namespace {

using application_context::MAIN_WINDOW;

// Milliseconds since the kernel started this process, and its resident
// memory in KiB: the start-up figures the log reports at first paint.
long ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  // The start time is field 22; the fields after the name begin at 3.
  for (int index = 3; index <= 22 && fields >> field; ++index) {
  }
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long long started_ms = std::stoll(field) * 1000 / ticks;
  return static_cast<long>(now.tv_sec * 1000LL + now.tv_nsec / 1000000 - started_ms);
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The page's commands: the command table. The ready report only marks the
// page ready; the splash watcher shows the main window.
shell::CommandHandler page_commands(shell::AppHandle& app, ipc::commands::TaskPool& tasks) {
  return ipc::commands::command_handler(app, tasks);
}

shell::TraySpec tray_spec(const application_context::Context& context, bool launch_at_login) {
  shell::TraySpec spec;
  spec.id = "morvel";
  spec.icon = application_context::bundle_icon(context.bundle.icons.front());
  spec.tooltip = context.package.product_name + " · Desktop " + updater::semver::text(context.package.version);
  spec.items = {{"status", "Not connected", false, std::nullopt},
                {"open", "Open Morvel", true, std::nullopt},
                {"launch", "Launch at login", true, launch_at_login},
                {"quit", "Quit", true, std::nullopt}};
  return spec;
}

void on_tray_menu(shell::AppHandle& app, const std::optional<shell::autostart::LaunchAtLogin>& login,
                  const std::string& id) {
  if (id == "open") {
    (void)app.show_window(MAIN_WINDOW);
  } else if (id == "quit") {
    app.request_exit(0);
  } else if (id == "launch" && login) {
    const bool on = login->is_enabled().value_or(false);
    auto changed = on ? login->disable() : login->enable();
    if (!changed) base::logging::warn("lib", "could not change launch at login", {{"error", changed.error()}});
    (void)app.update_tray_item({"launch", "Launch at login", true, login->is_enabled().value_or(false)});
  }
}

}  // namespace

int run(int argc, char** argv) {
  base::logging::install();
  const std::vector<std::string> arguments(argv, argv + argc);
  const bool autostart =
      std::find(arguments.begin() + (argc > 0 ? 1 : 0), arguments.end(), shell::autostart::AUTOSTART_FLAG) !=
      arguments.end();

  auto context = application_context::inner();
  if (!context) {
    std::fprintf(stderr, "morvel: %s\n", context.error().message().c_str());
    return 101;
  }
  auto created = shell::gtk::GtkShell::create(*context, shell::paths::app_data_dir());
  if (!created) {
    std::fprintf(stderr, "morvel: %s\n", created.error().c_str());
    return 1;
  }
  std::shared_ptr<shell::gtk::GtkShell> app = std::move(*created);

  // A second launch hands its arguments over and leaves; the first brings its
  // window forward.
  auto instance = shell::single_instance::acquire(
      shell::single_instance::default_directory(), arguments, [app](shell::single_instance::Arguments handed) {
        base::logging::info("lib", "another launch handed over", {{"arguments", fmt::format("{}", fmt::join(handed, " "))}});
        (void)app->post_to_main([app] { (void)app->show_window(MAIN_WINDOW); });
      });
  if (!instance) {
    std::fprintf(stderr, "morvel: %s\n", instance.error().message().c_str());
    return 1;
  }
  if (std::holds_alternative<shell::single_instance::HandedOver>(*instance)) {
    base::logging::info("lib", "the companion is running already; its window was brought forward");
    return 0;
  }
  base::logging::info("lib", "morvel companion started", {{"autostart", autostart ? "yes" : "no"}});

  // One set of shared records: the device thread publishes into exactly the
  // objects the application state reads.
  auto records = runtime::state::SharedRecords::starting(firmware::initial_status());
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto [commands, command_receiver] = base::channel::unbounded<runtime::state::DeviceCommand>();
  auto [signals, signal_receiver] = base::channel::unbounded<platform::host_events::HostSignal>();
  // Without the power and screen-lock threads the companion works all the
  // same; it only no longer lets go of the device before the host sleeps.
  const auto host_events = runtime::state::HostEventsHandle::start(std::move(signals));
  runtime::device_task::Handed handed{app, records.status, records.activity,
                                      records.firmware, shutdown, std::make_shared<std::atomic<bool>>(false)};
  handed.commands = std::move(command_receiver);
  handed.host_signals = std::move(signal_receiver);
  handed.services = records.services;
  handed.desk_status = records.desk;
  handed.offers = records.offers;
  handed.diagnostics = records.diagnostics;
  auto device_thread = runtime::device_task::spawn(std::move(handed));

  auto state = std::make_shared<runtime::state::AppState>(false, std::move(records), std::move(commands), shutdown,
                                                          std::move(device_thread));
  auto readiness = std::make_shared<runtime::Readiness>();
  app->manage(state);
  app->manage(readiness);

  // Ends before the shell and the state: tasks still running are waited for.
  ipc::commands::TaskPool tasks;
  app->set_command_handler(page_commands(*app, tasks));
  // Closing the main window only hides it.
  app->set_close_handler([&app = *app](std::string_view window) {
    if (window != MAIN_WINDOW) return false;
    (void)app.hide_window(window);
    return true;
  });
  app->set_first_paint_observer([](std::string_view window) {
    base::logging::info("lib", "first paint", {{"window", std::string(window)},
                                                {"ms_since_start", std::to_string(ms_since_process_start())},
                                                {"rss_kib", std::to_string(resident_kib())}});
  });

  // The pages start loading first; the tray is built while they do.
  if (auto opened = app->open_configured_windows(); !opened) {
    std::fprintf(stderr, "morvel: %s\n", opened.error().c_str());
    state->shutdown();
    return 1;
  }

  const auto login = shell::autostart::LaunchAtLogin::for_this_user();
  const bool login_on = login && login->is_enabled().value_or(false);
  if (auto tray = app->create_tray(tray_spec(*context, login_on),
                                   [&app = *app, &login](const std::string& id) { on_tray_menu(app, login, id); });
      !tray) {
    std::fprintf(stderr, "morvel: the tray cannot be built: %s\n", tray.error().c_str());
    state->shutdown();
    return 1;
  }
  // Started at login the main window stays hidden until the user asks for it.
  if (!autostart) {
    runtime::splash::watch_startup(runtime::splash::Watch{
        .app = app,
        .readiness = readiness,
        .version = updater::semver::text(context->package.version),
        .status = [state] { return state->status_snapshot(); },
        .show_main = [app] { (void)app->post_to_main([app] { (void)app->show_window(MAIN_WINDOW); }); },
    });
  }
  const int code = app->run();
  // The device thread says goodbye to the device before it ends.
  state->shutdown();
  base::logging::info("lib", "morvel companion stopped");
  return code;
}

}  // namespace morvel
