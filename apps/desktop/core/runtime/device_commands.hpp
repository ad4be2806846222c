#pragma once

// Used on the device thread ("morvel-device") only; it takes no locks.
//
// Carries out the wishes of the window side, one command at a time, on the
// thread's own state: the desired companion state, the pinned profile, a new
// effective configuration, mascot actions asked for by hand, the display mode,
// a request for the device's internals and the test of an action. What the
// device should see of a change goes out with the messages of the same or the
// next turn; only state requests, mascot actions and internals requests are
// sent from here. Firmware commands are handed on untouched to the handler
// the thread gives.

#include <functional>
#include <optional>

#include "config/resolved_config.hpp"
#include "config/schema.hpp"
#include "desk/runtime.hpp"
#include "morvel-model/mascot.hpp"
#include "morvel-model/self_play.hpp"
#include "morvel-model/state.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/desk_input.hpp"
#include "runtime/desk_output.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"
#include "runtime/state.hpp"

namespace runtime::device_task {

using morvel_model::state::SendableState;

// The mascot's personality for a configured intensity: low is calm, normal
// cozy, high playful.
morvel_model::mascot::MascotPersonality personality_for(config::schema::Intensity intensity);

// The display settings of a configuration.
DisplayChoice display_of(const config::ResolvedConfig& config);

// The companion's own mascot play and the switches that decide whether it
// runs: self-play is on while reactions are on and the host has not paused it.
struct MascotPlay {
  morvel_model::mascot::SelfPlay play;
  bool reactions = true;
  bool paused = false;

  bool wanted() const { return reactions && !paused; }
};

// The parts of the thread a command may change or send through. Everything
// referenced must outlive the DeviceCommands holding it.
struct CommandTargets {
  DeviceClock& clock;
  Recorder recorder;
  ConnectionUpkeep& upkeep;
  desk::DeskRuntime& desk;
  DeskInput& input;
  DeskOutput& output;
  DisplayChoice& display;
  MascotPlay& mascot;
  SendableState& desired_state;
  const std::optional<SendableState>& host_override;
};

class DeviceCommands {
 public:
  // Takes up a flash or restore command: the thread's firmware jobs.
  using FirmwareHandler = std::function<void(runtime::state::FirmwareCommand command)>;

  DeviceCommands(CommandTargets targets, FirmwareHandler firmware);

  // Carries out one command. `firmware_busy`: a firmware job is preparing,
  // flashing or reconnecting; state and mascot requests, internals requests
  // and display changes then wait for nobody and are dropped.
  void apply(runtime::state::DeviceCommand command, bool firmware_busy);

  // A command the thread finds still queued as it ends. A firmware job goes
  // to the handler, which ends it as cancelled (the shutdown flag is set by
  // then): the job its sender reserved is closed, with its acceptance if it
  // carries one. Every other wish is dropped unrun, a test's reply closing
  // unanswered.
  void take_leftover(runtime::state::DeviceCommand command);

 private:
  void state_request(SendableState state, bool firmware_busy);
  void pin(const std::optional<config::schema::ProfileRef>& profile);
  void config_changed(const config::ResolvedConfig& config);
  void play_mascot_action(std::uint8_t action, bool firmware_busy);
  void request_internals(bool firmware_busy);
  void set_display_mode(std::uint8_t view, bool firmware_busy);
  void test_action(desk::actions::Action action, desk::actions::OutcomeSender reply);

  CommandTargets targets_;
  FirmwareHandler firmware_;
};

}  // namespace runtime::device_task
