// A press on the device runs its action on the host, and the device hears
// the result.

#include <string>
#include <thread>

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
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(host_.volume->with([](auto& s) { return s.writes; }).empty());
  EXPECT_EQ(count(ActivityKind::InputUnstartedGestureRejected), 0U);
}

// A press older than the input time limit is dropped unrun; the same press
// within the limit runs.
TEST_F(DeskRoad, StalePressIsDroppedWithItsEntry) {
  connect();
  send("input 11 button:1 press age 900");
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::InputStale) == 1; }, PATIENCE));
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(host_.synth->sent().empty());
  EXPECT_EQ(count(ActivityKind::DeskActionRequested), 0U);
  EXPECT_FALSE(sim_->wait_for("event message ActionFeedback", 100ms));

  send("input 12 button:1 press age 300");
  EXPECT_TRUE(result_feedback());
  EXPECT_TRUE(eventually([&] { return host_.synth->sent().size() == 1; }, PATIENCE)) << host_.synth->sent().size();
}

// An action still running after half a second shows "processing"; one that
// has not answered after a second and a half is given up as unverified, and
// its late result sends nothing more.
TEST_F(DeskRoad, SlowActionShowsProcessingThenUnverified) {
  connect();
  host_.synth->with([](auto& s) { s.before_send = [] { std::this_thread::sleep_for(1900ms); }; });
  const auto pressed = Clock::now();
  send("input 13 button:1 press");
  const auto processing = feedback();
  ASSERT_TRUE(processing);
  EXPECT_EQ(*processing, "event message ActionFeedback kind=1 result=0");
  EXPECT_GE(Clock::now() - pressed, 450ms);
  const auto unverified = feedback();
  ASSERT_TRUE(unverified);
  EXPECT_EQ(*unverified, "event message ActionFeedback kind=1 result=3");
  EXPECT_GE(Clock::now() - pressed, 1450ms);
  EXPECT_EQ(count(ActivityKind::DeskActionUnverified), 1U);
  // The late result is recorded but not sent.
  ASSERT_TRUE(eventually(
      [&] { return count(ActivityKind::DeskActionConfirmed) + count(ActivityKind::DeskActionUnverified) == 2; }, PATIENCE));
  EXPECT_FALSE(feedback(300ms));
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
