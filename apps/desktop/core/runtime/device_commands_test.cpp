// The device thread's handling of the window side's commands, turn by turn
// against the simulated device in memory with a manual clock.

#include "runtime/device_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "action/job.hpp"
#include "runtime/fake_host_task_fixture.hpp"

namespace {

using namespace device_task_test;
using config::schema::View;
using morvel_model::connection::ConnectionState;
using morvel_model::mascot::MascotAction;
using morvel_model::mascot::MascotPersonality;
using morvel_model::state::SendableState;
using runtime::device_task::DeviceTask;
using DeviceCommand = runtime::state::DeviceCommand;
using platform::host_events::HostSignal;
using platform::host_events::HostSignalKind;

// One step of a linear congruential generator, with the unsigned product wrapping modulo 2^32. It
// repeats the step SelfPlay::advance is expected to take and must change together with it.
std::uint32_t lcg(std::uint32_t value) { return value * 1664525U + 1013904223U; }

class DeviceCommandsTest : public FakeHostTaskTest {
 protected:
  // Changes the shared status record alone. The thread's own firmware job is untouched, so
  // commands applied afterwards are not treated as arriving during one.
  void set_firmware_phase(firmware::FirmwarePhase phase) {
    firmware_status->with_locked([&](firmware::FirmwareStatus& status) { status.phase = phase; });
  }

  // Returns a copy of the mode the next desk status will carry, so the tests see a change without
  // waiting for a frame.
  morvel_model::desk::DeskMode mode() { return task().desk().publisher.next().mode; }
};

// Without a device the wish is recorded and kept for the next session, also
// when the shared record already shows a flash request the thread has not
// taken yet: only the thread's own job makes the firmware busy.
TEST_F(DeviceCommandsTest, DesiredStateWithoutADeviceIsRecordedAndKept) {
  // Both phases must give the same result: the shared phase has no say in whether the wish is
  // kept.
  for (const auto phase : {firmware::FirmwarePhase::Idle, firmware::FirmwarePhase::Preparing}) {
    SCOPED_TRACE(firmware::word(phase));
    task_.reset();
    // Each pass needs an empty log; with a shared one the second pass would find two entries where
    // one is expected.
    log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
    port.unplug();
    ASSERT_TRUE(task().set_up());
    set_firmware_phase(phase);
    apply(DeviceCommand::SetDesiredState{SendableState::Happy});
    const auto recorded = entries(ActivityKind::StateRequested);
    ASSERT_EQ(recorded.size(), 1U);
    EXPECT_EQ(std::get<activity::ActivityDetail::Mascot>(recorded[0].detail->value).state, SendableState::Happy);
    EXPECT_EQ(task().desired_state(), SendableState::Happy);
    // A wish is no reason to open the port.
    EXPECT_EQ(port.opens(), 0);
  }
}

TEST_F(DeviceCommandsTest, DesiredStateGoesToTheDeviceUnlessTheHostOverridesIt) {
  connect();
  // Marks the end of the events so far, so that the lines sent while connecting are not counted.
  auto from = port.events().size();
  apply(DeviceCommand::SetDesiredState{SendableState::Busy});
  EXPECT_EQ(device_lines(from, "state-request"), std::vector<std::string>{"state-request state=2"});
  EXPECT_EQ(task().desired_state(), SendableState::Busy);

  // A locked screen keeps the device asleep; the wish is kept for later.
  ASSERT_TRUE(signals_->send(HostSignal{std::nullopt, HostSignalKind::Locked}).has_value());
  // The turn lets the task take up the lock signal. Without it no override would be set yet, and
  // the wish below would go straight to the device.
  turn();
  from = port.events().size();
  apply(DeviceCommand::SetDesiredState{SendableState::Happy});
  // The override wins over the wish: Happy was asked for, but the device is sent state=3, its
  // sleeping state.
  EXPECT_EQ(device_lines(from, "state-request"), std::vector<std::string>{"state-request state=3"});
  // The wish is stored before the override is applied to the message, so it is not lost.
  EXPECT_EQ(task().desired_state(), SendableState::Happy);

  ASSERT_TRUE(signals_->send(HostSignal{std::nullopt, HostSignalKind::Unlocked}).has_value());
  // Taken before the turn, because the turn itself sends the state once the override ends.
  from = port.events().size();
  turn();
  // state=1 is Happy, the wish made while the screen was locked; it goes out without a new
  // command.
  EXPECT_EQ(device_lines(from, "state-request"), std::vector<std::string>{"state-request state=1"});
}

TEST_F(DeviceCommandsTest, AFlashRequestNotYetTakenHoldsNothingBack) {
  connect();
  // What a flash request puts into the shared record before this thread
  // takes it.
  set_firmware_phase(firmware::FirmwarePhase::Preparing);
  const auto from = port.events().size();
  // These four are the kinds of command that a firmware job of the thread would hold back, so a
  // wrong reading of the shared phase would show in the checks below.
  apply(DeviceCommand::SetDesiredState{SendableState::Busy});
  apply(DeviceCommand::PlayMascotAction{1});
  apply(DeviceCommand::RequestInternals{});
  apply(DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(View::Clock)});
  EXPECT_EQ(count(ActivityKind::ManualSocialActionRequested), 1U);
  EXPECT_EQ(count(ActivityKind::DisplayModeChanged), 1U);
  EXPECT_EQ(task().desired_state(), SendableState::Busy);
  EXPECT_EQ(device_lines(from, "state-request"), std::vector<std::string>{"state-request state=2"});
  EXPECT_EQ(device_lines(from, "internals-request").size(), 1U);
  EXPECT_EQ(device_lines(from, "message PlayMascotAction").size(), 1U);
}

