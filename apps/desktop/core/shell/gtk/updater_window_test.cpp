// The application updater behind the real window and the command table: this
// build's page is told updates are unsupported; a build with updates enabled
// and a fake self-update plug-in shows the page the offer and the download's
// progress as events.

#include <chrono>

#include <gtest/gtest.h>

#include "fake_update_plugin.hpp"
#include "ipc/commands/table.hpp"
#include "runtime/readiness.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_names.hpp"
#include "updater/updates.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using runtime::state::DeviceCommand;
using morvel::test_support::thread_names;
using test_support::spin_until;

// The window with the command table and the updater started as asked.
class UpdaterWindow : public testing::Test {
 protected:
  void open(const updater::policy::Availability& availability, updater::WorkerParts parts = {}) {
    auto created = GtkShell::create(test_support::context(), data_.path());
    ASSERT_TRUE(created) << created.error();
    shell_ = std::move(*created);
    firmware::FirmwareStatus firmware;
    state_ = std::make_shared<runtime::state::AppState>(false, runtime::state::SharedRecords::starting(firmware),
                                                        std::move(device_channel_.first),
                                                        std::make_shared<std::atomic<bool>>(false), std::nullopt);
    auto readiness = std::make_shared<runtime::Readiness>();
    shell_->manage(state_);
    shell_->manage(readiness);
    updater::start(*shell_, availability, std::make_shared<std::atomic<bool>>(false), true, std::move(parts));
    shell_->set_command_handler(
        [this, readiness, table = ipc::commands::command_handler(*shell_, tasks_)](PageCall call, Reply reply) {
          const bool ready_report = call.name == "app_ready";
          table(std::move(call), std::move(reply));
          if (ready_report && readiness->is_ready()) (void)shell_->show_window("main");
        });
    ASSERT_TRUE(shell_->open_configured_windows());
    ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  }

  void TearDown() override {
    // The worker publishes through the shell: it ends first.
    if (shell_) {
      if (auto updates = shell_->try_state<updater::Updates>()) updates->stop_worker();
    }
  }

  std::string run_js(std::string body) {
    std::optional<std::expected<std::string, std::string>> result;
    shell_->evaluate("main", std::move(body),
                     [&](std::expected<std::string, std::string> value) { result = std::move(value); });
    EXPECT_TRUE(spin_until([&] { return result.has_value(); })) << "no answer from the page";
    if (!result) return "<none>";
    if (!*result) return "<error> " + result->error();
    return **result;
  }

  morvel::test_support::TempDir data_;
  std::pair<base::channel::Sender<DeviceCommand>, base::channel::Receiver<DeviceCommand>> device_channel_ =
      base::channel::unbounded<DeviceCommand>();
  ipc::commands::TaskPool tasks_;
  std::shared_ptr<GtkShell> shell_;
  std::shared_ptr<runtime::state::AppState> state_;
};

TEST_F(UpdaterWindow, ThisBuildTellsThePageUpdatesAreUnsupported) {
  open(updater::policy::Availability{updater::policy::Availability::Unsupported{}});
  // The text as the page received it, keys in their order.
  EXPECT_EQ(run_js("return JSON.stringify(await window.__MORVEL__.invoke('get_update_status'));"),
            nlohmann::json(
                R"({"state":"unsupported","reason":null,"currentVersion":"0.3.1","lastChecked":null,"autoCheck":true,"update":null,"progress":null})")
                .dump());
  EXPECT_EQ(run_js("return (await window.__MORVEL__.invoke('check_for_updates')).state;"), "\"unsupported\"");
  EXPECT_EQ(run_js("return await window.__MORVEL__.invoke('install_update').catch((e) => e);"),
            "\"There is no update to install.\"");
  EXPECT_FALSE(thread_names().contains(std::string(updater::WORKER_THREAD)));
}

TEST_F(UpdaterWindow, AnEnabledBuildShowsThePageTheOfferThenTheProgress) {
  auto plugin = std::make_shared<::test_support::FakeUpdatePlugin>();
  ::test_support::FakeRelease found;
  found.version = "0.4.0";
  found.notes = "Faster start.";
  found.chunks = std::vector<std::uint64_t>(4, 2500);
  found.total = 10000;
  plugin->script([&](auto& script) { script.release = found; });
  // Slow enough chunks that more than one progress event goes out.
  plugin->on_each_chunk([] { std::this_thread::sleep_for(200ms); });
  open(updater::policy::Availability{updater::policy::Availability::Enabled{}}, updater::WorkerParts{plugin});

  ASSERT_EQ(run_js("window.__seen = [];"
                   "await window.__MORVEL__.listen('updater://status', (e) => window.__seen.push("
                   "  e.payload.state + (e.payload.progress ? ':' + e.payload.progress.downloaded : '')));"
                   "await window.__MORVEL__.invoke('check_for_updates');"
                   "return 'asked';"),
            "\"asked\"");
  ASSERT_TRUE(spin_until([&] { return run_js("return window.__seen.includes('available');") == "true"; }));
  EXPECT_EQ(updater::tray_offer(*shell_), "0.4.0");

  EXPECT_EQ(run_js("window.__seen = [];"
                   "return (await window.__MORVEL__.invoke('install_update')).state;"),
            "\"downloading\"");
  ASSERT_TRUE(spin_until([&] { return run_js("return window.__seen.includes('readyToRestart');") == "true"; }));
  // The command's own status may already count the first chunk; after it
  // comes one event per chunk (they arrive 200 ms apart), then the end.
  EXPECT_EQ(run_js("const seen = window.__seen.filter((s, i, all) => s !== 'downloading:0' && s !== all[i - 1]);"
                   "return seen.join(' ');"),
            "\"downloading:2500 downloading:5000 downloading:7500 downloading:10000 readyToRestart\"");
  ASSERT_TRUE(spin_until([&] { return plugin->record().restarts == 1; }));
}

}  // namespace
}  // namespace shell::gtk
