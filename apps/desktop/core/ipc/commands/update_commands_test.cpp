/*
 * Calls the update commands by name through a dispatch fixture and checks what each leaves behind.
 * The first two tests use a plain fixture, once with the updater started as unsupported and once
 * without starting it. The preference tests plant an offer and keep the receiving end of the
 * updater's command channel, so they can read what a worker would have been sent. They compare the
 * answer with the settings file, the shell's events and that channel. Events and messages pile up
 * during a test, so a test that looks at a second command must clear both first.
 */
#include "ipc/commands/update_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "config/store_test_fixture.hpp"
#include "ipc/commands/dispatch_fixture.hpp"
#include "ipc/events.hpp"
#include "updater/updates.hpp"

namespace ipc::commands {
namespace {

using testing::DispatchFixture;

// Compared with the dumped answer as text, so the order of the keys counts as well as their
// values.
constexpr std::string_view UNSUPPORTED =
    R"({"state":"unsupported","reason":null,"currentVersion":"0.3.1","lastChecked":null,"autoCheck":true,"update":null,"progress":null})";

// The rows share one fixture and run in order, so the status asked for by the check must still be
// the unsupported one that the first row saw.
TEST(UpdateCommands, ThisBuildAnswersWithTheUnsupportedStatus) {
  struct Case {
    const char* command;
    std::expected<std::string, std::string> answer;
  };
  const std::vector<Case> cases{
      {"get_update_status", std::string(UNSUPPORTED)},
      {"check_for_updates", std::string(UNSUPPORTED)},
      {"install_update", std::unexpected(std::string("There is no update to install."))},
  };
  DispatchFixture fixture;
  // Has to come before the calls: without it the check would be refused, as the next test shows.
  updater::start(fixture.shell, updater::policy::Availability{updater::policy::Availability::Unsupported{}},
                 std::make_shared<std::atomic<bool>>(false), true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto answer = fixture.call(c.command);
    if (c.answer) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(answer->dump(), *c.answer);
    } else {
      // Comparing the whole answer also fails when the command unexpectedly succeeds.
      EXPECT_EQ(answer, std::unexpected(c.answer.error()));
    }
  }
}

// Without a started updater the two questions differ: the status still answers with the
// unsupported record, while a check is refused.
TEST(UpdateCommands, BeforeTheUpdaterStartsACheckIsNotAvailable) {
  DispatchFixture fixture;
  EXPECT_EQ(fixture.call("check_for_updates"), std::unexpected(std::string(updater::NOT_AVAILABLE)));
  auto status = fixture.call("get_update_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->dump(), UNSUPPORTED);
}

}  // namespace
}  // namespace ipc::commands

namespace ipc::commands {
namespace {

using nlohmann::json;
using updater::policy::UpdateState;

// The update preference commands on a settings folder of the test's own,
// with 0.4.0 offered by an updater whose worker end the test holds.
class UpdatePreferences : public config::testing::StoreFolder {
 protected:
  void SetUp() override {
    StoreFolder::SetUp();
    desk.emplace(true, open());
    // The sending end goes into the managed updater and the receiver stays here. No worker takes
    // messages off the channel, so they wait until told() collects them.
    auto [commands, receiver] = base::channel::unbounded<updater::Command>();
    worker_end.emplace(std::move(receiver));
    updater::policy::Machine machine;
    // The offer is put straight into the machine, so no check has to run before a test can snooze
    // or skip it.
    machine.state = UpdateState::Available{
        updater::policy::Release::make(*updater::semver::parse("0.4.0"), "Faster start.", std::nullopt)};
    desk->shell.manage(std::make_shared<updater::Updates>(std::move(machine), std::make_shared<std::atomic<bool>>(false),
                                                          std::move(commands)));
  }

  // Reads the preferences back from the file, which proves they were saved and not just changed in
  // memory. A file that doesn't parse fails the test and yields default settings, so the empty
  // result is never dereferenced.
  config::schema::UpdateSettings stored() const {
    auto file = config::schema::ConfigFile::from_json(json::parse(get("config.json")));
    EXPECT_TRUE(file.has_value());
    return file ? file->updates : config::schema::UpdateSettings{};
  }

  // The worker's messages so far.
  std::vector<updater::Command> told() {
    // Takes the messages off the channel, so a second call returns just what was sent since the
    // first.
    std::vector<updater::Command> commands;
    while (auto command = worker_end->try_recv()) commands.push_back(std::move(*command));
    return commands;
  }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : desk->shell.events()) names.push_back(event.name);
    return names;
  }