TEST_F(DeviceCommandsTest, ManualMascotActionsTakeSuccessiveSeeds) {
  connect();
  // Read before the first action, since each accepted action moves the generator on by one step.
  const std::uint32_t before = task().self_play().rng();
  const auto from = port.events().size();
  apply(DeviceCommand::PlayMascotAction{static_cast<std::uint8_t>(MascotAction::Pet)});
  apply(DeviceCommand::PlayMascotAction{static_cast<std::uint8_t>(MascotAction::Comfort)});
  // No such action: dropped before it could cost the link.
  apply(DeviceCommand::PlayMascotAction{9});

  const auto recorded = entries(ActivityKind::ManualSocialActionRequested);
  // Two entries for three commands: number 9 is turned away before a seed is drawn or anything is
  // recorded.
  ASSERT_EQ(recorded.size(), 2U);
  const auto first = std::get<activity::ActivityDetail::Mascot>(recorded[0].detail->value);
  const auto second = std::get<activity::ActivityDetail::Mascot>(recorded[1].detail->value);
  EXPECT_EQ(first.seed, lcg(before));
  // The second seed is two steps from the start, so the first action must have moved the generator
  // exactly once.
  EXPECT_EQ(second.seed, lcg(lcg(before)));
  EXPECT_EQ(first.action, MascotAction::Pet);
  EXPECT_EQ(second.personality, MascotPersonality::Cozy);
  EXPECT_EQ(device_lines(from, "message PlayMascotAction"),
            (std::vector<std::string>{"message PlayMascotAction action=1", "message PlayMascotAction action=4"}));
  // Had number 9 got as far as a failed send, the link would have gone into recovery.
  EXPECT_EQ(task().upkeep().manager().state(), ConnectionState::Connected);
}

TEST_F(DeviceCommandsTest, DisplayModeOnlyForAConnectedDeskDevice) {
  ASSERT_TRUE(task().set_up());
  // Before any device: dropped without a trace.
  apply(DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(View::Clock)});
  // The wish made before any device was there must not surface later, so the mode is still the
  // initial one.
  EXPECT_EQ(mode(), morvel_model::desk::DeskMode::Buddy);

  connect();
  // `entries` is the running total after the step, not the number the step adds.
  struct Step {
    std::uint8_t view;
    morvel_model::desk::DeskMode after;
    std::size_t entries;
  };
  // The steps build on one another, as the mode carries over. Asking for Clock twice records one
  // entry, 5 lies beyond the modes and leaves Clock in place, and Media then brings the total to
  // 2.
  const Step steps[] = {
      {static_cast<std::uint8_t>(View::Clock), morvel_model::desk::DeskMode::Clock, 1},
      {static_cast<std::uint8_t>(View::Clock), morvel_model::desk::DeskMode::Clock, 1},  // unchanged
      {5, morvel_model::desk::DeskMode::Clock, 1},                                      // no such view
      {static_cast<std::uint8_t>(View::Media), morvel_model::desk::DeskMode::Media, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(static_cast<int>(step.view));
    apply(DeviceCommand::SetDisplayMode{step.view});
    EXPECT_EQ(mode(), step.after);
    EXPECT_EQ(count(ActivityKind::DisplayModeChanged), step.entries);
  }
}

