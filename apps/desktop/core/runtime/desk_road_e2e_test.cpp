// A press on the device runs its action on the host, and the device hears
// the result.

#include <atomic>
#include <future>
#include <memory>
#include <string>

#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;
using desk::actions::Action;
using platform::MediaKey;

// The general profile: the buttons press previous, play/pause and next, the
// knob press plays or pauses and its hold mutes; each reaches the host and
// comes back to the device as feedback for its kind.
TEST_F(DeskRoad, PressesRunTheirActionsAndTheDeviceHearsTheResult) {
  connect();
  // The thread's clock stands still: however long an action takes on a
  // loaded machine, it is never given up as unverified, which would put a
  // second entry on record for it once its result came.
  clock_.hold();
  struct Case {
    std::string input;
    MediaKey key;
    unsigned kind;
  };
  const Case cases[] = {
      {"input 1 button:0 press", MediaKey::PreviousTrack, 5},
      {"input 2 button:1 press", MediaKey::PlayPause, 1},
      {"input 3 button:2 press", MediaKey::NextTrack, 6},
      {"input 4 knob press", MediaKey::PlayPause, 1},
  };
  for (const auto& c : cases) {
    const auto before = host_.synth->sent().size();
    send(c.input);
    const auto frame = result_feedback();
    ASSERT_TRUE(frame) << c.input;
    EXPECT_TRUE(frame->starts_with("event message ActionFeedback kind=" + std::to_string(c.kind) + " result="))
        << *frame;
    // A result the worker had no time to confirm may come before the key.
    ASSERT_TRUE(eventually([&] { return host_.synth->sent().size() == before + 1; }, PATIENCE)) << c.input;
    EXPECT_EQ(std::get<MediaKey>(host_.synth->sent().back()), c.key) << c.input;
  }

  send("input 5 knob hold");
  const auto muted = result_feedback();
  ASSERT_TRUE(muted);
  EXPECT_TRUE(muted->starts_with("event message ActionFeedback kind=2 result=1")) << *muted;
  EXPECT_EQ(host_.volume->with([](auto& s) { return s.mute_writes; }), std::vector<bool>{true});

  EXPECT_EQ(count(ActivityKind::DeskActionRequested), 5U);
  EXPECT_EQ(count(ActivityKind::DeskActionConfirmed) + count(ActivityKind::DeskActionUnverified), 5U);
}

// Five detents arriving together are one write; the device is shown the
// written value and, at the end of the turn, the value read back.
TEST_F(DeskRoad, KnobTurnWritesTheVolumeOncePerTurnAndShowsIt) {
  connect();
  send("inputs 7 rotary start step:cw step:cw step:cw step:cw step:cw end");
  const auto shown = sim_->wait_for("event message Presentation", PATIENCE);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("value=60/"), std::string::npos) << *shown;
  ASSERT_TRUE(eventually([&] { return host_.volume->with([](auto& s) { return s.percent; }) == 60; }, PATIENCE));
  EXPECT_EQ(host_.volume->with([](auto& s) { return s.writes; }), std::vector<std::uint8_t>{60});
  EXPECT_FALSE(input_active_->load());

  // Steps that come one by one are written one by one, downwards too.
  send("input 8 rotary start");
  send("input 8 rotary step:ccw");
  ASSERT_TRUE(eventually([&] { return host_.volume->with([](auto& s) { return s.percent; }) == 58; }, PATIENCE));
  EXPECT_TRUE(eventually([&] { return input_active_->load(); }, PATIENCE)) << "an open rotation is an open gesture";
  send("input 8 rotary end");
  EXPECT_TRUE(eventually([&] { return !input_active_->load(); }, PATIENCE));
}

// A turn while held has no binding in the general profile: its steps are
// swallowed and the volume stays.
TEST_F(DeskRoad, HeldTurnWithoutBindingChangesNothing) {
  connect();
  send("inputs 9 held start step:cw step:cw end");
  // Inputs are handled in the order they come: once a plain turn after it
  // has been written, the held one has had its chance to write. The first
  // write could still be a held step's, so the turn that made it is let end.
  send("inputs 10 rotary start step:cw end");
  ASSERT_TRUE(eventually([&] { return !host_.volume->with([](auto& s) { return s.writes; }).empty(); }, PATIENCE));
  await_turn();
  EXPECT_EQ(host_.volume->with([](auto& s) { return s.writes; }), std::vector<std::uint8_t>{52});
  EXPECT_EQ(count(ActivityKind::InputUnstartedGestureRejected), 0U);
}

// A press older than the input time limit is dropped unrun; the same press
// within the limit runs.
TEST_F(DeskRoad, StalePressIsDroppedWithItsEntry) {
  connect();
  // The thread reads the device's clock from a pong within half a second, so
  // it may misjudge an age by up to a quarter of a second, and a loaded
  // machine only adds to it: this press is stale by far more either way.
  send("input 11 button:1 press age 2000");
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::InputStale) == 1; }, PATIENCE));
  // A press run anyway would be requested in the turn that found it stale.
  await_turn();
  EXPECT_EQ(count(ActivityKind::DeskActionRequested), 0U);

  // With the thread's clock held from before it is sent, this press is at
  // most that quarter of a second older than it says when the thread reads
  // it, and its time to act does not run out while the machine is slow.
  clock_.hold();
  send("input 12 button:1 press age 300");
  const auto frame = result_feedback();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event message ActionFeedback kind=1 result=")) << *frame;
  EXPECT_TRUE(eventually([&] { return host_.synth->sent().size() == 1; }, PATIENCE)) << host_.synth->sent().size();
  // The worker runs jobs in order: the stale press, had it been queued,
  // would have been sent first, and its feedback would have come first.
  EXPECT_EQ(count(ActivityKind::DeskActionRequested), 1U);
  await_device_turn();
  EXPECT_FALSE(feedback_unread()) << testing::PrintToString(sim_->unread());
}

