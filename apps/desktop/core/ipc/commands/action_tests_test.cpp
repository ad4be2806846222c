/*
 * Tests the waiting commands from the call to the JSON answer, with the test playing the device
 * thread. The usual path is to start a command, take the `TestAction` it sent with `take_test`,
 * offer an outcome on its reply, and read the answer with `finished`. The command stays blocked
 * until that outcome is offered or the reply is destroyed, so the order of these steps matters.
 * The platform tests at the end use a simulated host to show that lookups work alongside blocked
 * tests.
 */
#include "ipc/commands/action_tests.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "action/job.hpp"
#include "ipc/commands/dispatch_fixture.hpp"
#include "platform/hostsim/testing.hpp"
#include "platform/shortcut.hpp"
#include "support/patience.hpp"

namespace {

using namespace std::chrono_literals;
using ipc::commands::Answer;
using ipc::commands::testing::DeviceCommand;
using ipc::commands::testing::DispatchFixture;
using nlohmann::json;
using nlohmann::ordered_json;

// Takes the next test the device thread was sent, as the device thread would.
DeviceCommand::TestAction take_test(DispatchFixture& fixture) {
  // Commands other than tests are skipped, and the wait starts afresh after each one.
  for (;;) {
    auto command = fixture.device_end->recv_for(test_support::PATIENCE);
    if (!command) {
      ADD_FAILURE() << "no test reached the device thread";
      // After the failure is recorded, the caller still needs a value to return. This reply
      // belongs to a new queue, so offering on it answers no command.
      auto [reply, unused] = desk::actions::outcome_queue();
      return DeviceCommand::TestAction{desk::actions::Action::PlayPause{}, std::move(reply)};
    }
    if (auto* test = std::get_if<DeviceCommand::TestAction>(&command->value)) return std::move(*test);
  }
}

// Builds the expected JSON; comparing it whole also catches extra or missing fields.
ordered_json desk_action(std::string_view action, std::string_view result, bool permission) {
  return ordered_json{{"action", action}, {"result", result}, {"permissionRequired", permission}};
}

// Bounds the wait, so a command that never answers shows up as an error in the result instead of
// hanging the test here.
Answer finished(std::future<Answer>& answer) {
  if (answer.wait_for(test_support::PATIENCE) != std::future_status::ready) return std::unexpected(std::string("no answer"));
  return answer.get();
}

TEST(ActionTests, AnswerTheWordOfTheActionAndTheGradedOutcome) {
  struct Case {
    const char* command;
    json args;
    desk::actions::Outcome outcome;
    ordered_json answer;
  };
  // The outcome's flag comes back as `permissionRequired` and its number as the result word.
  // Numbers 3 and 5 both read as `unverified`, so the table covers the two. The last two rows show
  // that one volume action gets a different word depending on whether it names an application.
  const std::vector<Case> cases{
      {"test_action", json{{"action", {{"kind", "playPause"}}}}, {false, 2},
       desk_action("playPause", "executionConfirmed", false)},
      {"test_action", json{{"action", {{"kind", "systemMute"}}}}, {false, 1},
       desk_action("mute", "stateConfirmed", false)},
      {"test_action", json{{"action", {{"kind", "shortcut"}, {"keys", "cmd+shift+k"}}}}, {true, 4},
       desk_action("shortcut", "error", true)},
      {"test_action", json{{"action", {{"kind", "nextTrack"}}}}, {false, 5},
       desk_action("nextTrack", "unverified", false)},
      {"test_rotate", json{{"rotate", {{"kind", "systemVolume"}}}}, {false, 3},
       desk_action("volume", "unverified", false)},
      {"test_rotate", json{{"rotate", {{"kind", "appVolume"}, {"app", "com.spotify.client"}}}}, {false, 0},
       desk_action("appVolume", "processing", false)},
  };
  DispatchFixture fixture;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args.dump());
    auto answer = fixture.start(test.command, test.args);
    auto sent = take_test(fixture);
    // The command is blocked in its wait until this offer, so the answer can't be read earlier.
    EXPECT_EQ(sent.reply.offer(test.outcome), base::channel::Offer::Ok);
    EXPECT_EQ(finished(answer).value(), test.answer);
  }
}

