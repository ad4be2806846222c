/*
 * Runs the updater's commands against recording shells and checks the three things they leave
 * behind: the answer, the published status events and the shared machine state. Some tests call
 * `start` themselves, with or without a fake plug-in; others use a fixture that puts the machine
 * in a chosen state and lets the test drain what was sent to the worker. Where real threads take
 * part, the tests wait on futures or poll up to a deadline, so a hang shows as a failed
 * expectation.
 */
#include "updater/updates.hpp"

#include <gtest/gtest.h>

#include <future>

#include "application_context/context.hpp"
#include "runtime/tray.hpp"
#include "support/thread_names.hpp"
#include "support/patience.hpp"
#include "updater/updater_test_fixture.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using policy::UpdateState;
using testing::release;
using testing::UpdaterFixture;
using morvel::test_support::thread_names;

// Compared as whole text, so the key order and the nulls are pinned along with the values.
// `autoCheck` is true here because a shell without the application state reads the default
// settings.
constexpr std::string_view UNSUPPORTED_RECORD =
    R"({"state":"unsupported","reason":null,"currentVersion":"0.3.1","lastChecked":null,"autoCheck":true,"update":null,"progress":null})";

std::string json_of(const ipc::dto::UpdateStatusDto& status) { return ipc::dto::to_json(status).dump(); }

TEST(Updates, ThisBuildIsUnsupportedAndAnswersWithoutAWorker) {
  shell::RecordingShell shell;
  // The preference for automatic checks is on, which shows that an unsupported build starts no
  // thread whatever the preference says.
  start(shell, policy::Availability{policy::Availability::Unsupported{}}, std::make_shared<std::atomic<bool>>(false),
        true);
  EXPECT_FALSE(thread_names().contains(std::string(WORKER_THREAD)));

  EXPECT_EQ(json_of(status(shell)), UNSUPPORTED_RECORD);
  auto checked = check_now(shell);
  ASSERT_TRUE(checked);
  EXPECT_EQ(json_of(*checked), UNSUPPORTED_RECORD);
  EXPECT_TRUE(shell.events().empty()) << "a check that changes nothing publishes nothing";

  // The refusal comes from the machine's state, which holds no release, and not from the absent
  // worker; the direct send below is what runs into that.
  EXPECT_EQ(install(shell), std::unexpected(std::string("There is no update to install.")));
  EXPECT_EQ(offered(shell), std::unexpected(std::string("There is no update to install.")));
  EXPECT_EQ(send(shell, Command{Command::Check{}}), std::unexpected(std::string(NOT_AVAILABLE)));
  EXPECT_EQ(tray_offer(shell), std::nullopt);
  EXPECT_FALSE(app_update_due(shell));

  // 259200 seconds are three days. There is no offer to drop, yet the dismissal still publishes,
  // so exactly one event is expected after a check that published none.
  EXPECT_EQ(json_of(dismissed(shell, 259200)), UNSUPPORTED_RECORD);
  const auto published = shell.events_named(ipc::events::UPDATER_STATUS_EVENT);
  ASSERT_EQ(published.size(), 1u);
  EXPECT_EQ(published[0].payload.dump(), UNSUPPORTED_RECORD);
  // No window name means the event went to all windows.
  EXPECT_EQ(published[0].window, std::nullopt);
}

// `start` is not called here. Reading functions fall back to harmless values (an unsupported
// machine, no offer, default settings), while the two commands that would need a worker answer
// with an error. Compare the first test, where the registered state lets a check succeed with an
// unchanged status.
TEST(Updates, WithoutTheUpdaterStateCommandsSayUpdatesAreNotAvailable) {
  shell::RecordingShell shell;
  EXPECT_EQ(json_of(status(shell)), UNSUPPORTED_RECORD);
  EXPECT_EQ(check_now(shell), std::unexpected(std::string(NOT_AVAILABLE)));
  EXPECT_EQ(install(shell), std::unexpected(std::string(NOT_AVAILABLE)));
  EXPECT_EQ(offered(shell), std::unexpected(std::string("There is no update to install.")));
  EXPECT_EQ(settings(shell), config::schema::UpdateSettings{});
  EXPECT_FALSE(app_update_due(shell));
}

TEST(Updates, DisabledBuildsShowTheirReason) {
  shell::RecordingShell shell;
  // The reason has to travel from the availability through the machine into the record, where it
  // appears under its JSON name.
  start(shell, policy::Availability{policy::Availability::Disabled{policy::DisabledReason::NoKey}},
        std::make_shared<std::atomic<bool>>(false), true);
  const auto json = ipc::dto::to_json(status(shell));
  EXPECT_EQ(json["state"], "disabled");
  EXPECT_EQ(json["reason"], "noKey");
}

