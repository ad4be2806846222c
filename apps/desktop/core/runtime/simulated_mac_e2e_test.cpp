// The whole road with the program's own host services: the device simulator
// on a pseudo-terminal presses and turns, the device thread runs the actions
// through the macOS services, and the simulated Mac shows what they did (its
// output volume, the key events it received, the application in front).

#include <string>
#include <thread>

#include "platform/hostsim/simulation.hpp"
#include "platform/hostsim/tool_world.hpp"
#include "platform/macos/foreground.hpp"
#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;
using desk::actions::Action;
using desk::actions::Step;
using platform::hostsim::sim;

struct Key {
  platform::macsys::CGKeyCode key;
  bool down;
  friend bool operator==(const Key&, const Key&) = default;
};

std::vector<Key> keys_posted() {
  std::vector<Key> keys;
  for (const auto& event : sim().posted_events()) {
    if (event.kind == platform::hostsim::PostedEvent::Kind::Key && event.delivered) keys.push_back({event.key, event.down});
  }
  return keys;
}

Action shortcut(std::string_view text) { return Action::Shortcut{*platform::shortcut::Shortcut::from_str(text)}; }

// US layout key codes.
constexpr platform::macsys::CGKeyCode COMMAND = 55, CONTROL = 59, KEY_C = 8, KEY_T = 17, KEY_W = 13,
                                      RIGHT_BRACKET = 30, LEFT_BRACKET = 33;

class SimulatedMacRoad : public DeskRoad {
 protected:
  void SetUp() override {
    (void)sim().reset();
    simulated_mac_ = true;
    DeskRoad::SetUp();
    // Key events are made on the main thread, which the shell's posted jobs
    // stand for here.
    main_loop_ = std::thread([this] {
      while (!main_done_.load()) (void)shell_->wait_and_run_posted(20ms);
    });
  }

  void TearDown() override {
    DeskRoad::TearDown();
    main_done_.store(true);
    main_loop_.join();
    sim().flush_notifications();
    const auto left = sim().leaks();
    EXPECT_TRUE(left.none()) << "left behind on the simulated Mac: " << left.describe();
    (void)sim().reset();
  }

  // The general profile with a shortcut, a launch and a macro on its buttons.
  config::ResolvedConfigHandle desk_config() const {
    auto custom = std::make_shared<config::ResolvedConfig>(*config::ResolvedConfig::defaults());
    auto& buttons = custom->profiles.front().bindings.buttons;
    buttons[0].press.action = shortcut("Meta+C");
    buttons[1].press.action = Action::Macro(desk::actions::Macro{
        "tabs", "Tabs", {Step::action(shortcut("Ctrl+T")), Step::delay(30ms), Step::action(shortcut("Meta+W")),
                         Step::action(Action::Launch{"Notes"})}});
    buttons[2].press.action = Action::Launch{"Safari"};
    custom->profiles.front().held_rotate = desk::profile::RotateBinding::Shortcuts{
        *platform::shortcut::Shortcut::from_str("Meta+]"), *platform::shortcut::Shortcut::from_str("Meta+["), "Tabs"};
    return custom;
  }

  void start_connected() {
    start(desk_config());
    ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE)) << "no handshake";
    ASSERT_TRUE(sim_->wait_for("event ping", PATIENCE)) << "no ping";
    ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionStateChanged) >= 2; }, PATIENCE));
  }

  // The applications the launches asked for.
  std::vector<std::vector<std::string>> opened() const {
    auto calls = tools_.calls();
    std::erase_if(calls, [](const auto& call) { return call.front() != "open"; });
    return calls;
  }

  // Whether a line with the prefix that holds the text arrives in time.
  bool seen(std::string_view prefix, std::string_view text, std::chrono::milliseconds limit) {
    return eventually(
        [&] {
          for (const auto& line : sim_->take_unread()) {
            if (line.starts_with(prefix) && line.find(text) != std::string::npos) return true;
          }
          return false;
        },
        limit);
  }

  platform::Foreground in_front() const { return platform::macos::foreground::MacForeground().foreground(); }

  platform::hostsim::ToolWorld tools_;
  std::thread main_loop_;
  std::atomic<bool> main_done_{false};
};

TEST_F(SimulatedMacRoad, KnobTurnChangesTheMacsOutputVolume) {
  start_connected();
  send("inputs 7 rotary start step:cw step:cw step:cw step:cw step:cw end");
  const auto shown = sim_->wait_for("event message Presentation", PATIENCE);
  ASSERT_TRUE(shown);
  EXPECT_NE(shown->find("value=60/"), std::string::npos) << *shown;
  const auto volume = [] { return sim().output_volume(platform::hostsim::STANDARD_OUTPUT).value_or(-1.0F); };
  ASSERT_TRUE(eventually([&] { return volume() > 0.595F && volume() < 0.605F; }, PATIENCE)) << volume();
}