TEST(ActionTests, ARotationTriesItsClockwiseStepOnly) {
  DispatchFixture fixture;
  auto answer = fixture.start(
      "test_rotate", json{{"rotate", {{"kind", "shortcuts"}, {"cw", "cmd+right"}, {"ccw", "cmd+left"}, {"label", "Tabs"}}}});
  auto sent = take_test(fixture);
  // Checks what reached the device thread, since the answer's word `shortcut` would be the same
  // for either direction.
  auto* shortcut = sent.action.get_if<desk::actions::Action::Shortcut>();
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->shortcut, platform::shortcut::Shortcut::from_str("cmd+right").value());
  (void)sent.reply.offer({false, 2});
  EXPECT_EQ(finished(answer).value(), desk_action("shortcut", "executionConfirmed", false));

  auto app = fixture.start("test_rotate", json{{"rotate", {{"kind", "appVolume"}, {"app", "com.spotify.client"}}}});
  sent = take_test(fixture);
  auto* volume = sent.action.get_if<desk::actions::Action::Volume>();
  ASSERT_NE(volume, nullptr);
  // The application must survive the conversion from rotation to action; without it this would be
  // the system volume.
  EXPECT_EQ(volume->app, "com.spotify.client");
  (void)sent.reply.offer({false, 2});
  EXPECT_TRUE(finished(app).has_value());
}

TEST(ActionTests, WhatDoesNotResolveAnswersTheResolversTextAndRunsNothing) {
  DispatchFixture fixture;
  EXPECT_EQ(fixture.call("test_action", json{{"action", {{"kind", "macro"}, {"id", "missing"}}}}).error(),
            "unknown macro");
  EXPECT_EQ(fixture.call("test_action", json{{"action", {{"kind", "shortcut"}, {"keys", "cmd+"}}}}).error(),
            "not a valid shortcut");
  // The clockwise shortcut is valid and is the only one a test would run, yet the broken
  // counter-clockwise one is enough for a refusal.
  EXPECT_EQ(fixture
                .call("test_rotate",
                      json{{"rotate", {{"kind", "shortcuts"}, {"cw", "cmd+right"}, {"ccw", "nonsense+"}, {"label", "x"}}}})
                .error(),
            "not a valid shortcut");
  // Shows that the refusals came before anything was sent to the device thread.
  EXPECT_TRUE(fixture.sent().empty());
}

TEST(ActionTests, AStoppedDeviceThreadOrADroppedJobIsAnError) {
  DispatchFixture fixture;
  // The job is dropped unrun: its outcome sender goes with it.
  auto dropped = fixture.start("test_action", json{{"action", {{"kind", "playPause"}}}});
  { auto sent = take_test(fixture); }
  // The inner scope above destroyed the reply without an offer, which closes the queue and ends
  // the command's wait.
  EXPECT_EQ(finished(dropped).error(), ipc::commands::TEST_CANCELLED);

  // With the receiving end gone the send itself fails, so this error differs from the cancelled
  // one and comes without waiting.
  fixture.device_end.reset();
  EXPECT_EQ(fixture.call("test_action", json{{"action", {{"kind", "playPause"}}}}).error(),
            "device runtime is not available");
}

