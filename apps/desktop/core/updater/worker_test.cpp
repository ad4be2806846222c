/*
 * Runs the update worker on virtual time against a scripted fake plugin, and checks when it asks
 * for the manifest, what it publishes and how an install ends. A test first scripts the plugin and
 * queues actions with time->at, then calls fixture.run, which drives the worker and those actions
 * until the given time. Results are read from the machine, the published statuses, the activity
 * and the plugin's record, inside a queued action or after the run. Anything a run depends on must
 * therefore be set before run is called.
 */
#include "updater/worker.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "updater/updater_test_fixture.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using policy::UpdateState;
using testing::release;
using testing::UpdaterFixture;

// The expected gap between one check and the next, counted from the last check and not from the
// start of the worker.
constexpr Duration DAY = 24h;

// The virtual times at which the worker asked the manifest, from the start.
struct Recorded {
  std::shared_ptr<std::vector<Duration>> times = std::make_shared<std::vector<Duration>>();
};

// The callback holds its own shared pointer to the list, so returning the Recorded by value still
// leaves both looking at one vector. The fixture is held by reference and must outlive the
// callback. Call this before run, or the early checks are missed.
Recorded record_checks(UpdaterFixture& fixture) {
  Recorded recorded;
  fixture.plugin->on_each_check([times = recorded.times, &fixture] { times->push_back(fixture.time->elapsed()); });
  return recorded;
}

// The notes carry spaces at both ends so that a test can see them trimmed. The version is copied
// into raw here, so changing found.version afterwards leaves raw with the old text.
test_support::FakeRelease offer(std::string version = "0.4.0") {
  test_support::FakeRelease found;
  found.version = std::move(version);
  found.notes = "  Faster start.  ";
  found.raw = {{"version", found.version}, {"pub_date", "2026-03-01T12:00:00Z"}};
  return found;
}

TEST(UpdaterSchedule, FirstCheckAfterThirtySecondsThenDailyAndNoWaitLongerThanAnHour) {
  UpdaterFixture fixture;
  auto checks = record_checks(fixture);
  // Three days end at 72 h. The third check falls at 48 h and 30 s, and a fourth would fall at 72
  // h and 30 s, just past the end.
  fixture.run(3 * DAY);

  EXPECT_EQ(*checks.times, (std::vector<Duration>{30s, 30s + DAY, 30s + 2 * DAY}));
  // The day between two checks has to be passed in several shorter waits, none above an hour.
  for (auto wait : fixture.time->waits()) EXPECT_LE(wait, Duration(1h));
  const auto record = fixture.plugin->record();
  EXPECT_EQ(record.request_timeouts, std::vector<std::chrono::seconds>(3, 30s));
  EXPECT_EQ(fixture.machine().state, UpdateState::Idle{});
  // Each automatic check shows `checking`, then `idle`, with the time of the
  // check.
  const auto statuses = fixture.statuses();
  // Three checks with two statuses each give six. A worker that published an unchanged state again
  // would break this count.
  ASSERT_EQ(statuses.size(), 6u);
  EXPECT_EQ(statuses[0]["state"], "checking");
  EXPECT_EQ(statuses[1]["state"], "idle");
  EXPECT_EQ(statuses[1]["lastChecked"], activity::iso_utc(testing::WALL_START + 30));
}