TEST(Updates, ACheckThatCannotReachTheWorkerGoesBackToIdle) {
  // Enabled, but the worker could not start: the sender stays without a
  // receiver.
  base::logging::Capture log;
  shell::RecordingShell shell;
  // No plug-in is passed, so the worker cannot start although updates are enabled, and the program
  // goes on with just a warning.
  start(shell, policy::Availability{policy::Availability::Enabled{}}, std::make_shared<std::atomic<bool>>(false), true);
  EXPECT_EQ(log.with_message("app updates are off: the updater thread did not start").size(), 1u);

  // The second round is the real proof. Had the first left the machine in `checking`, `check_now`
  // would answer with the unchanged status instead of the error.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    shell.clear_events();
    EXPECT_EQ(check_now(shell), std::unexpected(std::string(NOT_AVAILABLE)));
    EXPECT_EQ(ipc::dto::to_json(status(shell))["state"], "idle");
    const auto published = shell.events_named(ipc::events::UPDATER_STATUS_EVENT);
    // One event per attempt: the way back to `idle` is published, the short-lived `checking` is
    // not.
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["state"], "idle");
  }
}

TEST(Updates, AnInstallThatCannotReachTheWorkerFailsTheRelease) {
  UpdaterFixture fixture(UpdateState::Available{release("0.4.0")});
  // After the stop each send is refused, so the install gets past the machine's own check and then
  // fails at the hand-over.
  fixture.updates->stop_worker();
  EXPECT_EQ(install(fixture.shell), std::unexpected(std::string(NOT_AVAILABLE)));
  // The release has to survive the failure inside the state; a return to `idle` would lose it and
  // leave nothing to try again.
  EXPECT_EQ(fixture.machine().state, UpdateState(UpdateState::Failed{release("0.4.0")}));
  ASSERT_EQ(fixture.statuses().size(), 1u);
  EXPECT_EQ(fixture.statuses()[0]["state"], "failed");
  // Failed releases may be tried again.
  EXPECT_EQ(offered(fixture.shell), *semver::parse("0.4.0"));
}

TEST(Updates, WhatEachStateOffersTheTrayTheDeviceAndTheCommands) {
  const auto r = release("0.4.0");
  // One row per state: `offer` is the tray's text, `due` the answer for the device thread, and
  // `install_refusal` the expected error, empty where an install may begin.
  struct Case {
    const char* name;
    UpdateState state;
    bool held;
    std::optional<std::string> offer;
    bool due;
    std::optional<std::string> install_refusal;
  };
  const std::string NOTHING = "There is no update to install.";
  const std::string ALREADY = "An update is already being installed.";
  // The second row is the one to watch: a held release counts as pending for the device thread,
  // yet neither the tray nor the commands show it. While downloading or ready the reverse text
  // applies, since the release exists but a second install is refused.
  const std::vector<Case> cases{
      {"idle", UpdateState::Idle{}, false, std::nullopt, false, NOTHING},
      {"idle with a held release", UpdateState::Idle{}, true, std::nullopt, true, NOTHING},
      {"checking", UpdateState::Checking{}, false, std::nullopt, false, NOTHING},
      {"available", UpdateState::Available{r}, false, "0.4.0", true, std::nullopt},
      {"downloading", UpdateState::Downloading{r, 10, 100}, false, std::nullopt, true, ALREADY},
      {"ready to restart", UpdateState::ReadyToRestart{r}, false, std::nullopt, true, ALREADY},
      {"failed", UpdateState::Failed{r}, false, "0.4.0", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fixture(c.state);
    // The fixture takes just the state, so the held release is put into the machine afterwards.
    if (c.held) with_machine(fixture.shell, [&](policy::Machine& machine) { machine.held = r; });
    EXPECT_EQ(tray_offer(fixture.shell), c.offer);
    EXPECT_EQ(app_update_due(fixture.shell), c.due);
    // The tray's text and `offered` must agree: where the tray shows a version, snoozing and
    // skipping find the same one, and where it shows none they are refused.
    if (c.offer) {
      EXPECT_EQ(offered(fixture.shell), r.version);
    } else {
      EXPECT_EQ(offered(fixture.shell), std::unexpected(NOTHING));
    }
    // This comes last because a successful install moves the machine to `downloading`, which would
    // change the answers checked above.
    auto installing = install(fixture.shell);
    if (c.install_refusal) {
      EXPECT_EQ(installing, std::unexpected(*c.install_refusal));
    } else {
      ASSERT_TRUE(installing);
      EXPECT_EQ(installing->state, ipc::dto::UpdateStateDto::Downloading);
    }
  }
}

TEST(Updates, DismissingDropsTheOfferAndOnlyASnoozeReachesTheWorker) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> snooze;
    // The seconds expected at the worker's end of the channel; empty for a skip, which sends
    // nothing.
    std::vector<std::uint64_t> told;
  };
  const std::vector<Case> cases{{"snoozed", 259200, {259200}}, {"skipped", std::nullopt, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fixture(UpdateState::Available{release("0.4.0")});
    EXPECT_EQ(dismissed(fixture.shell, c.snooze).state, ipc::dto::UpdateStateDto::Idle);
    ASSERT_EQ(fixture.statuses().size(), 1u);
    EXPECT_EQ(fixture.statuses()[0]["state"], "idle");
    std::vector<std::uint64_t> told;
    // `std::get` throws if another kind of command was queued, so this also proves that nothing
    // but snoozes was sent.
    for (const auto& command : fixture.time->drain()) told.push_back(std::get<Command::Dismissed>(command.value).seconds);
    EXPECT_EQ(told, c.told);
  }
}

