// What the window side asks of the device thread reaches the device: a pin
// or a new configuration changes the labels it shows, a mascot action arrives
// as its frame, an internals request brings back the device's report, a
// state or display wish shows in its frames, and a test action answers its
// outcome.

#include <string>
#include <thread>

#include "action/job.hpp"
#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;
using config::schema::ProfileId;
using config::schema::ProfileRef;
using desk::actions::Action;
using desk::actions::Outcome;
using DeviceCommand = runtime::state::DeviceCommand;
using morvel_model::state::SendableState;

using device_task_test::LABELS;

// The whole line for the default configuration with nothing pinned: an empty profile name and
// pinned=0. It is compared in full, so a change to any default binding shown here must be made in
// this text too.
const std::string GENERAL_LABELS =
    "event message ControlLabels profile=\"\" turn=\"Volume\" press=\"Play/Pause\" hold=\"Mute\" "
    "b1=\"Previous\" b2=\"Play/Pause\" b3=\"Next\" pinned=0 mood=0";

class DeviceCommandsRoad : public DeskRoad {
 protected:
  // Connected, with the first labels of the session already shown.
  void connect_with_labels() {
    // Taking the first labels here keeps them from being mistaken for the answer to a later
    // command.
    connect();
    const auto first = sim_->wait_for(LABELS, PATIENCE);
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, GENERAL_LABELS);
  }

  // The reference points into defaults_, so it stays valid for the life of the fixture. A missing
  // profile throws, which fails the test instead of comparing against nothing.
  const desk::profile::Profile& profile(ProfileId id) const {
    for (const auto& p : defaults_->profiles) {
      if (p.id == ProfileRef::builtin(id)) return p;
    }
    throw std::logic_error("no such built-in profile");
  }

  config::ResolvedConfigHandle defaults_ = config::ResolvedConfig::defaults();
};

TEST_F(DeviceCommandsRoad, PinAndUnpinChangeTheLabelsTheDeviceShows) {
  connect_with_labels();
  // Taken from the defaults and not written out, so renaming the profile does not break the test.
  const std::string browser = profile(ProfileId::Browser).name;

  command(DeviceCommand::PinProfile{ProfileRef::builtin(ProfileId::Browser)});
  auto labels = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(labels);
  EXPECT_NE(labels->find("profile=\"" + browser + "\""), std::string::npos) << *labels;
  EXPECT_NE(labels->find("pinned=1"), std::string::npos) << *labels;

  // A key naming no profile keeps the pin; the labels go again all the same.
  command(DeviceCommand::PinProfile{ProfileRef::parse("custom-77")});
  const auto again = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *labels);

  // No profile means unpin, and the labels must return to exactly the line seen at the start of
  // the session.
  command(DeviceCommand::PinProfile{std::nullopt});
  labels = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(labels);
  EXPECT_EQ(*labels, GENERAL_LABELS);
}

TEST_F(DeviceCommandsRoad, NewConfigurationChangesTheLabelsAndTheMascot) {
  connect_with_labels();
  // The default settings are awaited first, which shows that the device began with another
  // personality than the one expected below.
  ASSERT_TRUE(sim_->wait_for("event message MascotSettings personality=0 self_play=1", PATIENCE));

  // The edits go into a copy, so the defaults held by the fixture stay as they were.
  auto changed = std::make_shared<config::ResolvedConfig>(*defaults_);
  // Button index 0 is the one the labels call b1 and the device's input line calls button:0.
  changed->profiles.front().bindings.buttons[0].press.action = Action::Launch{"Calculator"};
  changed->intensity = config::schema::Intensity::High;
  command(DeviceCommand::ConfigChanged{changed});

  const auto labels = sim_->wait_for(LABELS, PATIENCE);
  ASSERT_TRUE(labels);
  EXPECT_NE(labels->find("b1=\"" + Action(Action::Launch{"Calculator"}).label() + "\""), std::string::npos)
      << *labels;
  // Playful now: the device that plays by itself is told.
  EXPECT_TRUE(sim_->wait_for("event message MascotSettings personality=1 self_play=1", PATIENCE));
  // The new intensity is recorded once, however many messages it takes to bring the device up to
  // date.
  EXPECT_EQ(count(ActivityKind::PersonalityConfigured), 1U);

  // The new binding is what a press now runs.
  send("input 1 button:0 press");
  ASSERT_TRUE(result_feedback());
  EXPECT_TRUE(eventually([&] { return host_.launcher.launched() == std::vector<std::string>{"Calculator"}; }, PATIENCE))
      << testing::PrintToString(host_.launcher.launched());
}