// An action still running after half a second shows "processing"; one that
// has not answered after a second and a half is given up as unverified, and
// its late result sends nothing more.
TEST_F(DeskRoad, SlowActionShowsProcessingThenUnverified) {
  connect();
  // The action runs until the test lets it end, and the thread's time moves
  // only as the test moves it, once the action is under way (past its look
  // at its deadline).
  auto under_way = std::make_shared<std::promise<void>>();
  auto told = std::make_shared<std::atomic<bool>>(false);
  std::promise<void> end_action;
  host_.synth->with([under_way, told, ended = end_action.get_future().share()](auto& s) {
    s.before_send = [under_way, told, ended] {
      if (!told->exchange(true)) under_way->set_value();
      ended.wait();
    };
  });
  clock_.hold();
  send("input 13 button:1 press");
  ASSERT_EQ(under_way->get_future().wait_for(PATIENCE), std::future_status::ready);

  // Each answer comes at its moment, not a millisecond before.
  struct Step {
    std::chrono::milliseconds since_press;
    const char* frame;
  };
  const Step steps[] = {
      {runtime::device_task::PROCESSING_AFTER, "event message ActionFeedback kind=1 result=0"},
      {runtime::device_task::UNVERIFIED_AFTER, "event message ActionFeedback kind=1 result=3"},
  };
  std::chrono::milliseconds moved{0};
  for (const auto& step : steps) {
    clock_.advance(step.since_press - 1ms - moved);
    await_device_turn();
    EXPECT_FALSE(feedback_unread()) << step.frame << " came before " << step.since_press.count() << " ms";
    clock_.advance(1ms);
    moved = step.since_press;
    EXPECT_EQ(feedback(), step.frame);
  }
  EXPECT_EQ(count(ActivityKind::DeskActionUnverified), 1U);

  // The late result is recorded but not sent: the next press's feedback is
  // the next the device hears.
  end_action.set_value();
  ASSERT_TRUE(eventually(
      [&] { return count(ActivityKind::DeskActionConfirmed) + count(ActivityKind::DeskActionUnverified) == 2; }, PATIENCE))
      << testing::PrintToString(kinds(*log_));
  send("input 14 button:0 press");
  const auto next = feedback();
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->starts_with("event message ActionFeedback kind=5 result=")) << *next;
}

// A profile with a shortcut, a launch and an application volume knob: each
// reaches the host; a double press switches the display view.
TEST_F(DeskRoad, ShortcutsLaunchesAndDoublePressReachTheHost) {
  auto custom = std::make_shared<config::ResolvedConfig>(*config::ResolvedConfig::defaults());
  auto& general = custom->profiles.front();
  auto copy = platform::shortcut::Shortcut::from_str("Meta+C");
  ASSERT_TRUE(copy.has_value());
  general.bindings.buttons[0].press.action = Action::Shortcut{*copy};
  general.bindings.buttons[2].press.action = Action::Launch{"Calculator"};
  start(custom);
  ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE));
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionStateChanged) >= 2; }, PATIENCE));

  send("input 1 button:0 press");
  auto frame = result_feedback();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event message ActionFeedback kind=3 ")) << *frame;
  ASSERT_TRUE(eventually([&] { return host_.synth->sent().size() == 1; }, PATIENCE)) << host_.synth->sent().size();
  EXPECT_EQ(std::get<platform::shortcut::Shortcut>(host_.synth->sent()[0]), *copy);

  send("input 2 button:2 press");
  frame = result_feedback();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event message ActionFeedback kind=4 ")) << *frame;
  EXPECT_TRUE(eventually([&] { return host_.launcher.launched() == std::vector<std::string>{"Calculator"}; }, PATIENCE))
      << testing::PrintToString(host_.launcher.launched());

  send("input 3 knob double");
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::DisplayModeChanged) == 1; }, PATIENCE));
}

// On a protected screen a shortcut is refused at once: requested, failed,
// error feedback, and nothing reaches the host.
TEST_F(DeskRoad, ShortcutOnProtectedScreenIsRefused) {
  auto custom = std::make_shared<config::ResolvedConfig>(*config::ResolvedConfig::defaults());
  auto copy = platform::shortcut::Shortcut::from_str("Meta+C");
  ASSERT_TRUE(copy.has_value());
  custom->profiles.front().bindings.buttons[0].press.action = Action::Shortcut{*copy};
  host_.foreground->set(platform::Foreground::protected_state());
  start(custom);
  ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE));
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionStateChanged) >= 2; }, PATIENCE));

  send("input 1 button:0 press");
  expect_shortcut_refused_while_protected();
}

}  // namespace