TEST(Updates, FailTurnsAnInstallUnderWayIntoAFailedRelease) {
  const auto r = release("0.4.0");
  struct Case {
    const char* name;
    UpdateState before;
    UpdateState after;
  };
  // The first two rows lose their progress or readiness and keep the release. In the last two no
  // install is under way, so the state must stay as it is, although the failure is still logged,
  // recorded and published.
  const std::vector<Case> cases{
      {"downloading", UpdateState::Downloading{r, 5, std::nullopt}, UpdateState::Failed{r}},
      {"ready to restart", UpdateState::ReadyToRestart{r}, UpdateState::Failed{r}},
      {"available stays", UpdateState::Available{r}, UpdateState::Available{r}},
      {"idle stays", UpdateState::Idle{}, UpdateState::Idle{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::logging::Capture log;
    UpdaterFixture fixture(c.before);
    // Called without a cause, as the worker does when it has no plug-in error to pass on.
    fail(fixture.shell);
    EXPECT_EQ(fixture.machine().state, c.after);
    EXPECT_EQ(fixture.activity(), std::vector<std::string>{"The app update failed; nothing was installed."});
    EXPECT_EQ(fixture.statuses().size(), 1u);
    const auto logged = log.with_message("app update install failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, base::logging::Level::Info);
  }
}

TEST(Updates, PublishingShowsTheOfferInTheTray) {
  UpdaterFixture fixture;
  auto context = application_context::inner();
  ASSERT_TRUE(context);
  ASSERT_TRUE(runtime::lifecycle::build_tray(fixture.shell, context->package));
  // Tray work is posted to the shell, so it has to be run by hand before the items are read, here
  // and after each later change.
  fixture.shell.run_posted();
  // Changing the machine alone does not touch the tray; the refresh comes with `publish` below.
  with_machine(fixture.shell, [](policy::Machine& machine) { machine.state = UpdateState::Available{release("0.4.0")}; });
  publish(fixture.shell);
  fixture.shell.run_posted();
  auto items = fixture.shell.tray_items();
  // An assertion, not an expectation, because the next lines index the second item.
  ASSERT_GE(items.size(), 2u);
  EXPECT_EQ(items[1].id, "update");
  EXPECT_EQ(items[1].text, "Update to v0.4.0\u2026");
  EXPECT_EQ(fixture.shell.tray_tooltip(), "Morvel \u00b7 Desktop 0.3.1 \u00b7 Morvel 0.4.0 is ready");

  // Dismissed: the item goes.
  (void)dismissed(fixture.shell, std::nullopt);
  // The dismissal published by itself, so running the posted work is enough and no further
  // `publish` is needed.
  fixture.shell.run_posted();
  items = fixture.shell.tray_items();
  // Looks through all items and not just the second, so the entry cannot hide at another position.
  EXPECT_TRUE(std::none_of(items.begin(), items.end(), [](const auto& item) { return item.id == "update"; }));
}

TEST(Updates, TheStatusReadsTheSettingsBeforeItLocksTheMachine) {
  // A settings reader holds "config lock" for a while. A status asked
  // meanwhile must wait for it without holding "updater lock", so that the
  // worker can still reach the machine.
  UpdaterFixture fixture;
  std::promise<void> config_taken;
  std::promise<void> release_config;
  auto holder = std::async(std::launch::async, [&] {
    // The promise is set from inside the lock, so once the test goes on, "config lock" is
    // certainly taken and stays taken until `release_config` is set.
    fixture.state->config->with_locked([&](config::store::ConfigStore&) {
      config_taken.set_value();
      release_config.get_future().wait();
    });
  });
  config_taken.get_future().wait();
  auto asking = std::async(std::launch::async, [&] { return status(fixture.shell); });
  // A head start for the status to reach its wait: one that has not yet got
  // there holds nothing either, so a late start only proves less.
  std::this_thread::sleep_for(50ms);
  // Run on its own thread so that a blocked machine lock shows as a timed-out wait here and does
  // not hang the test.
  auto reaching = std::async(std::launch::async, [&] { with_machine(fixture.shell, [](policy::Machine&) {}); });
  // The result is kept and judged at the very end. Leaving the test here would hang it: the
  // futures from `std::async` wait for their threads when destroyed, and the holder would still be
  // waiting for `release_config`.
  const bool reached = reaching.wait_for(test_support::PATIENCE) == std::future_status::ready;
  release_config.set_value();
  holder.get();
  EXPECT_EQ(asking.get().state, ipc::dto::UpdateStateDto::Idle);
  reaching.get();
  EXPECT_TRUE(reached) << "the status held \"updater lock\" while it waited for \"config lock\"";
}

TEST(Updates, AnEnabledBuildRunsTheWorkerOnItsOwnThread) {
  shell::RecordingShell shell;
  auto plugin = std::make_shared<test_support::FakeUpdatePlugin>();
  test_support::FakeRelease found;
  found.version = "0.4.0";
  plugin->script([&](auto& script) { script.release = found; });
  // Automatic checks are off, so the check that finds the release is the one asked for below and
  // not one from the schedule.
  start(shell, policy::Availability{policy::Availability::Enabled{}}, std::make_shared<std::atomic<bool>>(false), false,
        WorkerParts{plugin});
  auto updates = shell.try_state<Updates>();
  ASSERT_TRUE(updates);
  // The thread names itself as it starts.
  const auto named_by = std::chrono::steady_clock::now() + test_support::PATIENCE;
  while (!thread_names().contains(std::string(WORKER_THREAD)) && std::chrono::steady_clock::now() < named_by) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(thread_names().contains(std::string(WORKER_THREAD)));

  // The answer is `checking`, or already `available` when the worker was
  // quick.
  ASSERT_TRUE(check_now(shell));
  // The worker does the check on its own thread, so the offer is polled for; running out of
  // patience leaves the tray empty and fails the expectation below.
  const auto deadline = std::chrono::steady_clock::now() + test_support::PATIENCE;
  while (!tray_offer(shell) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(tray_offer(shell), "0.4.0");

  updates->stop_worker();
  // No polling is needed this time, because `stop_worker` returns after the thread has ended.
  EXPECT_FALSE(thread_names().contains(std::string(WORKER_THREAD)));
  EXPECT_EQ(send(shell, Command{Command::Check{}}), std::unexpected(std::string(NOT_AVAILABLE)));
}

TEST(Updates, StoppingTheWorkerEndsItWhileAnInstallWaitsForTheUserToLetGoOfTheDevice) {
  shell::RecordingShell shell;
  // The application state is registered because the worker fails an install when it finds none,
  // and would then never reach the wait this test is about.
  std::optional<base::channel::Receiver<runtime::state::DeviceCommand>> device_end;
  (void)testing::register_app_state(shell, device_end);
  auto plugin = std::make_shared<test_support::FakeUpdatePlugin>();
  test_support::FakeRelease found;
  found.version = "0.4.0";
  plugin->script([&](auto& script) { script.release = found; });
  // Shared with the worker as its `input_active`. It starts false, since a release found while the
  // user is busy is held back and would not appear in the tray.
  auto held = std::make_shared<std::atomic<bool>>(false);
  start(shell, policy::Availability{policy::Availability::Enabled{}}, held, false, WorkerParts{plugin});
  auto updates = shell.try_state<Updates>();
  ASSERT_TRUE(updates);
  ASSERT_TRUE(check_now(shell));
  ASSERT_TRUE(test_support::eventually([&] { return tray_offer(shell) == "0.4.0"; }));
  // From now on the user holds the device for as long as the test lasts.
  held->store(true);
  ASSERT_TRUE(install(shell));
  // `ReadyToRestart` is set after the download and before the wait for the device, so from here on
  // the worker can get no further than that wait while `held` stays true.
  ASSERT_TRUE(test_support::eventually([&] {
    return updates->machine.with_locked([](const policy::Machine& machine) {
      return std::holds_alternative<UpdateState::ReadyToRestart>(machine.state.value);
    });
  })) << "never downloaded";

  // The stop joins the worker, so it runs on another thread, where a worker that ignores it can be
  // noticed after a bounded time.
  auto stopped = std::async(std::launch::async, [&] { updates->stop_worker(); });
  const bool ended = stopped.wait_for(test_support::PATIENCE) == std::future_status::ready;
  // A worker deaf to the stop goes on once the device is let go, and ends.
  if (!ended) held->store(false);
  ASSERT_TRUE(ended) << "the stop did not end the worker's wait";
  EXPECT_FALSE(thread_names().contains(std::string(WORKER_THREAD)));
  // The wait ended by giving up, not by going on: the downloaded release was neither installed nor
  // the program restarted.
  EXPECT_EQ(plugin->record().installs, 0);
  EXPECT_EQ(plugin->record().restarts, 0);
}

}  // namespace
}  // namespace updater