TEST_F(SimulatedMacRoad, ShortcutPressReachesTheMacsEventLog) {
  start_connected();
  send("input 1 button:0 press");
  const auto frame = result_feedback();
  ASSERT_TRUE(frame);
  // Delivered input with nothing to read back: quiet.
  EXPECT_EQ(*frame, "event message ActionFeedback kind=3 result=5");
  EXPECT_EQ(keys_posted(), (std::vector<Key>{{COMMAND, true}, {KEY_C, true}, {KEY_C, false}, {COMMAND, false}}));
}

TEST_F(SimulatedMacRoad, LaunchPressBringsTheApplicationToTheFront) {
  start_connected();
  send("input 1 button:2 press");
  const auto frame = result_feedback();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event message ActionFeedback kind=4 ")) << *frame;
  EXPECT_FALSE(frame->ends_with("result=4")) << *frame;
  // A launch the worker had no time to confirm may still be under way.
  const auto safari = platform::Foreground::app("com.apple.safari", "Safari");
  EXPECT_TRUE(eventually([&] { return in_front() == safari; }, PATIENCE));
  EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"open", "-a", "Safari"}}));
}

TEST_F(SimulatedMacRoad, MacroRunsItsStepsInOrder) {
  start_connected();
  send("input 1 button:1 press");
  const auto frame = result_feedback();
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->ends_with("result=4")) << *frame;
  const std::vector<Key> both{{CONTROL, true}, {KEY_T, true}, {KEY_T, false}, {CONTROL, false},
                              {COMMAND, true}, {KEY_W, true}, {KEY_W, false}, {COMMAND, false}};
  // A macro the worker had no time to confirm may still be under way.
  EXPECT_TRUE(eventually([&] { return keys_posted().size() >= both.size(); }, PATIENCE)) << keys_posted().size();
  EXPECT_EQ(keys_posted(), both);
  ASSERT_TRUE(eventually([&] { return in_front() == platform::Foreground::app("com.apple.notes", "Notes"); }, PATIENCE));
  EXPECT_EQ(opened(), (std::vector<std::vector<std::string>>{{"open", "-a", "Notes"}}));
}

// A turn while held steps through the bound shortcuts, one per detent in the
// direction turned, and leaves the volume alone.
TEST_F(SimulatedMacRoad, HeldTurnSendsItsShortcutsInOrder) {
  start_connected();
  send("inputs 9 held start step:cw step:cw step:ccw end");
  ASSERT_TRUE(eventually([] { return keys_posted().size() == 12; }, PATIENCE)) << keys_posted().size();
  EXPECT_EQ(keys_posted(),
            (std::vector<Key>{{COMMAND, true}, {RIGHT_BRACKET, true}, {RIGHT_BRACKET, false}, {COMMAND, false},
                              {COMMAND, true}, {RIGHT_BRACKET, true}, {RIGHT_BRACKET, false}, {COMMAND, false},
                              {COMMAND, true}, {LEFT_BRACKET, true}, {LEFT_BRACKET, false}, {COMMAND, false}}));
  EXPECT_EQ(sim().output_volume(platform::hostsim::STANDARD_OUTPUT), 0.5F);
}

// What the Mac does by itself reaches the device: its volume and
// microphone changes, and the song it plays.
TEST_F(SimulatedMacRoad, FramesFollowTheMacsOwnChanges) {
  tools_.set_player("com.apple.Music", {"playing", "Blue in Green", "Miles Davis"});
  start_connected();
  EXPECT_TRUE(sim_->wait_for("event message MediaInfo title=\"Blue in Green\" artist=\"Miles Davis\"", PATIENCE));
  const auto first = sim_->wait_for("event message DeskStatus", PATIENCE);
  ASSERT_TRUE(first);
  EXPECT_NE(first->find("volume=50 muted=0"), std::string::npos) << *first;
  EXPECT_EQ(first->find("clock=-"), std::string::npos) << *first;
  ASSERT_TRUE(sim_->wait_for("event message MicState muted=0", PATIENCE));

  sim().set_output_volume(platform::hostsim::STANDARD_OUTPUT, 0.3F);
  EXPECT_TRUE(seen("event message Presentation", "value=30/1/0", PATIENCE)) << "shown as changed elsewhere";
  EXPECT_TRUE(seen("event message DeskStatus", "volume=30 ", PATIENCE));

  sim().set_input_mute(platform::hostsim::STANDARD_MICROPHONE, true);
  EXPECT_TRUE(sim_->wait_for("event message MicState muted=1", PATIENCE));
}

}  // namespace
