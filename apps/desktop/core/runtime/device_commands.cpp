/*
 * Turns one queued command at a time into changes of the device thread's state. apply picks the
 * handler by the command's type; the handler works through the references in CommandTargets, so a
 * change is seen by the rest of the thread as soon as it is made. Handlers that send need a link
 * from the upkeep, and a failed state or mascot send is handed back to it as an I/O error. The
 * busy flag is passed in with each command, not kept here. take_leftover is the counterpart for
 * shutdown and lets nothing but firmware commands through.
 */
#include "runtime/device_commands.hpp"

#include <utility>

#include "activity/log.hpp"
#include "base/overloaded.hpp"

namespace runtime::device_task {

namespace actions = desk::actions;
using activity::ActivityKind;
using activity::RuntimeActivityPlanner;
using morvel_model::capabilities::Capabilities;
using morvel_model::connection::ConnectionState;
using morvel_model::desk::DeskMode;
using morvel_model::mascot::MascotAction;
using morvel_model::mascot::MascotPersonality;
using runtime::state::DeviceCommand;

namespace {

// The two enums are paired by number alone, so View and DeskMode must keep the same order.
DeskMode mode_of(config::schema::View view) { return static_cast<DeskMode>(static_cast<std::uint8_t>(view)); }

}  // namespace

MascotPersonality personality_for(config::schema::Intensity intensity) {
  switch (intensity) {
    case config::schema::Intensity::Low: return MascotPersonality::Calm;
    case config::schema::Intensity::Normal: return MascotPersonality::Cozy;
    case config::schema::Intensity::High: return MascotPersonality::Playful;
  }
  // Reached only by a value outside the three enumerators, which is then treated like Normal.
  return MascotPersonality::Cozy;
}

DisplayChoice display_of(const config::ResolvedConfig& config) {
  return DisplayChoice{config.default_view, config.secondary_view, config.brightness};
}

DeviceCommands::DeviceCommands(CommandTargets targets, FirmwareHandler firmware)
    : targets_(targets), firmware_(std::move(firmware)) {}

// The command is taken by value so that a handler can move its contents out, as the test action
// and its reply are.
void DeviceCommands::apply(DeviceCommand command, bool firmware_busy) {
  std::visit(
      base::Overloaded{
          [&](DeviceCommand::SetDesiredState& c) { state_request(c.state, firmware_busy); },
          [&](DeviceCommand::PinProfile& c) { pin(c.profile); },
          [&](DeviceCommand::ConfigChanged& c) {
            // Only copies are kept: the handle goes with the command.
            if (c.config) config_changed(*c.config);
          },
          [&](DeviceCommand::PlayMascotAction& c) { play_mascot_action(c.action, firmware_busy); },
          [&](DeviceCommand::FlashFirmware& c) { firmware_(c); },
          [&](DeviceCommand::RestoreFirmware& c) { firmware_(c); },
          [&](DeviceCommand::RestoreFirmwareFor& c) { firmware_(std::move(c)); },
          [&](DeviceCommand::RequestInternals&) { request_internals(firmware_busy); },
          [&](DeviceCommand::SetDisplayMode& c) { set_display_mode(c.view, firmware_busy); },
          [&](DeviceCommand::TestAction& c) { test_action(std::move(c.action), std::move(c.reply)); },
      },
      command.value);
}

// Each kind of command is spelled out, so a new one does not compile until it is decided here
// whether it may be dropped.
void DeviceCommands::take_leftover(DeviceCommand command) {
  std::visit(base::Overloaded{
                 [](DeviceCommand::SetDesiredState&) {},
                 [](DeviceCommand::PinProfile&) {},
                 [](DeviceCommand::ConfigChanged&) {},
                 [](DeviceCommand::PlayMascotAction&) {},
                 [&](DeviceCommand::FlashFirmware& c) { firmware_(c); },
                 [&](DeviceCommand::RestoreFirmware& c) { firmware_(c); },
                 [&](DeviceCommand::RestoreFirmwareFor& c) { firmware_(std::move(c)); },
                 [](DeviceCommand::RequestInternals&) {},
                 [](DeviceCommand::SetDisplayMode&) {},
                 [](DeviceCommand::TestAction&) {},
             },
             command.value);
}

void DeviceCommands::state_request(SendableState state, bool firmware_busy) {
  // On record even when nothing else happens.
  targets_.recorder(RuntimeActivityPlanner::requests(RuntimeActivityPlanner::StateRequest{state, false}));
  // During a firmware job desired_state keeps its earlier value; the record is the one trace of
  // the request.
  if (firmware_busy) return;
  // Kept without a device too: the next session starts from it.
  targets_.desired_state = state;

  auto* link = targets_.upkeep.link();
  auto& session = targets_.upkeep.session();
  if (!link || targets_.upkeep.manager().state() != ConnectionState::Connected || !session.can_sync_state()) return;
  // A host override (the host asleep or locked) is what the device shows
  // until it ends; the new state waits for that.
  const morvel_protocol::message::StateRequest request{targets_.host_override.value_or(state), std::nullopt};
  // A failed send means the link is broken, and the upkeep is told so that it can recover.
  if (!session.send(*link, request)) targets_.upkeep.recover(device::fsm::ManagerEvent::IoError{});
}

void DeviceCommands::pin(const std::optional<config::schema::ProfileRef>& profile) {
  targets_.desk.context.pin(profile);
  // Sent even if the pin did not change, as the outcome of pin is not looked at.
  targets_.output.resend_labels();
}

void DeviceCommands::config_changed(const config::ResolvedConfig& config) {
  auto& mascot = targets_.mascot;
  const MascotPersonality personality = personality_for(config.intensity);
  // Worked out from the new configuration, because mascot.reactions still holds the old value
  // until further down.
  const bool wanted = config.reactions && !mascot.paused;
  if (personality != mascot.play.personality() || wanted != mascot.play.enabled()) {
    const std::uint32_t now = targets_.clock.wrapping_ms();
    mascot.play.set_personality(personality, now);
    mascot.play.set_enabled(wanted, now);
    targets_.recorder(RuntimeActivityPlanner::requests(
        RuntimeActivityPlanner::PersonalityChange{personality, config.reactions}));
  }
  // Stored outside the branch above: while the mascot is paused, a change of reactions leaves
  // `wanted` false both times, yet it must be known once the pause ends.
  mascot.reactions = config.reactions;

  targets_.desk.context.set_profiles(config.profiles);

  auto& display = targets_.display;
  // Read before the next line overwrites it; the comparison below needs the old default.
  const config::schema::View before = display.default_view;
  display = display_of(config);
  auto& mode = targets_.desk.publisher.next().mode;
  // The mode follows the default only when the default itself changes. With Buddy as default and
  // Clock chosen by hand, a configuration that still says Buddy leaves Clock showing. The second
  // test avoids a record for a mode already set.
  if (config.default_view != before && mode_of(config.default_view) != mode) {
    mode = mode_of(config.default_view);
    targets_.recorder(ActivityKind::DisplayModeChanged);
  }

  targets_.output.resend_labels();
}

void DeviceCommands::play_mascot_action(std::uint8_t action, bool firmware_busy) {
  // A number the device has no action for would be refused by the encoder
  // and cost the link; it is dropped here instead.
  if (firmware_busy || action >= variant_count(MascotAction{})) return;
  auto& mascot = targets_.mascot;
  // The seed is drawn before the link is looked at, so the sequence moves on without a device too,
  // and the record and the frame carry the same seed.
  const std::uint32_t seed = mascot.play.advance();
  const auto chosen = static_cast<MascotAction>(action);
  const MascotPersonality personality = mascot.play.personality();
  targets_.recorder(
      RuntimeActivityPlanner::requests(RuntimeActivityPlanner::SocialAction{chosen, personality, seed, false}));
  auto* link = targets_.upkeep.link();
  if (!link) return;
  if (!targets_.upkeep.session().play_mascot_action(*link, targets_.upkeep.manager(), chosen, personality, seed)) {
    targets_.upkeep.recover(device::fsm::ManagerEvent::IoError{});
  }
}

void DeviceCommands::request_internals(bool firmware_busy) {
  auto* link = targets_.upkeep.link();
  if (!link || firmware_busy) return;
  // The page asks again if no report comes; the link is not given up over it.
  (void)targets_.upkeep.session().request_internals(*link);
}

void DeviceCommands::set_display_mode(std::uint8_t view, bool firmware_busy) {
  const auto& session = targets_.upkeep.session();
  // Unlike a state request, this wish is neither recorded nor kept when no connected desk device
  // can take it.
  if (firmware_busy || !session.established() || !session.identity_resolves() ||
      targets_.upkeep.manager().state() != ConnectionState::Connected ||
      !session.negotiated().contains(Capabilities::DESK_STATUS_V1)) {
    return;
  }
  // A view the device does not have would go out in every desk status.
  if (view >= variant_count(DeskMode{})) return;
  // A reference into the publisher's next status: assigning to it is the whole change, and nothing
  // is sent from here.
  auto& mode = targets_.desk.publisher.next().mode;
  const auto wanted = static_cast<DeskMode>(view);
  if (wanted == mode) return;
  mode = wanted;
  targets_.recorder(ActivityKind::DisplayModeChanged);
}

void DeviceCommands::test_action(actions::Action action, actions::OutcomeSender reply) {
  // As for a press: the application in front right now decides.
  targets_.input.observe_foreground_now();
  // Both must hold for a refusal: an action that may run when protected goes on to start_job even
  // on a protected screen.
  if (targets_.desk.context.is_protected() && !action.runs_when_protected()) {
    (void)targets_.input.refuse(action);
    (void)reply.offer(actions::Outcome{false, RESULT_ERROR});
    return;
  }
  targets_.input.start_job(std::move(action), std::nullopt, std::move(reply));
}

}  // namespace runtime::device_task