  std::optional<testing::DispatchFixture> desk;
  std::optional<base::channel::Receiver<updater::Command>> worker_end;
};

// The expected order for a successful change: the settings are saved and announced before the
// updater's new status goes out.
const std::vector<std::string> SAVED_THEN_STATUS{std::string(events::ACTIVITY_LOG_EVENT),
                                                 std::string(events::CONFIG_CHANGED_EVENT),
                                                 std::string(events::UPDATER_STATUS_EVENT)};

TEST_F(UpdatePreferences, SnoozingSavesTheVersionAndTimeAndTellsTheWorkerWhenToLookAgain) {
  // Read before the command and cut to whole seconds, so the stored time can't be smaller. The
  // upper bound below leaves five seconds for a slow run.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  auto answer = desk->call("snooze_update");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["state"], "idle");
  EXPECT_EQ(event_names(), SAVED_THEN_STATUS);

  const auto settings = stored();
  ASSERT_TRUE(settings.snoozed);
  EXPECT_EQ(settings.snoozed->version, "0.4.0");
  EXPECT_GE(settings.snoozed->at, static_cast<std::uint64_t>(before));
  EXPECT_LE(settings.snoozed->at, static_cast<std::uint64_t>(before) + 5);
  EXPECT_EQ(settings.skipped_version, std::nullopt);
  auto commands = told();
  ASSERT_EQ(commands.size(), 1u);
  // Three days in seconds: 3 * 24 * 60 * 60 = 259200. std::get throws if the message is of another
  // kind, which fails the test.
  EXPECT_EQ(std::get<updater::Command::Dismissed>(commands[0].value).seconds, 259200u);
}

TEST_F(UpdatePreferences, SkippingAfterASnoozeKeepsOnlyTheSkipAndTellsTheWorkerNothing) {
  ASSERT_TRUE(desk->call("snooze_update"));
  // Offered again (a manual check finds it despite the snooze).
  updater::with_machine(desk->shell, [](updater::policy::Machine& machine) {
    // The snooze left the state idle, and a skip is refused while nothing is offered, so the offer
    // has to be put back.
    machine.state = UpdateState::Available{
        updater::policy::Release::make(*updater::semver::parse("0.4.0"), "", std::nullopt)};
  });
  (void)told();
  // Together with the emptied channel this leaves the checks below with the skip's own effects,
  // not those of the snooze.
  desk->shell.clear_events();

  auto answer = desk->call("skip_update_version");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["state"], "idle");
  EXPECT_EQ(event_names(), SAVED_THEN_STATUS);
  EXPECT_EQ(stored().skipped_version, "0.4.0");
  EXPECT_EQ(stored().snoozed, std::nullopt);
  EXPECT_TRUE(told().empty());
}

TEST_F(UpdatePreferences, WithNothingOfferedSnoozeAndSkipChangeNothing) {
  // Replaces the offer planted by SetUp, so both commands meet an updater with nothing to put off.
  updater::with_machine(desk->shell, [](updater::policy::Machine& machine) { machine.state = UpdateState::Idle{}; });
  const auto file_before = get("config.json");
  for (const char* command : {"snooze_update", "skip_update_version"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(desk->call(command), std::unexpected(std::string("There is no update to install.")));
  }
  // The same text alone wouldn't rule out a save of equal content; the empty event list below
  // does, since a save is announced.
  EXPECT_EQ(get("config.json"), file_before);
  EXPECT_TRUE(desk->shell.events().empty());
  EXPECT_TRUE(told().empty());
}

TEST_F(UpdatePreferences, TheAutomaticCheckPreferenceIsSavedAndTheWorkerToldWhereThereIsOne) {
  auto answer = desk->call("set_auto_update_check", json{{"enabled", false}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["autoCheck"], false);
  // Changing the preference leaves the offer standing, unlike a snooze or a skip, which both
  // answer idle.
  EXPECT_EQ((*answer)["state"], "available");
  EXPECT_EQ(event_names(), SAVED_THEN_STATUS);
  EXPECT_FALSE(stored().auto_check);
  auto commands = told();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_FALSE(std::get<updater::Command::Settings>(commands[0].value).auto_check);

  // Without a worker the send is dropped without a trace.
  worker_end.reset();
  // Drops the first change's events, so the list below belongs to the second call, made after the
  // receiver is gone.
  desk->shell.clear_events();
  answer = desk->call("set_auto_update_check", json{{"enabled", true}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["autoCheck"], true);
  EXPECT_EQ(event_names(), SAVED_THEN_STATUS);
  EXPECT_TRUE(stored().auto_check);
}

}  // namespace
}  // namespace ipc::commands
