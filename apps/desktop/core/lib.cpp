#include "lib.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "application_context/context.hpp"
#include "base/logging.hpp"
#include "base/thread.hpp"
#include "ipc/commands/table.hpp"
#include "runtime/lifecycle.hpp"
#include "runtime/process_figures.hpp"
#include "runtime/readiness.hpp"
#include "runtime/startup.hpp"
#include "runtime/state.hpp"
#include "runtime/window_lifecycle.hpp"
#include "shell/gtk/display_loss.hpp"
#include "shell/gtk/engine_helpers.hpp"
#include "shell/gtk/exit_signals.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/paths.hpp"
#include "shell/single_instance.hpp"

namespace morvel {
namespace {

constexpr std::string_view LOG_TARGET = "lib";
// The context is assembled on a thread of its own with a large stack.
constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

// Milliseconds since the kernel started this process, and its resident
// memory in KiB: the start-up figures the log reports at first paint.
long ms_since_process_start() {
  std::ifstream in("/proc/self/stat");
  std::string line;
  std::getline(in, line);
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  return runtime::process_figures::ms_since_start(line, now.tv_sec * 1000LL + now.tv_nsec / 1000000,
                                                  ::sysconf(_SC_CLK_TCK))
      .value_or(-1);
}

long resident_kib() {
  std::ifstream in("/proc/self/status");
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return runtime::process_figures::resident_kib(status).value_or(-1);
}

// Builds the application context on its own thread and waits for it. None
// when the thread ended without one.
std::optional<std::expected<application_context::Context, application_context::ContextError>> assemble_context() {
  std::optional<std::expected<application_context::Context, application_context::ContextError>> made;
  auto thread = base::thread::spawn({.name = "morvel-context", .stack_size = CONTEXT_STACK},
                                    "unable to create thread with 8MiB stack",
                                    [&made] { made = application_context::inner(); });
  thread.join();
  return made;
}

// The companion from its start to the end of its shut-down, on the main
// thread; the status it exits with. It takes a lost display over once the
// shell has opened it, in `display_loss`, which lasts until the program's end.
int run_companion(int argc, char** argv, const shell::gtk::engine_helpers::Inherited& inherited,
                  std::optional<shell::gtk::DisplayLoss>& display_loss) {
  // First, so every way of ending leaves through the one shut-down below.
  shell::gtk::ExitSignals exit_signals;
  const std::vector<std::string> arguments(argv, argv + argc);

  auto assembled = assemble_context();
  if (!assembled || !*assembled) {
    std::fprintf(stderr, "morvel: creating the generated application context failed: %s\n",
                 assembled ? assembled->error().message().c_str() : "its thread ended early");
    return 101;
  }
  // The shell keeps a reference to it: it lives until the program ends.
  const application_context::Context& context = **assembled;

  // A second launch hands its arguments over and leaves; the first shows its
  // main window. The shell the handler reaches exists only from further down.
  auto handed_to = std::make_shared<base::Locked<std::weak_ptr<shell::AppHandle>>>("second launch lock");
  const auto instance_folder = shell::single_instance::default_directory();
  if (!instance_folder) {
    std::fprintf(stderr, "morvel: %s\n", instance_folder.error().message().c_str());
    return 1;
  }
  auto instance = shell::single_instance::acquire(
      *instance_folder, arguments, [handed_to](shell::single_instance::Arguments handed) {
        auto app = handed_to->with_locked([](const std::weak_ptr<shell::AppHandle>& app) { return app.lock(); });
        base::logging::info(LOG_TARGET, "another launch handed over",
                            {{"arguments", fmt::format("{}", fmt::join(handed, " "))}});
        if (app) runtime::lifecycle::show_main(*app);
      });
  if (!instance) {
    std::fprintf(stderr, "morvel: %s\n", instance.error().message().c_str());
    return 1;
  }
  if (std::holds_alternative<shell::single_instance::HandedOver>(*instance)) {
    base::logging::info(LOG_TARGET, "the companion is running already; its window was brought forward");
    return 0;
  }

  auto created = shell::gtk::GtkShell::create(context, shell::paths::app_data_dir());
  if (!created) {
    std::fprintf(stderr, "morvel: error while building the Morvel application: %s\n", created.error().c_str());
    return 1;
  }
  std::shared_ptr<shell::gtk::GtkShell> app = std::move(*created);
  handed_to->with_locked([&](std::weak_ptr<shell::AppHandle>& target) { target = app; });
  // A signal now tells the device thread to stop at once, however busy the
  // loop is; one that came already does before the set-up starts it.
  const auto forwarding = exit_signals.forward_to(app);
  // The one shut-down, however the program ends: the device thread says
  // goodbye to the device and is joined, and later launches are no longer
  // listened for (none then holds the shell past this thread's last use of
  // it). It leaves the windows alone, so a lost display runs it too; it runs
  // once, and a second caller waits for the first.
  std::once_flag stopped;
  const auto shut_down = [&] {
    std::call_once(stopped, [&] {
      runtime::startup::on_exit(*app);
      std::get<std::unique_ptr<shell::single_instance::Primary>>(*instance).reset();
      base::logging::info(LOG_TARGET, "morvel companion stopped");
    });
  };
  display_loss.emplace(inherited);
  // Ends before what the shut-down uses: by then it has run, or was not needed.
  const auto shut_down_on_display_loss = display_loss->shut_down_first(shut_down);
  // Ends after the loop, before the shell: tasks still running are waited for.
  ipc::commands::TaskPool tasks;
  runtime::startup::connect_shell(*app, tasks);
  app->set_first_paint_observer([](std::string_view window) {
    base::logging::info(LOG_TARGET, "first paint", {{"window", std::string(window)},
                                                    {"ms_since_start", std::to_string(ms_since_process_start())},
                                                    {"rss_kib", std::to_string(resident_kib())}});
  });
  base::logging::info(LOG_TARGET, "morvel companion started",
                      {{"autostart", runtime::window_lifecycle::launched_at_login(arguments) ? "yes" : "no"}});

  // The pages start loading first; the set-up runs while they do, and before
  // the loop hands any of their calls to the commands.
  if (auto opened = app->open_configured_windows(); !opened) {
    std::fprintf(stderr, "morvel: error while building the Morvel application: %s\n", opened.error().c_str());
    return 1;
  }
  runtime::startup::Setup setup;
  setup.arguments = arguments;
  setup.package = context.package;
  if (auto set_up = runtime::startup::setup_app(app, std::move(setup)); !set_up) {
    std::fprintf(stderr, "morvel: the application could not be set up: %s\n", set_up.error().c_str());
    runtime::startup::on_exit(*app);
    return 1;
  }

  // Quit from the tray and the signals that end a program all end the loop,
  // and their request has told the device thread to stop already; it then
  // says goodbye to the device before it ends.
  const int code = app->run();
  shut_down();
  return code;
}

}  // namespace

int run(int argc, char** argv) {
  // Before the program starts a process of its own: a child it has now was
  // handed over by what started it, and is none of its business.
  const auto inherited = shell::gtk::engine_helpers::Inherited::note();
  base::logging::install();
  // A display lost on the way out below ends the program from where it is
  // found, with the helpers ended, and not in GDK's way.
  std::optional<shell::gtk::DisplayLoss> display_loss;
  const int code = run_companion(argc, argv, inherited, display_loss);
  // The windows and the web context are gone, and every child of the
  // program's own has been reaped by its owner: what is left below that the
  // program started is the web engine's helpers, which would otherwise
  // outlive the program.
  shell::gtk::engine_helpers::end_all_on_the_way_out(inherited);
  // Each thread was stopped and waited for by its owner on the way out; one
  // still running now would run on into the process's exit handlers.
  if (const auto left = base::thread::running(); !left.empty()) {
    base::logging::error(LOG_TARGET, "threads still running as the program ends",
                         {{"threads", fmt::format("{}", fmt::join(left, ","))}});
  }
  return code;
}

}  // namespace morvel