// Each case queues commands at virtual times and lists the times at which checks must follow.
// Times count from the start of the run, and auto_check is the preference the worker starts with.
TEST(UpdaterSchedule, PreferenceChangesAndSnoozesMoveTheNextCheck) {
  using Step = std::pair<Duration, Command>;
  struct Case {
    const char* name;
    bool auto_check;
    std::vector<Step> steps;
    std::vector<Duration> checks;
  };
  const Command off{Command::Settings{false}};
  const Command on{Command::Settings{true}};
  // The two snooze cases show that the earlier time wins. At 4 h and 30 s the next check is 20 h
  // away, so a snooze of 259200 s (three days) does not delay it. At 1000 s a snooze of 60 s ends
  // at 1060 s, long before the daily check, so the check moves there and the following day is
  // counted from 1060 s.
  const std::vector<Case> cases{
      {"off and on ten minutes after a check: a day after that check", true,
       {{30s + 10min, off}, {30s + 10min + 1s, on}}, {30s, 30s + DAY}},
      {"on after ten seconds without any check: at thirty seconds", false, {{10s, on}}, {30s, 30s + DAY}},
      {"off and on again before the first check: still at thirty seconds", true, {{5s, off}, {10s, on}},
       {30s, 30s + DAY}},
      {"on long after start without any check: at once", false, {{2h, on}}, {2h}},
      {"off: no check at all", true, {{10s, off}}, {}},
      {"snooze while the next check is twenty hours away: it stays", true,
       {{30s + 4h, Command{Command::Dismissed{259200}}}}, {30s, 30s + DAY}},
      {"a shorter snooze brings the check forward", true, {{1000s, Command{Command::Dismissed{60}}}},
       {30s, 1060s, 1060s + DAY}},
      {"a snooze while automatic checks are off changes nothing", false,
       {{10s, Command{Command::Dismissed{60}}}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fixture;
    auto checks = record_checks(fixture);
    for (const auto& [at, command] : c.steps) {
      // ASSERT_TRUE inside the lambda leaves the lambda and not the test, so the run goes on after
      // a refused command and the failure is still reported.
      fixture.time->at(at, [&fixture, command] { ASSERT_TRUE(send(fixture.shell, command)); });
    }
    // A day and 1800 s reaches the latest expected check, at a day and 1060 s. It stops before 26
    // h, which is why the case that starts checking at 2 h expects a single entry.
    fixture.run(DAY + 30 * 60s, c.auto_check);
    EXPECT_EQ(*checks.times, c.checks);
  }
}

TEST(UpdaterSchedule, AManualCheckCountsAsTheDaysCheck) {
  UpdaterFixture fixture;
  auto checks = record_checks(fixture);
  fixture.time->at(10s, [&] { ASSERT_TRUE(check_now(fixture.shell)); });
  // The run passes both 30 s and the same time a day later up to 24 h and 20 s. No check at 30 s
  // shows that the manual one at 10 s replaced it, and the next comes a day after 10 s.
  fixture.run(DAY + 20s);
  EXPECT_EQ(*checks.times, (std::vector<Duration>{10s, 10s + DAY}));
}

TEST(UpdaterCheck, ANewerReleaseIsOfferedWithItsNotesAndDate) {
  UpdaterFixture fixture;
  fixture.plugin->script([](auto& script) { script.release = offer(); });
  // One second more than the first automatic check needs.
  fixture.run(31s);

  const auto statuses = fixture.statuses();
  ASSERT_FALSE(statuses.empty());
  // Comparing the dumped text also fixes the order of the keys and the fields that must be present
  // as null, which a comparison field by field would miss.
  EXPECT_EQ(statuses.back().dump(),
            R"({"state":"available","reason":null,"currentVersion":"0.3.1","lastChecked":")" +
                activity::iso_utc(testing::WALL_START + 30) +
                R"(","autoCheck":true,"update":{"version":"0.4.0","notes":"Faster start.","date":"2026-03-01T12:00:00Z"},"progress":null})");
  EXPECT_EQ(fixture.activity(), std::vector<std::string>{"An app update is available."});
  // Nothing is downloaded in this run, yet the limit of 1800 s is already on record: it is handed
  // over with the check, and apart from the 30 s limit for the request.
  EXPECT_EQ(fixture.plugin->record().download_timeouts, std::vector<std::chrono::seconds>{1800s});
  EXPECT_EQ(tray_offer(fixture.shell), "0.4.0");
}

TEST(UpdaterCheck, APublicationDateThatIsNoTextIsLeftOut) {
  UpdaterFixture fixture;
  auto found = offer();
  // A number in place of the text. The release must still be offered, with no date, and the check
  // must not fail for it.
  found.raw["pub_date"] = 20260301;
  fixture.plugin->script([&](auto& script) { script.release = found; });
  fixture.run(31s);
  ASSERT_NE(fixture.machine().state.release(), nullptr);
  EXPECT_EQ(fixture.machine().state.release()->date, std::nullopt);
}