TEST_F(DeviceCommandsRoad, MascotActionReachesTheDeviceAsItsFrame) {
  connect();
  // 3 is a number the device has an action for; it is cast and sent unchanged, so the frame must
  // say action=3.
  command(DeviceCommand::PlayMascotAction{3});
  const auto frame = sim_->wait_for("event message PlayMascotAction", PATIENCE);
  ASSERT_TRUE(frame);
  EXPECT_EQ(*frame, "event message PlayMascotAction action=3");
  EXPECT_EQ(count(ActivityKind::ManualSocialActionRequested), 1U);
}

TEST_F(DeviceCommandsRoad, InternalsRequestBringsBackTheDevicesReport) {
  connect();
  command(DeviceCommand::RequestInternals{});
  ASSERT_TRUE(sim_->wait_for("event internals-request", PATIENCE));
  // Copies the internals out under the lock, so the checks below read a value the device thread
  // cannot change meanwhile.
  const auto reported = [&] {
    return diagnostics_->with_locked([](const ipc::dto::DiagnosticsSnapshot& s) { return s.internals; });
  };
  // The request reaching the device and the report arriving in the diagnostics are separate steps,
  // so the second is waited for as well.
  ASSERT_TRUE(eventually([&] { return reported().has_value(); }, PATIENCE));
  EXPECT_EQ(reported()->ram_free_bytes, 40960U);
  EXPECT_EQ(reported()->fps, 30U);
}

TEST_F(DeviceCommandsRoad, StateAndDisplayWishesShowInTheDevicesFrames) {
  connect();
  // Busy travels as state=2.
  command(DeviceCommand::SetDesiredState{SendableState::Busy});
  EXPECT_TRUE(sim_->wait_for("event state-request state=2", PATIENCE));

  (void)sim_->take_unread();
  command(DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(config::schema::View::Clock)});
  // The record is written as the command is carried out, while the mode goes out with a later desk
  // status, so the two are awaited in that order.
  ASSERT_TRUE(eventually([&] { return count(ActivityKind::DisplayModeChanged) == 1; }, PATIENCE));
  // Unread lines were dropped before the command, so an older status cannot match. The space after
  // mode=1 keeps a longer number such as mode=12 from matching.
  const auto status = sim_->wait_for("event message DeskStatus mode=1 ", PATIENCE);
  EXPECT_TRUE(status);
}

TEST_F(DeviceCommandsRoad, TestActionRunsOnTheHostAndAnswersItsOutcome) {
  connect();
  // The sender goes with the command to the device thread; the test keeps the receiver to wait on.
  auto [reply, outcome] = desk::actions::outcome_queue();
  command(DeviceCommand::TestAction{Action::PlayPause{}, std::move(reply)});
  const auto answered = outcome.recv_for(PATIENCE);
  ASSERT_TRUE(answered.has_value());
  EXPECT_FALSE(answered->permission_required);
  // 4 is the result a refused action answers with, so any other value means that the action was
  // not turned away.
  EXPECT_NE(answered->result, 4U);
  const auto sent = host_.synth->sent();
  // Checked with ASSERT because the next line reads the first element.
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(std::get<platform::MediaKey>(sent[0]), platform::MediaKey::PlayPause);
  // The device hears it as it would a press.
  const auto frame = feedback();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->starts_with("event message ActionFeedback kind=1 ")) << *frame;
}

TEST_F(DeviceCommandsRoad, TestShortcutOnAProtectedScreenIsRefused) {
  // Set before connecting, so the screen is protected from the first look at the foreground.
  host_.foreground->set(platform::Foreground::protected_state());
  connect();
  auto copy = platform::shortcut::Shortcut::from_str("Meta+C");
  ASSERT_TRUE(copy.has_value());
  auto [reply, outcome] = desk::actions::outcome_queue();
  command(DeviceCommand::TestAction{Action::Shortcut{*copy}, std::move(reply)});
  const auto answered = outcome.recv_for(PATIENCE);
  ASSERT_TRUE(answered.has_value());
  // No permission is missing; the result alone reports the error.
  EXPECT_EQ(*answered, (Outcome{false, 4}));
  expect_shortcut_refused_while_protected();
}

}  // namespace
