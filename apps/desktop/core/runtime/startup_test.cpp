#include "runtime/startup.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <set>
#include <stop_token>
#include <thread>

#include <fmt/format.h>

#include "activity/log.hpp"
#include "config/faulty_files.hpp"
#include "config/settings_text.hpp"
#include "config/store.hpp"
#include "platform/hostsim/simulation.hpp"
#include "runtime/readiness.hpp"
#include "runtime/state.hpp"
#include "runtime/tray.hpp"
#include "shell/recording.hpp"
#include "support/fake_update_plugin.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"
#include "updater/updates.hpp"

namespace runtime::startup {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr std::string_view V1_FILE =
    R"({"version":1,"display":{"defaultView":"clock","secondaryView":"buddy","brightness":4}})";

application_context::PackageInfo package() {
  application_context::PackageInfo info;
  info.product_name = "Morvel";
  info.version = *updater::semver::parse("0.3.1");
  return info;
}

// Settings the user changed, and the defaults a reset of them writes.
struct ChangedSettings {
  config::schema::ConfigFile settings;
  config::schema::ConfigFile reset_defaults;
};

ChangedSettings changed_settings() {
  ChangedSettings changed;
  changed.settings.onboarding.completed = true;
  changed.settings.display.brightness = 2;
  changed.reset_defaults.onboarding = changed.settings.onboarding;
  return changed;
}

void put(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

std::string read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the set-up on the recording shell with every thread stood in for,
// noting each step and what the application looked like when it ran.
class Startup : public testing::Test {
 protected:
  void run_setup(std::vector<std::string> arguments, std::optional<std::filesystem::path> data_dir,
                 std::shared_ptr<shell::RecordingShell> prepared = nullptr) {
    shell_ = prepared ? std::move(prepared) : std::make_shared<shell::RecordingShell>(std::move(data_dir));
    setup_ = runtime::startup::Setup{};
    setup_.arguments = std::move(arguments);
    setup_.package = package();
    setup_.files = files_;
    setup_.steps.spawn_device = [this](device_task::Handed handed) {
      steps_.push_back("device thread");
      EXPECT_FALSE(shell_->try_state<state::AppState>()) << "registered only once the device thread runs";
      handed_ = HandedRecords{handed.status, handed.activity, handed.firmware_status, handed.desk_status,
                              handed.offers, handed.diagnostics, handed.services, handed.shutdown,
                              handed.input_active, handed.config};
      stopped_at_start_ = handed.shutdown->load();
      return base::thread::spawn({}, "test device thread", [flag = handed.shutdown, give_up = give_up_.get_token()] {
        while (!flag->load() && !give_up.stop_requested()) std::this_thread::sleep_for(1ms);
      });
    };
    setup_.steps.start_host_events = [this](base::channel::Sender<platform::host_events::HostSignal> signals) {
      steps_.push_back("host events");
      EXPECT_TRUE(shell_->try_state<state::AppState>());
      if (real_host_events_) return state::HostEventsHandle::start(std::move(signals));
      return state::HostEventsHandle{};
    };
    setup_.steps.start_updater = [this](shell::AppHandle& app, const UpdaterStart& start) {
      steps_.push_back("updater");
      EXPECT_TRUE(app.try_state<state::HostEventsHandle>());
      EXPECT_TRUE(app.try_state<state::AppState>());
      EXPECT_EQ(start.input_active, handed_->input_active) << "the device thread's flag";
      EXPECT_TRUE(std::holds_alternative<updater::policy::Availability::Unsupported>(start.availability.value));
      auto_check_ = start.auto_check;
      if (real_updater_) {
        updater::start(app, updater::policy::Availability{updater::policy::Availability::Enabled{}},
                       start.input_active, false,
                       updater::WorkerParts{std::make_shared<::test_support::FakeUpdatePlugin>()});
      }
    };
    setup_.steps.watch_startup = [this](splash::Watch watch) {
      steps_.push_back("watcher");
      EXPECT_FALSE(shell_->tray_items().empty()) << "the tray is built first";
      EXPECT_EQ(watch.readiness, shell_->try_state<Readiness>());
      EXPECT_EQ(watch.version, "0.3.1");
      // A watcher that does nothing until it is stopped, or until the test
      // gives up on the stop.
      watch.sleep = [give_up = give_up_.get_token()](base::clock::SteadyTime::duration, std::stop_token stop) {
        std::stop_source either = base::thread::make_stop_source();
        const std::stop_callback on_stop(stop, [&] { either.request_stop(); });
        const std::stop_callback on_give_up(give_up, [&] { either.request_stop(); });
        return base::thread::sleep_unless_stopped(either.get_token(), std::chrono::hours(1));
      };
      return splash::watch_startup(std::move(watch));
    };
    result_ = setup_app(shell_, std::move(setup_));
    if (result_) steps_.push_back("done");
  }

  void TearDown() override {
    if (!shell_) return;
    EXPECT_TRUE(shut_down()) << "the shut-down waits for a thread it did not stop";
  }

  // Runs the shut-down; false when it did not end within the patience. A
  // stop that does not end a thread is then given up on, so that the test
  // fails there rather than hanging.
  bool shut_down() {
    auto stopped = std::async(std::launch::async, [this] { on_exit(*shell_); });
    const bool ended = stopped.wait_for(::test_support::PATIENCE) == std::future_status::ready;
    if (!ended) give_up_.request_stop();
    stopped.get();
    return ended;
  }

  std::vector<std::string> activity_kinds() const {
    std::vector<std::string> kinds;
    auto state = shell_->try_state<state::AppState>();
    for (const auto& event : state->activity->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      kinds.emplace_back(activity::word(event.kind));
    }
    return kinds;
  }

  bool visible_mark() const {
    return shell_->try_state<state::AppState>()->lifecycle.with_locked(
        [](const window_lifecycle::WindowLifecycle& lifecycle) { return lifecycle.visible; });
  }

  morvel::test_support::TempDir home_;
  config::store::Files* files_ = &config::store::system_files();
  std::shared_ptr<shell::RecordingShell> shell_;
  runtime::startup::Setup setup_;
  std::vector<std::string> steps_;
  // What the device thread was handed.
  struct HandedRecords {
    state::SharedConnectionStatus status;
    std::shared_ptr<activity::ActivityLog> activity;
    state::SharedFirmwareStatus firmware_status;
    state::SharedDeskStatus desk_status;
    state::SharedOfferTracker offers;
    state::SharedDiagnostics diagnostics;
    std::shared_ptr<desk::catalog::ServicesSlot> services;
    std::shared_ptr<std::atomic<bool>> shutdown;
    std::shared_ptr<std::atomic<bool>> input_active;
    config::ResolvedConfigHandle config;
  };
  std::optional<HandedRecords> handed_;
  // Whether the shutdown flag was set as the device thread started.
  std::optional<bool> stopped_at_start_;
  std::optional<bool> auto_check_;
  std::expected<void, std::string> result_;
  // The host's power and lock threads on the simulated Mac, instead of none.
  bool real_host_events_ = false;
  // An updater with its worker thread, instead of this build's unsupported one.
  bool real_updater_ = false;
  // Ends what stands in for a thread when a stop under test does not.
  std::stop_source give_up_ = base::thread::make_stop_source();
};

TEST_F(Startup, StepsRunInOrderAndAStartAtLoginKeepsTheWindowHidden) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> steps;
    bool visible;
  };
  const Row rows[] = {
      {"plain start", {"/usr/bin/morvel"}, {"device thread", "host events", "updater", "watcher", "done"}, true},
      {"at login", {"/usr/bin/morvel", "--hidden", "--autostart"}, {"device thread", "host events", "updater", "done"},
       false},
      {"the flag as the program's path", {"--autostart"}, {"device thread", "host events", "updater", "done"}, false},
      {"a flag that only looks alike", {"/usr/bin/morvel", "--autostart=1", "-autostart"},
       {"device thread", "host events", "updater", "watcher", "done"}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    steps_.clear();
    if (shell_) {
      EXPECT_TRUE(shut_down());
    }
    run_setup(row.arguments, home_.path() / row.name);
    ASSERT_TRUE(result_) << result_.error();
    EXPECT_THAT(steps_, ElementsAreArray(row.steps));
    EXPECT_EQ(visible_mark(), row.visible);
    EXPECT_TRUE(shell_->try_state<Readiness>());
  }
}

TEST_F(Startup, TheDeviceThreadAndTheStateShareTheSameRecords) {
  put(home_.path() / "data" / "config.json", R"({"version":2,"updates":{"autoCheck":false}})");
  run_setup({"morvel"}, home_.path() / "data");
  ASSERT_TRUE(result_);
  auto state = shell_->try_state<state::AppState>();
  ASSERT_TRUE(state && handed_);
  EXPECT_EQ(handed_->status, state->status);
  EXPECT_EQ(handed_->activity, state->activity);
  EXPECT_EQ(handed_->firmware_status, state->firmware);
  EXPECT_EQ(handed_->desk_status, state->desk);
  EXPECT_EQ(handed_->offers, state->offers);
  EXPECT_EQ(handed_->diagnostics, state->diagnostics);
  EXPECT_EQ(handed_->services, state->services);
  EXPECT_EQ(handed_->shutdown, state->shutdown_flag);
  EXPECT_EQ(handed_->config, state->config->with_locked([](const config::store::ConfigStore& store) { return store.resolved(); }));
  EXPECT_EQ(handed_->status->with_locked([](const auto& status) { return status; }),
            ipc::dto::initial_connection_status());
  EXPECT_EQ(auto_check_, false) << "the settings as opened";
  EXPECT_THAT(shell_->tray_items().front().text, "Not connected");
}

TEST_F(Startup, TheSettingsNoticeIsTheFirstActivityEntry) {
  struct Row {
    const char* name;
    std::optional<std::string_view> file;
    std::vector<std::string> activity;
  };
  const Row rows[] = {
      {"no file", std::nullopt, {}},
      {"migrated", V1_FILE, {"configSaved"}},
      {"corrupt", "{not json", {"configRecovered"}},
      {"newer", R"({"version":7})", {"configRecovered"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (shell_) {
      EXPECT_TRUE(shut_down());
    }
    const auto dir = home_.path() / row.name / "id.harvelt.morvel";
    std::filesystem::create_directories(dir);
    if (row.file) put(dir / "config.json", *row.file);
    run_setup({"morvel"}, dir);
    ASSERT_TRUE(result_);
    EXPECT_THAT(activity_kinds(), ElementsAreArray(row.activity));
    // Nothing goes to the page for it: the page reads the log.
    EXPECT_TRUE(shell_->events_named("activity-log://event").empty());
  }
}

// The settings a failed reset left only in its copy are what the program
// starts on, without the setup walkthrough, and the activity log says where
// they came from: put back in place, or read from the copy while the folder
// refuses every change.
TEST_F(Startup, SettingsRecoveredFromAResetsCopyAreNamedInTheActivityLog) {
  const auto [settings, reset_defaults] = changed_settings();
  config::testing::FaultyFiles refusing;
  refusing.fail_renames = refusing.fail_copies = refusing.fail_writes = -1;
  struct Row {
    const char* name;
    config::store::Files* files;
    std::string summary_start;
  };
  const Row rows[] = {
      {"the copy goes back in place", &config::store::system_files(), "Settings restored from "},
      {"the folder refuses every change", &refusing, "Settings opened from "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (shell_) {
      EXPECT_TRUE(shut_down());
    }
    const auto dir = home_.path() / row.name / "id.harvelt.morvel";
    const auto copy = dir / "config.before-reset.json.tmp";
    put(dir / "config.json", *config::schema::serialize(reset_defaults));
    put(copy, *config::schema::serialize(settings));
    files_ = row.files;
    run_setup({"morvel"}, dir);
    ASSERT_TRUE(result_);
    EXPECT_EQ(shell_->try_state<state::AppState>()->config->with_locked(
                  [](const config::store::ConfigStore& store) { return store.file(); }),
              settings);
    EXPECT_THAT(activity_kinds(), ElementsAre("configRecovered"));
    const auto entry = shell_->try_state<state::AppState>()->activity->recent(1).at(0);
    EXPECT_EQ(entry.summary, row.summary_start + copy.string() + ", where a reset that could not finish kept them" +
                                 (row.files == &refusing ? "; they could not be put back yet." : "."));
  }
}

// Settings set aside at start-up beside a record of a reset that cannot tell
// which copy holds them are named in an entry of their own, and the notice
// tells of them, over a migration that lost nothing; a damaged file's notice,
// that the defaults stand in, says more and stays, with its own entry.
TEST_F(Startup, SettingsSetAsideBesideARecordThatCannotBeUsedAreNamedInTheActivityLog) {
  const auto [settings, reset_defaults] = changed_settings();
  auto older = settings;
  older.display.brightness = 3;
  const std::string reset_file = *config::schema::serialize(reset_defaults);
  const std::string copy = "config.before-reset.json.pending";
  const std::string next_copy = "config.before-reset-1.json.pending";
  const std::string one = "A copy of your settings that a reset left behind was set aside unused; it is kept in ";
  const std::string both = "Copies of your settings that resets left behind were set aside unused; they are kept in ";
  struct Row {
    const char* name;
    std::string file;
    std::map<std::string, config::schema::ConfigFile> copies;
    config::store::ConfigNotice notice;
    std::vector<std::string> activity;
    std::string summary_start;
  };
  const Row rows[] = {
      {"a reset's defaults in the file", reset_file, {{copy, settings}},
       config::store::ConfigNotice::SettingsSetAside, {"configRecovered"}, one},
      {"an older file, migrated", std::string(V1_FILE), {{copy, settings}},
       config::store::ConfigNotice::SettingsSetAside, {"configRecovered"}, one},
      {"a damaged file", "{not json", {{copy, settings}}, config::store::ConfigNotice::RecoveredCorrupt,
       {"configRecovered", "configRecovered"}, one},
      {"two copies beside a reset's defaults", reset_file, {{copy, settings}, {next_copy, older}},
       config::store::ConfigNotice::SettingsSetAside, {"configRecovered"}, both},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (shell_) {
      EXPECT_TRUE(shut_down());
    }
    const auto dir = home_.path() / row.name / "id.harvelt.morvel";
    put(dir / "config.json", row.file);
    for (const auto& [name, held] : row.copies) put(dir / name, *config::schema::serialize(held));
    put(dir / "config.unfinished-reset", "");
    run_setup({"morvel"}, dir);
    ASSERT_TRUE(result_);
    const auto [notice, set_aside] =
        shell_->try_state<state::AppState>()->config->with_locked([](const config::store::ConfigStore& store) {
          return std::pair{store.notice(), store.set_aside_settings()};
        });
    EXPECT_EQ(notice, row.notice);
    // Every copy is named, and each name holds one of them.
    std::multiset<std::string> named, copied;
    std::vector<std::string> files;
    for (const auto& file : set_aside) {
      EXPECT_EQ(file.parent_path(), dir);
      named.insert(read(file));
      files.push_back(file.string());
    }
    for (const auto& [name, held] : row.copies) copied.insert(*config::schema::serialize(held));
    EXPECT_EQ(named, copied) << "the settings set aside are not the ones named";
    EXPECT_THAT(activity_kinds(), ElementsAreArray(row.activity));
    const auto entry = shell_->try_state<state::AppState>()->activity->recent(1).at(0);
    EXPECT_EQ(entry.summary, row.summary_start + fmt::format("{}", fmt::join(files, ", ")) + ".");
  }
}

// A copy an earlier version left beside the defaults of a reset that finished
// since is no copy a reset could not finish with: the program starts on those
// defaults, and the activity log tells of no such reset, only of the copy set
// aside.
TEST_F(Startup, ACopyLeftBesideAResetThatFinishedIsNotTakenForAKeptOne) {
  config::schema::ConfigFile older;
  older.onboarding.completed = true;
  older.display.brightness = 2;
  config::schema::ConfigFile reset_from = older;
  reset_from.display.brightness = 4;
  config::schema::ConfigFile reset_defaults;
  reset_defaults.onboarding = older.onboarding;
  const auto dir = home_.path() / "id.harvelt.morvel";
  put(dir / "config.json", *config::schema::serialize(reset_defaults));
  put(dir / "config.before-reset.json", *config::schema::serialize(reset_from));
  put(dir / "config.before-reset.json.tmp", *config::schema::serialize(older));
  run_setup({"morvel"}, dir);
  ASSERT_TRUE(result_);
  const auto [file, set_aside] =
      shell_->try_state<state::AppState>()->config->with_locked([](const config::store::ConfigStore& store) {
        return std::pair{store.file(), store.set_aside_settings()};
      });
  EXPECT_EQ(file, reset_defaults);
  ASSERT_EQ(set_aside.size(), 1u);
  EXPECT_THAT(activity_kinds(), ElementsAre("configRecovered"));
  EXPECT_EQ(shell_->try_state<state::AppState>()->activity->recent(1).at(0).summary,
            "A copy of your settings that a reset left behind was set aside unused; it is kept in " +
                set_aside[0].string() + ".");
}

TEST_F(Startup, TheEarlierDataFolderIsAdoptedAndWithoutAFolderTheDefaultsStayInMemory) {
  const auto dir = home_.path() / "id.harvelt.morvel";
  put(home_.path() / "id.yulen.morvel" / "config.json", V1_FILE);
  run_setup({"morvel"}, dir);
  ASSERT_TRUE(result_);
  auto brightness = [&] {
    return shell_->try_state<state::AppState>()->config->with_locked(
        [](const config::store::ConfigStore& store) { return store.file().display.brightness; });
  };
  EXPECT_EQ(brightness(), 4);
  EXPECT_TRUE(std::filesystem::exists(dir / "config.json"));
  EXPECT_THAT(activity_kinds(), ElementsAre("configSaved"));

  EXPECT_TRUE(shut_down());
  run_setup({"morvel"}, std::nullopt);
  ASSERT_TRUE(result_);
  EXPECT_TRUE(activity_kinds().empty());
  auto saved = shell_->try_state<state::AppState>()->config->with_locked(
      [](config::store::ConfigStore& store) { return store.reset(); });
  EXPECT_FALSE(saved) << "nothing can be saved without a folder";
}

// However a stop is asked for, the request itself sets the shutdown flag:
// the device thread must open no port and greet no device while the loop
// winds down (the recording shell's loop never ends here). One asked for
// before the set-up reaches the device thread before it starts.
TEST_F(Startup, AStopRequestSetsTheShutdownFlagAtOnce) {
  struct Row {
    const char* name;
    bool before_setup;
    std::function<void(shell::RecordingShell&)> ask;
    bool stopped_at_start;
  };
  const Row rows[] = {
      {"the tray's Quit", false, [](shell::RecordingShell& shell) { shell.click_tray_item("quit"); }, false},
      {"a stop signal or a log-out, from another thread", false,
       [](shell::RecordingShell& shell) { std::thread([&shell] { shell.request_exit(0); }).join(); }, false},
      {"a signal during start-up", true, [](shell::RecordingShell& shell) { shell.request_exit(0); }, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (shell_) {
      EXPECT_TRUE(shut_down());
    }
    auto shell = std::make_shared<shell::RecordingShell>();
    if (row.before_setup) row.ask(*shell);
    run_setup({"morvel"}, std::nullopt, shell);
    ASSERT_TRUE(result_) << result_.error();
    if (!row.before_setup) {
      ASSERT_FALSE(handed_->shutdown->load());
      row.ask(*shell);
    }
    EXPECT_EQ(shell->exit_code(), 0);
    EXPECT_TRUE(handed_->shutdown->load());
    EXPECT_EQ(stopped_at_start_, row.stopped_at_start);
  }
}

TEST_F(Startup, TheShutDownStopsAndWaitsForEveryThreadTheStartStarted) {
  platform::hostsim::sim().reset();
  const auto unnamed_before = std::ranges::count(base::thread::running(), "unnamed");
  real_host_events_ = true;
  real_updater_ = true;
  run_setup({"morvel"}, std::nullopt);
  ASSERT_TRUE(result_) << result_.error();
  ASSERT_TRUE(shell_->try_state<state::HostEventsHandle>()->running());
  ASSERT_TRUE(shell_->try_state<splash::Watcher>()) << "the shell keeps the watcher for the shut-down";
  const auto started = base::thread::running();
  EXPECT_EQ(std::ranges::count(started, "unnamed"), unnamed_before + 2) << "the device thread and the watcher";
  EXPECT_EQ(std::ranges::count(started, updater::WORKER_THREAD), 1) << testing::PrintToString(started);

  // Each of them waits on its own for an hour or for ever; only the stop
  // ends them, and it is waited for.
  EXPECT_TRUE(shut_down()) << "the shut-down waits for a thread it did not stop";
  const auto left = base::thread::running();
  EXPECT_EQ(std::ranges::count(left, "unnamed"), unnamed_before) << testing::PrintToString(left);
  EXPECT_EQ(std::ranges::count(left, "morvel-power"), 0) << testing::PrintToString(left);
  EXPECT_EQ(std::ranges::count(left, "morvel-lock"), 0) << testing::PrintToString(left);
  EXPECT_EQ(std::ranges::count(left, updater::WORKER_THREAD), 0) << testing::PrintToString(left);
  platform::hostsim::sim().reset();
}

TEST_F(Startup, ATrayThatCannotBeBuiltStopsTheStart) {
  auto shell = std::make_shared<shell::RecordingShell>();
  // The one tray the application may have exists already.
  ASSERT_TRUE(shell->create_tray({"other", {}, "", {}}, {}));
  run_setup({"morvel"}, std::nullopt, shell);
  EXPECT_FALSE(result_);
  EXPECT_THAT(steps_, ElementsAre("device thread", "host events", "updater"));
  EXPECT_FALSE(shell_->try_state<Readiness>());
}

}  // namespace
}  // namespace runtime::startup
