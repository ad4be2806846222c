/*
 * These tests drive RecordingShell as the code under a real shell would: they emit events, post
 * jobs and register state, then read back what was kept. No event loop runs by itself, so a posted
 * job waits until the test thread calls run_posted or wait_and_run_posted. That makes the order of
 * jobs exact, and one test posts from a second thread to cover the hand-off between threads.
 */
#include "shell/recording.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "base/channel.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;

TEST(RecordingShell, KeepsEveryEventInOrderWithItsTarget) {
  shell::RecordingShell shell;
  ASSERT_TRUE(shell.emit("connection://status", ordered_json{{"connection", "connecting"}}).has_value());
  ASSERT_TRUE(shell.emit_to("splash", "splash-phase", "looking").has_value());
  ASSERT_TRUE(shell.emit("updater://show", nullptr).has_value());
  ASSERT_TRUE(shell.emit("connection://status", ordered_json{{"connection", "connected"}}).has_value());

  auto events = shell.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].window, std::nullopt);
  EXPECT_EQ(events[1].window, "splash");
  EXPECT_EQ(events[1].name, "splash-phase");
  EXPECT_EQ(events[1].payload.dump(), "\"looking\"");
  EXPECT_EQ(events[2].payload.dump(), "null");

  auto statuses = shell.events_named("connection://status");
  ASSERT_EQ(statuses.size(), 2u);
  EXPECT_EQ(statuses[0].payload.dump(), R"({"connection":"connecting"})");
  EXPECT_EQ(statuses[1].payload.dump(), R"({"connection":"connected"})");
}

// The final count of 1 also shows that the two refused events are not sent late once emissions
// work again.
TEST(RecordingShell, AFailingEmissionReportsAnErrorAndLeavesNoEvent) {
  shell::RecordingShell shell;
  shell.set_emissions_fail(true);
  EXPECT_FALSE(shell.emit("desk://status", ordered_json::object()).has_value());
  EXPECT_FALSE(shell.emit_to("splash", "splash-close", nullptr).has_value());
  EXPECT_TRUE(shell.events().empty());
  shell.set_emissions_fail(false);
  EXPECT_TRUE(shell.emit("desk://status", ordered_json::object()).has_value());
  EXPECT_EQ(shell.events().size(), 1u);
}

// Job 2 posts job 4 while job 3 is still queued, so 4 goes to the back and the order is 1, 2, 3,
// 4. Three jobs are pending beforehand, yet run_posted reports 4, since it counts the one added
// during the run.
TEST(RecordingShell, PostedJobsRunInOrderOnlyWhenTheLoopRunsThem) {
  shell::RecordingShell shell;
  std::vector<int> ran;
  ASSERT_TRUE(shell.post_to_main([&] { ran.push_back(1); }).has_value());
  ASSERT_TRUE(shell.post_to_main([&] {
                     ran.push_back(2);
                     (void)shell.post_to_main([&] { ran.push_back(4); });
                   }).has_value());
  ASSERT_TRUE(shell.post_to_main([&] { ran.push_back(3); }).has_value());
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(shell.pending_jobs(), 3u);
  EXPECT_EQ(shell.run_posted(), 4u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(shell.run_posted(), 0u);
}

TEST(RecordingShell, AnotherThreadCanPostAndWaitForTheMainThreadsAnswer) {
  shell::RecordingShell shell;
  std::optional<std::thread::id> ran_on;
  std::optional<int> answer;
  // The worker blocks on its reply while this thread runs the job, so the two must overlap:
  // joining before wait_and_run_posted would leave the worker waiting out its 10 s.
  std::thread worker([&] {
    auto [reply, replied] = base::channel::oneshot<int>();
    ASSERT_TRUE(shell.post_to_main([&, reply = std::move(reply)]() mutable {
                       ran_on = std::this_thread::get_id();
                       (void)std::move(reply).send(5);
                     }).has_value());
    if (auto value = replied.recv_for(10s)) answer = *value;
  });
  EXPECT_EQ(shell.wait_and_run_posted(10s), 1u);
  // The worker writes `answer`, so it is read only after the join.
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
  EXPECT_EQ(answer, 5);
}

TEST(RecordingShell, AStoppedLoopDropsQueuedJobsUnrunAndRefusesNewOnes) {
  shell::RecordingShell shell;
  auto [reply, replied] = base::channel::oneshot<int>();
  bool ran = false;
  // The job owns the sending half of the channel. Dropping the job unrun destroys that half, which
  // is how the receiver comes to see Closed instead of waiting on.
  ASSERT_TRUE(shell.post_to_main([&ran, reply = std::move(reply)]() mutable {
                     ran = true;
                     (void)std::move(reply).send(1);
                   }).has_value());
  shell.stop_main_loop();
  EXPECT_EQ(replied.try_recv().error(), base::channel::TryRecvError::Closed)
      << "the waiting side learns that its job will never run";
  EXPECT_FALSE(shell.post_to_main([&ran] { ran = true; }).has_value());
  EXPECT_EQ(shell.run_posted(), 0u);
  EXPECT_FALSE(ran);
}

struct StatusRecord {
  int value = 0;
};
struct OtherRecord {};

TEST(RecordingShell, ManagedStateIsFoundByTypeAndTheFirstRegistrationStays) {
  shell::RecordingShell shell(std::filesystem::path("/tmp/app-data"));
  EXPECT_EQ(shell.app_data_dir(), std::filesystem::path("/tmp/app-data"));
  EXPECT_EQ(shell::RecordingShell().app_data_dir(), std::nullopt);

  EXPECT_EQ(shell.try_state<StatusRecord>(), nullptr);
  auto first = std::make_shared<StatusRecord>(StatusRecord{1});
  EXPECT_TRUE(shell.manage(first));
  EXPECT_FALSE(shell.manage(std::make_shared<StatusRecord>(StatusRecord{2})));
  // Comparing the shared pointers checks identity: the very object registered first is returned,
  // not an equal copy.
  EXPECT_EQ(shell.try_state<StatusRecord>(), first);
  EXPECT_EQ(shell.try_state<OtherRecord>(), nullptr);
}

}  // namespace