TEST(ActionTests, TestsWaitOffTheMainThreadAndAnswerInAnyOrder) {
  DispatchFixture fixture;
  auto first = fixture.start("test_action", json{{"action", {{"kind", "playPause"}}}});
  auto second = fixture.start("test_action", json{{"action", {{"kind", "micMute"}}}});
  // The two tasks run side by side, so either may reach the device first.
  auto first_sent = take_test(fixture);
  auto second_sent = take_test(fixture);
  // Puts the pair in a known order, so that the checks below can tie each reply to its own future.
  if (!first_sent.action.get_if<desk::actions::Action::PlayPause>()) std::swap(first_sent, second_sent);
  ASSERT_TRUE(first_sent.action.get_if<desk::actions::Action::PlayPause>());
  ASSERT_TRUE(second_sent.action.get_if<desk::actions::Action::MicMute>());

  // Both wait, and the main thread still answers other calls at once.
  EXPECT_EQ(first.wait_for(20ms), std::future_status::timeout);
  auto status = fixture.start("get_connection_status");
  // A zero wait demands that the answer is already there when `start` returns, with both tests
  // still blocked.
  ASSERT_EQ(status.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(status.get().value()["connection"], "disconnected");

  (void)second_sent.reply.offer({false, 1});
  EXPECT_EQ(finished(second).value(), desk_action("micMute", "stateConfirmed", false));
  // Only the second was answered. If replies were mixed up, the first would be ready here too.
  EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);
  (void)first_sent.reply.offer({true, 4});
  EXPECT_EQ(finished(first).value(), desk_action("playPause", "error", true));
}

using PlatformLookups = platform::hostsim::SimulatedMacTest;

TEST_F(PlatformLookups, RunningAppsAndIconsAnswerFromTheTaskPool) {
  platform::hostsim::sim().set_running_apps(
      {{"com.spotify.client", "Spotify"}, {"com.apple.finder", "Finder"}}, 1);
  DispatchFixture fixture;
  // The command keeps the order it receives, so the sorted result for a list set in another order
  // comes from the platform lookup.
  EXPECT_EQ(fixture.call("list_running_apps").value().dump(),
            R"([{"id":"com.apple.finder","name":"Finder"},{"id":"com.spotify.client","name":"Spotify"}])");
  // An application that isn't known gives null as a value, not an error.
  EXPECT_EQ(fixture.call("get_app_icon", json{{"appId", "com.example.unknown"}}).value(), nullptr);
  EXPECT_EQ(fixture.call("get_app_icon", json{{"appId", "a/b"}}).value(), nullptr);
  EXPECT_EQ(fixture.ran(), (std::vector<std::string>{"list_running_apps", "get_app_icon", "get_app_icon"}));
}

TEST_F(PlatformLookups, AnswerWhileMoreTestsWaitThanTheirThreadsCanHold) {
  platform::hostsim::sim().set_running_apps({{"com.apple.finder", "Finder"}}, 0);
  DispatchFixture fixture;
  std::vector<std::future<Answer>> waiting;
  // Relies on 20 being more than `DEFAULT_MAX_THREADS`, so that some tests are left queued without
  // a thread.
  for (int i = 0; i < 20; ++i) waiting.push_back(fixture.start("test_action", json{{"action", {{"kind", "playPause"}}}}));
  // Every thread the tests may have is now waiting for an outcome.
  std::vector<DeviceCommand::TestAction> held;
  // Holding the replies keeps their commands blocked; dropping one would cancel its test and free
  // a thread.
  for (std::size_t i = 0; i < ipc::commands::TaskPool::DEFAULT_MAX_THREADS; ++i) held.push_back(take_test(fixture));

  // The tests stay held until this test lets them go: lookups that queued
  // behind them would get no answer at all.
  const auto apps = fixture.call("list_running_apps", json::object(), "main", 30s);
  const auto icon = fixture.call("get_app_icon", json{{"appId", "com.example.unknown"}}, "main", 30s);
  ASSERT_TRUE(apps.has_value()) << apps.error();
  EXPECT_EQ(apps->dump(), R"([{"id":"com.apple.finder","name":"Finder"}])");
  ASSERT_TRUE(icon.has_value()) << icon.error();
  EXPECT_EQ(*icon, nullptr);

  // The tests still answer once their outcomes come.
  for (auto& test : held) (void)test.reply.offer({false, 2});
  // The queued tests reach the device only as the released ones free their threads, so each is
  // taken and answered in turn.
  for (std::size_t i = held.size(); i < waiting.size(); ++i) (void)take_test(fixture).reply.offer({false, 2});
  // Covers all 20 calls, including those that started late, so none was lost while queued.
  for (auto& answer : waiting) EXPECT_EQ(finished(answer).value(), desk_action("playPause", "executionConfirmed", false));
}

}  // namespace