// The three cases fail at successive stages: building the updater, fetching the manifest and
// reading its version. All end alike for the user, and the log message tells a failed start from a
// failed check.
TEST(UpdaterCheck, AFailedCheckReturnsToIdleAndTriesAgainADayLater) {
  struct Case {
    const char* name;
    std::function<void(test_support::FakeUpdatePlugin::Script&)> script;
    const char* logged;
  };
  const std::vector<Case> cases{
      {"the updater cannot be built", [](auto& s) { s.build_error = "no endpoint"; },
       "app update check could not start"},
      {"the manifest cannot be reached", [](auto& s) { s.check_error = "timed out"; }, "app update check failed"},
      {"the manifest's version is no version",
       [](auto& s) {
         // Starts from a good offer and spoils the version alone. The raw manifest still says
         // 0.4.0, so the failure can come from nothing but this field.
         s.release = offer();
         s.release->version = "v0.4";
       },
       "app update check failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::logging::Capture log;
    UpdaterFixture fixture;
    fixture.plugin->script(c.script);
    auto checks = record_checks(fixture);
    fixture.run(DAY + 31s);

    EXPECT_EQ(fixture.machine().state, UpdateState::Idle{});
    // A failed check leaves no time of a last check, although the next attempt is still planned a
    // day after it.
    EXPECT_EQ(fixture.machine().last_checked, std::nullopt);
    EXPECT_EQ(fixture.activity(), std::vector<std::string>(2, "Could not check for app updates; will try again later."));
    const auto logged = log.with_message(c.logged);
    // The run covers the checks at 30 s and a day later, so the message is logged twice, as the
    // activity entry is written twice.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, base::logging::Level::Info);
    EXPECT_EQ(*checks.times, (std::vector<Duration>{30s, 30s + DAY}));
  }
}

TEST(UpdaterCheck, AReleaseFoundWhileTheUserIsBusyIsOfferedAboutASecondAfter) {
  struct Case {
    const char* name;
    std::function<void(UpdaterFixture&, bool)> busy;
  };
  const std::vector<Case> cases{
      {"a gesture on the device", [](UpdaterFixture& f, bool on) { f.input_active->store(on); }},
      {"a firmware job",
       [](UpdaterFixture& f, bool on) {
         f.set_phase(on ? firmware::FirmwarePhase::Flashing : firmware::FirmwarePhase::Idle);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fixture;
    fixture.plugin->script([](auto& script) { script.release = offer(); });
    // Busy from before the check at 30 s, so the release is found while it may not be shown.
    c.busy(fixture, true);
    fixture.time->at(31s, [&] {
      // A held release lives beside the state and not in it: the state stays idle, the tray and
      // the activity show nothing, and app_update_due already reports it.
      EXPECT_EQ(fixture.machine().state, UpdateState::Idle{});
      ASSERT_TRUE(fixture.machine().held);
      EXPECT_TRUE(app_update_due(fixture.shell));
      EXPECT_EQ(tray_offer(fixture.shell), std::nullopt);
      EXPECT_TRUE(fixture.activity().empty());
    });
    // The worker looks at whole seconds counted from the check at 30 s. Freed at 40.5 s, the
    // release is still held at 40.9 s and is offered by the look at 41 s, so 41.1 s sees it.
    fixture.time->at(40s + 500ms, [&] { c.busy(fixture, false); });
    fixture.time->at(40s + 900ms, [&] {
      EXPECT_EQ(fixture.machine().state, UpdateState::Idle{});
      // While the release is held the worker looks once a second.
      const auto& waits = fixture.time->waits();
      // The first wait is the one that leads up to the check, so it is skipped.
      EXPECT_TRUE(std::all_of(waits.begin() + 1, waits.end(), [](Duration wait) { return wait == Duration(1s); }));
    });
    fixture.time->at(41s + 100ms, [&] {
      EXPECT_TRUE(std::holds_alternative<UpdateState::Available>(fixture.machine().state.value));
    });
    fixture.run(50s);

    const auto machine = fixture.machine();
    ASSERT_TRUE(std::holds_alternative<UpdateState::Available>(machine.state.value));
    EXPECT_EQ(machine.state.release()->version, *semver::parse("0.4.0"));
    EXPECT_FALSE(machine.held);
    EXPECT_EQ(fixture.activity(), std::vector<std::string>{"An app update is available."});
  }
}

// A worker that found 0.4.0 at 30 s; `install_update` is called at 60 s.
void offer_then_install(UpdaterFixture& fixture, test_support::FakeRelease found = offer()) {
  // The lambda refers to the parameter found, which is gone once this function returns, so it must
  // be applied at once and not kept.
  fixture.plugin->script([&](auto& script) { script.release = found; });
  fixture.time->at(60s, [&fixture] { ASSERT_TRUE(install(fixture.shell)); });
}

// The download progress of every "downloading" status published.
std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress(const UpdaterFixture& fixture) {
  // An unknown total stays an empty optional, so it cannot be mistaken for a total of 0.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  for (const auto& status : fixture.statuses()) {
    // Other states are passed over before progress is read, since it is null there and reading a
    // number from it would throw.
    if (status["state"] != "downloading") continue;
    const auto& p = status["progress"];
    seen.emplace_back(p["downloaded"].get<std::uint64_t>(),
                      p["total"].is_null() ? std::nullopt : std::optional(p["total"].get<std::uint64_t>()));
  }
  return seen;
}

TEST(UpdaterInstall, ProgressIsPublishedAtMostOncePer150MillisecondsAndInstallRestarts) {
  UpdaterFixture fixture;
  auto found = offer();
  found.chunks = std::vector<std::uint64_t>(10, 1000);
  found.total = 10000;
  offer_then_install(fixture, found);
  // Each chunk moves the steady clock by 50 ms, so 150 ms pass every three chunks. That turns ten
  // chunks of 1000 bytes into reports at 1000, 4000, 7000 and 10000.
  fixture.plugin->on_each_chunk([&fixture] { fixture.time->steady.advance(50ms); });
  fixture.run(70s);

  using P = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
  // The command's own status, then the first chunk, then one every 150 ms.
  EXPECT_EQ(progress(fixture), (std::vector<P>{{0, std::nullopt}, {1000, 10000}, {4000, 10000}, {7000, 10000},
                                               {10000, 10000}}));
  EXPECT_EQ(fixture.statuses().back()["state"], "readyToRestart");
  EXPECT_EQ(fixture.activity(),
            (std::vector<std::string>{"An app update is available.", "Downloading the app update."}));
  const auto record = fixture.plugin->record();
  EXPECT_EQ(record.signature_checks, 1);
  EXPECT_EQ(record.installs, 1);
  EXPECT_EQ(record.restarts, 1);
  // The slot was given back when the install ended.
  EXPECT_TRUE(fixture.state->try_reserve_app_install());
}

TEST(UpdaterInstall, DownloadedBytesStopAtTheLargestCountAndAnUnknownTotalStaysUnknown) {
  UpdaterFixture fixture;
  auto found = offer();
  // The sum would wrap around to 4 in 64 bits, so the count has to stop at the maximum. No total
  // is set, which is the unknown case.
  found.chunks = {std::numeric_limits<std::uint64_t>::max() - 5, 10};
  offer_then_install(fixture, found);
  // At 200 ms a chunk no report is held back: the command's status and two chunks make the three
  // expected below.
  fixture.plugin->on_each_chunk([&fixture] { fixture.time->steady.advance(200ms); });
  fixture.run(70s);
  const auto seen = progress(fixture);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen.back().first, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(seen.back().second, std::nullopt);
}

TEST(UpdaterInstall, WaitsForTheSlotWhileAFlashHoldsItOrTheUserHoldsTheDevice) {
  struct Case {
    const char* name;
    std::function<void(UpdaterFixture&, bool)> busy;
  };
  const std::vector<Case> cases{
      {"a firmware flash",
       [](UpdaterFixture& f, bool on) {
         f.set_phase(on ? firmware::FirmwarePhase::Flashing : firmware::FirmwarePhase::Idle);
       }},
      {"a gesture on the device", [](UpdaterFixture& f, bool on) { f.input_active->store(on); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterFixture fixture;
    offer_then_install(fixture);
    // After the offer at 30 s and before the install at 60 s, so the release is shown normally and
    // the install alone meets the busy device.
    fixture.time->at(50s, [&] { c.busy(fixture, true); });
    fixture.time->at(80s, [&] {
      // Downloaded, and waiting.
      EXPECT_TRUE(std::holds_alternative<UpdateState::ReadyToRestart>(fixture.machine().state.value));
      // Being busy does not hold up the download. The wait comes after it, before the installer is
      // started.
      EXPECT_EQ(fixture.plugin->record().downloads, 1);
      EXPECT_EQ(fixture.plugin->record().installs, 0);
    });
    // The slot is tried once a second, here at whole seconds. Freed at 90.3 s, the install has not
    // begun at 90.9 s and is done by 91.1 s.
    fixture.time->at(90s + 300ms, [&] { c.busy(fixture, false); });
    fixture.time->at(90s + 900ms, [&] { EXPECT_EQ(fixture.plugin->record().installs, 0); });
    fixture.time->at(91s + 100ms, [&] { EXPECT_EQ(fixture.plugin->record().installs, 1); });
    fixture.run(100s);
    EXPECT_EQ(fixture.plugin->record().restarts, 1);
  }
}

TEST(UpdaterInstall, ABadSignatureFailsTheReleaseWhichCanBeInstalledAgain) {
  UpdaterFixture fixture;
  offer_then_install(fixture);
  // The count covers one download: the first signature fails and the second verifies, so the retry
  // can succeed. This call adds to the script that offer_then_install set and leaves its release
  // in place.
  fixture.plugin->script([](auto& script) { script.bad_signatures = 1; });
  fixture.time->at(65s, [&] {
    EXPECT_TRUE(std::holds_alternative<UpdateState::Failed>(fixture.machine().state.value));
    EXPECT_EQ(fixture.machine().state.release()->version, *semver::parse("0.4.0"));
    EXPECT_EQ(fixture.plugin->record().installs, 0);
    EXPECT_EQ(fixture.activity().back(), "The app update failed; nothing was installed.");
    EXPECT_EQ(tray_offer(fixture.shell), "0.4.0");
    // The slot is free again.
    EXPECT_TRUE(fixture.state->try_reserve_app_install());
    // Installing is allowed from the failed state without a new check, because the release found
    // at 30 s is still kept.
    ASSERT_TRUE(install(fixture.shell));
  });
  fixture.run(70s);
  const auto record = fixture.plugin->record();
  // The retry downloads and verifies afresh; nothing of the rejected download is used again.
  EXPECT_EQ(record.downloads, 2);
  EXPECT_EQ(record.signature_checks, 2);
  EXPECT_EQ(record.installs, 1);
  EXPECT_EQ(record.restarts, 1);
}

TEST(UpdaterInstall, EveryFailureLeavesTheReleaseFailed) {
  struct Case {
    const char* name;
    std::function<void(test_support::FakeUpdatePlugin::Script&)> script;
    // The text expected in the error field of the log. The user sees the same sentence in each
    // case, so the log is where the causes differ.
    std::string cause;
  };
  const std::vector<Case> cases{
      {"the download breaks off", [](auto& s) { s.download_error = "connection reset"; }, "connection reset"},
      {"the signature does not verify", [](auto& s) { s.bad_signatures = 1; }, "signature does not verify"},
      {"the installer refuses", [](auto& s) { s.install_error = "disk full"; }, "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::logging::Capture log;
    UpdaterFixture fixture;
    offer_then_install(fixture);
    fixture.plugin->script(c.script);
    fixture.run(70s);
    EXPECT_TRUE(std::holds_alternative<UpdateState::Failed>(fixture.machine().state.value));
    EXPECT_EQ(fixture.machine().state.release()->version, *semver::parse("0.4.0"));
    EXPECT_EQ(fixture.plugin->record().downloads, 1);
    // This holds for the refusing installer too, so the record counts installs that succeeded and
    // not attempts.
    EXPECT_EQ(fixture.plugin->record().installs, 0);
    EXPECT_EQ(fixture.plugin->record().restarts, 0);
    EXPECT_EQ(fixture.statuses().back()["state"], "failed");
    EXPECT_EQ(fixture.activity().back(), "The app update failed; nothing was installed.");
    const auto logged = log.with_message("app update install failed");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].fields, (std::vector<std::pair<std::string, std::string>>{{"error", c.cause}}));
  }
}

TEST(UpdaterInstall, WithoutAFoundUpdateTheInstallFails) {
  // An offer the worker never found itself (nothing kept to install).
  UpdaterFixture fixture(UpdateState::Available{release("0.4.0")});
  fixture.time->at(5s, [&] { ASSERT_TRUE(install(fixture.shell)); });
  // Automatic checks are off, so no check can find a release and supply what the install lacks.
  fixture.run(10s, false);
  // The failed state keeps the release it was offered with, and the install ends before any
  // download starts.
  EXPECT_EQ(fixture.machine().state, UpdateState(UpdateState::Failed{release("0.4.0")}));
  EXPECT_EQ(fixture.plugin->record().downloads, 0);
}

}  // namespace
}  // namespace updater