TEST_F(DeviceCommandsTest, NewConfigurationSwapsProfilesDisplayAndMascot) {
  connect();
  // Each configuration starts as a copy of the one before, so a step differs from it in the named
  // fields alone.
  auto changed = std::make_shared<config::ResolvedConfig>(*config);
  // Only the double-press view: no display change now.
  changed->secondary_view = config::schema::SecondaryView::of(View::Media);
  apply(DeviceCommand::ConfigChanged{changed});
  EXPECT_EQ(count(ActivityKind::DisplayModeChanged), 0U);
  // Intensity and reactions are as before, so the mascot is left alone and no entry is written.
  EXPECT_EQ(count(ActivityKind::PersonalityConfigured), 0U);
  EXPECT_EQ(task().display().double_press_view, config::schema::SecondaryView::of(View::Media));

  // A new default view the device is not showing takes over.
  changed = std::make_shared<config::ResolvedConfig>(*changed);
  // Clock differs both from the old default and from the mode being shown, the two conditions for
  // a switch.
  changed->default_view = View::Clock;
  changed->brightness = 2;
  apply(DeviceCommand::ConfigChanged{changed});
  EXPECT_EQ(mode(), morvel_model::desk::DeskMode::Clock);
  EXPECT_EQ(count(ActivityKind::DisplayModeChanged), 1U);
  EXPECT_EQ(task().display().brightness, 2);

  // The device already shows the next default: no entry.
  apply(DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(View::Volume)});
  // The change by hand accounts for the second entry, so a third one below could only come from
  // the configuration.
  ASSERT_EQ(count(ActivityKind::DisplayModeChanged), 2U);
  changed = std::make_shared<config::ResolvedConfig>(*changed);
  // The default does change, from Clock to Volume, but the mode is already Volume, so there is
  // nothing to switch or record.
  changed->default_view = View::Volume;
  apply(DeviceCommand::ConfigChanged{changed});
  EXPECT_EQ(count(ActivityKind::DisplayModeChanged), 2U);

  // Reactions off and a calm mascot: one pair of entries, self-play stopped.
  changed = std::make_shared<config::ResolvedConfig>(*changed);
  changed->reactions = false;
  changed->intensity = config::schema::Intensity::Low;
  // Leaves just the first profile; the size checked at the end then shows that the list was
  // replaced and not merged.
  changed->profiles.erase(changed->profiles.begin() + 1, changed->profiles.end());
  apply(DeviceCommand::ConfigChanged{changed});
  EXPECT_EQ(task().self_play().personality(), MascotPersonality::Calm);
  EXPECT_FALSE(task().self_play().enabled());
  // One change of configuration yields an entry of each of these two kinds, as personality and
  // self-play are planned in one request.
  const auto personality = entries(ActivityKind::PersonalityConfigured);
  const auto self_play = entries(ActivityKind::SelfPlayConfigured);
  ASSERT_EQ(personality.size(), 1U);
  ASSERT_EQ(self_play.size(), 1U);
  EXPECT_EQ(std::get<activity::ActivityDetail::Mascot>(self_play[0].detail->value).self_play, false);
  EXPECT_EQ(task().desk().context.profiles().size(), 1U);

  // The same again changes nothing more.
  apply(DeviceCommand::ConfigChanged{changed});
  // The mascot already has this personality and switch setting, so config_changed skips the whole
  // branch that records.
  EXPECT_EQ(count(ActivityKind::PersonalityConfigured), 1U);
}

TEST_F(DeviceCommandsTest, PinKeepsItsProfileAcrossANewConfiguration) {
  connect();
  using config::schema::ProfileId;
  using config::schema::ProfileRef;
  apply(DeviceCommand::PinProfile{ProfileRef::builtin(ProfileId::Code)});
  ASSERT_TRUE(task().desk().context.pinned());
  EXPECT_EQ(task().desk().context.current().id, ProfileRef::builtin(ProfileId::Code));

  apply(DeviceCommand::PinProfile{ProfileRef::parse("custom-12")});
  // A key that names no profile leaves the earlier pin standing; it does not unpin.
  EXPECT_EQ(task().desk().context.current().id, ProfileRef::builtin(ProfileId::Code));

  apply(DeviceCommand::ConfigChanged{config::ResolvedConfig::defaults()});
  // The new list still holds the Code profile, and the pin finds it there again.
  EXPECT_EQ(task().desk().context.current().id, ProfileRef::builtin(ProfileId::Code));

  // Taking the pin away needs an explicit command without a profile.
  apply(DeviceCommand::PinProfile{std::nullopt});
  EXPECT_FALSE(task().desk().context.pinned());
}

TEST_F(DeviceCommandsTest, TestActionOfAShortcutOnAProtectedScreenAnswersAnError) {
  host.foreground->set(platform::Foreground::protected_state());
  connect();
  auto copy = platform::shortcut::Shortcut::from_str("Meta+V");
  ASSERT_TRUE(copy.has_value());
  auto [reply, outcome] = desk::actions::outcome_queue();
  apply(DeviceCommand::TestAction{desk::actions::Action::Shortcut{*copy}, std::move(reply)});
  // No waiting is needed: a refusal is answered within apply, before it returns.
  const auto answered = outcome.try_recv();
  ASSERT_TRUE(answered.has_value());
  EXPECT_EQ(*answered, (desk::actions::Outcome{false, 4}));
  // The sender went with the command: nothing more will come.
  EXPECT_EQ(outcome.try_recv().error(), base::channel::TryRecvError::Closed);
  // The refusal leaves a pair of entries, the request and its failure, as an action that ran and
  // failed might.
  EXPECT_EQ(count(ActivityKind::DeskActionRequested), 1U);
  EXPECT_EQ(count(ActivityKind::DeskActionFailed), 1U);
  EXPECT_EQ(task().desk().last_action, (desk::LastAction{desk::actions::ActionCode::Shortcut, 4, false}));
  // The refusal returns before start_job, so no job is pending and no keys reach the host.
  EXPECT_FALSE(task().desk_input().pending().has_value());
  EXPECT_TRUE(host.synth->sent().empty());
}

}  // namespace
