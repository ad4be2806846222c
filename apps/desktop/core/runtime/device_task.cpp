/*
 * Runs the device thread from start to goodbye: spawn() hands its two records to device_loop(),
 * which builds a DeviceTask on the new thread, sets it up, repeats turn() until the shutdown flag
 * is seen and then calls exit(). A turn takes in commands and host signals, lets upkeep_ step the
 * connection, passes session input to the desk, sends output back, publishes the records that
 * changed and waits. Sends that fail here are reported to upkeep_ as an IoError, so a later step
 * in the same turn may find the session gone. Results reach the application through the locked
 * records in handed_ and through events.
 */
#include "runtime/device_task.hpp"

#include <algorithm>
#include <utility>

#include "base/logging.hpp"
#include "base/overloaded.hpp"
#include "firmware/carried.hpp"
#include "device/identity.hpp"
#include "ipc/dto/desk_status.hpp"
#include "ipc/events.hpp"
#include "runtime/tray.hpp"
#include "updater/updates.hpp"

namespace runtime::device_task {

using morvel_model::connection::ConnectionState;

namespace {

// A bundle set in the environment wins over the one this run carries. It is held by plain pointer,
// and bundle_ refers to the same images, so whoever sets it must keep it alive as long as the
// task.
firmware::CarriedFirmware carried_of(const Environment& environment) {
  if (environment.bundle) return firmware::CarriedFirmware{environment.bundle, firmware::IMAGE_UNAVAILABLE};
  return firmware::carried_firmware();
}

// The mascot's self-play seed: "MORV".
constexpr std::uint32_t SELF_PLAY_SEED = 0x4D4F5256;

}  // namespace

// Members are built in the order the class declares them, not the order written here, so a member
// used by another must be declared before it: carried_ before bundle_, ingress_ before input_,
// host_override_ before commands_. Ports, allowlist, nonces and firmware settings are moved out of
// environment_ and must not be read from it afterwards; clock, catalog and sleep stay in use. The
// command callback captures this, so the task has to stay at its address; deleting the copy
// operations leaves it no move either.
DeviceTask::DeviceTask(Handed handed, Environment environment)
    : handed_(std::move(handed)),
      environment_(std::move(environment)),
      clock_(*environment_.clock),
      recorder_(*handed_.app, *handed_.activity),
      carried_(carried_of(environment_)),
      bundle_(*carried_.images),
      upkeep_(clock_, recorder_, std::move(environment_.ports), std::move(environment_.allowlist),
              std::move(environment_.nonces), *environment_.catalog, handed_.shutdown),
      firmware_(clock_, recorder_, upkeep_, *environment_.catalog, carried_, handed_.firmware_status, handed_.shutdown,
                std::move(environment_.firmware)),
      host_(environment_.host_services(main_thread_runner(handed_.app))),
      display_(display_of(*handed_.config)),
      // Starts the action worker.
      desk_(desk::DeskRuntime::start(host_.services, host_.launch, *environment_.clock)),
      input_(clock_, recorder_, desk_, ingress_, host_.services, display_),
      output_(clock_, recorder_, desk_, host_.services, std::move(host_.services.system), display_),
      diagnostics_(environment_.accessibility_trusted),
      mascot_{morvel_model::mascot::SelfPlay(personality_for(handed_.config->intensity), handed_.config->reactions,
                                             SELF_PLAY_SEED, 0),
              handed_.config->reactions, false},
      commands_(CommandTargets{clock_, recorder_, upkeep_, desk_, input_, output_, display_, mascot_, desired_state_,
                               host_override_},
                [this](runtime::state::FirmwareCommand command) { take_firmware_command(std::move(command)); }) {
  // A sleep supplied by the environment is kept, and then wake-ups do not shorten the wait unless
  // that function sees to it. The default waits on the waker.
  if (!environment_.sleep) environment_.sleep = [waker = waker_](std::chrono::milliseconds d) { waker->wait(d); };
  // Each callback holds its own share of the waker, so one that fires late, from another thread,
  // still finds it alive.
  const auto wake = [waker = waker_] { waker->wake(); };
  desk_.worker.on_result(wake);
  if (handed_.commands) handed_.commands->on_arrival(wake);
  if (handed_.host_signals) handed_.host_signals->on_arrival(wake);
  desk_.context.set_profiles(handed_.config->profiles);
  // The view is carried over by its number, so the two enumerations must keep matching values.
  desk_.publisher.next().mode = static_cast<morvel_model::desk::DeskMode>(static_cast<std::uint8_t>(display_.default_view));
}

// A false result means shutdown was requested before the first turn; device_loop() then skips the
// turns but still calls exit().
bool DeviceTask::set_up() {
  // Whether this build carries firmware goes on record before anything else
  // the thread does.
  firmware_.publish();
  clock_.start_epoch();
  (void)status_record_.update(status_inputs());
  // Published without comparing, because turn() dereferences published_status_ and relies on it
  // being filled here.
  publish_status(status_record_.record());
  record(*handed_.app, *handed_.activity, upkeep_.manager(), clock_);
  // The starting state has just been recorded, so note_state() reports only changes from it.
  last_state_ = upkeep_.manager().state();
  return !shutdown_requested();
}

// The order matters: commands and host signals come first so that the connection step already
// works with the newest desired state, override and suspension, and the wait comes last so that
// all results of the turn are out before the thread rests.
void DeviceTask::turn() {
  take_commands();
  take_host_signals();
  firmware_.check_reconnect_deadline();
  // A freshly flashed device is looked for on its own port only.
  upkeep_.set_flash_wait(firmware_.awaited_port());

  upkeep_.step(presence_.suspended(), desired_state_, host_override_);
  // Followed before any input is read, so that a session opened by this step has its ingress in
  // place when its first events are handled.
  follow_session();

  input_.handle(upkeep_.session().take_input_events(), upkeep_.session().clock_offset(), firmware_busy());
  input_.take_volume_notices();
  send_presentations();
  poll_foreground();
  output_.sample();
  input_.collect_jobs();
  output_.send(upkeep_, firmware_busy());

  publish_desk_status();
  recorder_(upkeep_.session().take_activities());
  firmware_.verify_reconnect();

  output_.send_mascot_settings(upkeep_, firmware_busy(), mascot_.play);
  play_self();

  // Followed a second time because a failed send since the first call may have ended the session.
  // Open gestures are then counted for the session as it stands now.
  follow_session();
  // Relaxed is enough because no other data is handed over through this flag. evaluate_offer()
  // reads it later in this turn on the same thread and so sees this value.
  handed_.input_active->store(ingress_.open_gestures() > 0, std::memory_order_relaxed);

  firmware_.refresh_image(device_identity());
  // Two filters apply: update() tells whether the inputs changed, and the comparison drops a
  // rebuilt record that came out equal to the published one.
  if (status_record_.update(status_inputs()) && status_record_.record() != published_status_) {
    publish_status(status_record_.record());
  }
  // Evaluated even when the status did not change, since the offer also depends on the time, open
  // gestures, running firmware jobs and a pending app update.
  evaluate_offer(*published_status_);
  publish_services();
  const auto identity = device_identity();
  diagnostics_.run(DiagnosticsFacts{upkeep_.manager(), upkeep_.session(), *published_status_, identity,
                                    identity && identity::resolves(*environment_.catalog, *identity), host_.services,
                                    desk_},
                   handed_.diagnostics, clock_.now());

  note_state();
  wait();
}

// The acquire load pairs with a release store by whoever sets the flag, so writes made before that
// store are visible once the flag is seen.
bool DeviceTask::shutdown_requested() const { return handed_.shutdown->load(std::memory_order_acquire); }

// Reached even when no turn ran. The goodbye goes out before the leftover commands are dealt with.
void DeviceTask::exit() {
  upkeep_.say_goodbye(GOODBYE_SHUTDOWN);
  if (!handed_.commands) return;
  // Closed first, so a command is either refused to its sender or taken up
  // here: none is lost in between.
  for (auto& command : handed_.commands->close()) commands_.take_leftover(std::move(command));
}

std::optional<identity::DeviceIdentity> DeviceTask::device_identity() const {
  const auto& session = upkeep_.session();
  if (!session.established()) return std::nullopt;
  return session.catalog_identity();
}

ipc::dto::ConnectionStatusDto DeviceTask::connection_status() const {
  return ipc::dto::connection_status(status_inputs());
}

ipc::dto::ConnectionStatusInputs DeviceTask::status_inputs() const {
  const auto& session = upkeep_.session();
  const auto identity = device_identity();
  // What the device can do is shown only for a device the catalog knows.
  const bool known = identity && identity::resolves(*environment_.catalog, *identity);
  // Sleep outranks the lock: a host that is both suspended and locked is shown as Sleeping.
  const auto host = presence_.suspended() ? ipc::dto::HostStateDto::Sleeping
                    : presence_.locked()  ? ipc::dto::HostStateDto::Locked
                                          : ipc::dto::HostStateDto::Active;
  const auto& manager = upkeep_.manager();
  // The desired state is reported as it was asked for, even while host_override_ takes its place
  // in what is sent to the device. An unknown device gets capability bits 0.
  return ipc::dto::ConnectionStatusInputs{
      .catalog = environment_.catalog,
      .state = manager.state(),
      .device = manager.device(),
      .incompatible_reason = manager.incompatible_reason(),
      .failures = manager.failures(),
      .desired = desired_state_,
      .reported = session.last_reported_state(),
      .capabilities = known ? session.negotiated().bits() : 0,
      .mascot = session.last_mascot_report(),
      .generation = session.generation(),
      .host = host,
      .identity = identity,
      .build = session.build_info(),
  };
}

void DeviceTask::publish_status(const ipc::dto::ConnectionStatusDto& status) {
  // The shared record is written before the event goes out, so a listener that reads it on the
  // event finds the new status. The lock covers only the copy and is released before anything is
  // emitted.
  handed_.status->with_locked([&](ipc::dto::ConnectionStatusDto& shared) { shared = status; });
  ipc::events::emit_connection_status(*handed_.app, status);
  // Posted to the main thread, never waited for: it may be joining this one.
  lifecycle::refresh_tray(*handed_.app, status);
  published_status_ = status;
}

// Compares the remembered session key with the current session and acts on what ended or started.
// Both can be handled in one call, the end first, so that dropping the old session's input cannot
// touch the new one.
void DeviceTask::follow_session() {
  const SessionSync sync = synchronize_session(session_key_, upkeep_.session(), upkeep_.manager());
  if (sync.ended) input_.drop_session();
  if (!sync.started) return;
  // A resumed session that the ingress already serves is left alone, which keeps its input state.
  // If the session is new, or the ingress holds a different one, serve() starts it over.
  if (!(sync.resumed && ingress_.session() == *sync.started)) ingress_.serve(*sync.started);
  // A new session is shown everything afresh.
  output_.reset_sent();
}

void DeviceTask::take_commands() {
  if (!handed_.commands) return;
  // Drains the channel in one go. Busy is asked again for each command, so if the first of two
  // commands starts a firmware job, the second is already judged as arriving during it.
  while (auto command = handed_.commands->try_recv()) {
    commands_.apply(std::move(*command), firmware_busy());
  }
}

// Called back by commands_ while it applies a command. The facts are gathered now, so the decision
// rests on the device as it is when the command is taken up, not when it was sent.
void DeviceTask::take_firmware_command(runtime::state::FirmwareCommand command) {
  firmware_.take(command, device_facts());
}

void DeviceTask::take_host_signals() {
  if (!handed_.host_signals) return;
  for (auto signal = handed_.host_signals->try_recv(); signal; signal = handed_.host_signals->try_recv()) {
    apply_host_signal(*signal);
  }
}

void DeviceTask::apply_host_signal(platform::host_events::HostSignal& signal) {
  using platform::host_events::HostSignalKind;
  // The tracker turns the signal into effects. If there are none, nothing is recorded or applied,
  // but a sender waiting for an acknowledgement still gets it below.
  const auto effects = presence_.on_event(signal.kind);
  if (!effects.empty()) {
    switch (signal.kind) {
      case HostSignalKind::Suspending: recorder_(activity::ActivityKind::HostSuspending); break;
      case HostSignalKind::Resumed: recorder_(activity::ActivityKind::HostResumed); break;
      case HostSignalKind::Locked: recorder_(activity::ActivityKind::HostLocked); break;
      case HostSignalKind::Unlocked: recorder_(activity::ActivityKind::HostUnlocked); break;
    }
  }
  // Applied in the tracker's order and before the acknowledgement, which tells the sender that
  // they are done.
  for (const auto& effect : effects) apply_presence(effect);
  // The host sleeps no sooner than this: the device has been told and the
  // port let go.
  if (signal.ack) (void)std::move(*signal.ack).send(platform::host_events::Ack{});
}

void DeviceTask::apply_presence(const platform::host_events::PresenceEffect& effect) {
  namespace host_events = platform::host_events;
  using morvel_model::capabilities::Capabilities;
  std::visit(
      base::Overloaded{
          [&](const host_events::PresenceEffect::CloseSession&) {
            const auto& session = upkeep_.session();
            // A device that knows host take-overs shows the host as away
            // rather than gone.
            const bool takeover = session.identity_resolves() &&
                                  session.negotiated().contains(Capabilities::HOST_TAKEOVERS_V1);
            upkeep_.say_goodbye(takeover ? GOODBYE_HOST_SLEEP : GOODBYE_SHUTDOWN);
          },
          [&](const host_events::PresenceEffect::ReleasePort&) { upkeep_.release_port(); },
          [&](const host_events::PresenceEffect::ForgetBackoffs&) { upkeep_.forget_backoffs(); },
          [&](const host_events::PresenceEffect::OverrideState& override_state) {
            // Stored before the checks below, so it is kept even when nothing can be sent now;
            // upkeep_.step() is handed it on every turn.
            host_override_ = override_state.state;
            auto* link = upkeep_.link();
            auto& session = upkeep_.session();
            if (!link || upkeep_.manager().state() != ConnectionState::Connected || !session.established() ||
                !session.can_sync_state()) {
              return;
            }
            // An empty override falls back to the desired state. With the desired state Idle,
            // lifting an override sends Idle.
            const morvel_protocol::message::StateRequest request{host_override_.value_or(desired_state_),
                                                                 std::nullopt};
            if (!session.send(*link, request)) upkeep_.recover(device::fsm::ManagerEvent::IoError{});
          },
          [&](const host_events::PresenceEffect::PauseSelfPlay& pause) {
            mascot_.paused = pause.paused;
            mascot_.play.set_enabled(mascot_.wanted(), clock_.wrapping_ms());
          },
      },
      effect.value());
}

void DeviceTask::poll_foreground() {
  const Instant now = clock_.now();
  if (now < input_.next_foreground_poll()) return;
  // The next poll is counted from now and not from the missed due time, so one long turn leads to
  // a single poll and not to a burst.
  input_.set_next_foreground_poll(later(now, FOREGROUND_POLL));
  desk_.context.observe(host_.services.foreground->foreground(), now);
}

bool DeviceTask::firmware_busy() const {
  // The job this thread runs, not the shared record: a flash request marks
  // that record busy before this thread has taken the commands sent ahead
  // of it.
  return firmware_.busy();
}

void DeviceTask::send_presentations() {
  // Taken before the checks, so presentations that cannot go out now are dropped, not kept for a
  // later session or for the end of a flash.
  auto presentations = input_.take_presentations();
  auto* link = upkeep_.link();
  auto& session = upkeep_.session();
  if (presentations.empty() || firmware_busy() || !link || !session.established() || !session.identity_resolves()) {
    return;
  }
  if (!session.send_presentations(*link, presentations)) upkeep_.recover(device::fsm::ManagerEvent::IoError{});
}

DeviceFacts DeviceTask::device_facts() const {
  const auto& manager = upkeep_.manager();
  DeviceFacts facts{manager.state(), device_identity(), upkeep_.port_path(), std::nullopt};
  if (manager.device()) facts.device_id = manager.device()->device_id_hash_short;
  return facts;
}

void DeviceTask::publish_desk_status() {
  // The same two filters as for the connection status: unchanged inputs end here, and a rebuilt
  // but equal record ends at the comparison below.
  if (!desk_record_.update(ipc::dto::desk_status_inputs(desk_, output_.now_playing()))) return;
  const auto& record = desk_record_.record();
  if (record == published_desk_) return;
  handed_.desk_status->with_locked([&](ipc::dto::DeskStatusDto& shared) { shared = record; });
  ipc::events::emit_desk_status(*handed_.app, record);
  published_desk_ = record;
}

// Describes the device, the app and the user's activity in one OfferDevice and lets the shared
// tracker decide. When the manager is neither connected nor incompatible, or the status names no
// device, the link keeps its default value.
void DeviceTask::evaluate_offer(const ipc::dto::ConnectionStatusDto& status) {
  namespace offer = firmware_offer;
  const auto& session = upkeep_.session();
  const auto& manager = upkeep_.manager();
  offer::OfferDevice device;
  device.generation = session.generation();
  // Takes the highest major supported, so {1, 2} gives 2. The list must not be empty, as the
  // maximum of an empty range is undefined.
  device.host_protocol_major = std::ranges::max(session.config().supported_majors);
  device.firmware_available = !bundle_.images.empty();
  // Read before the offer lock is taken: it takes "updater lock".
  device.app_update_pending = updater::app_update_due(*handed_.app);
  device.flashing = firmware_busy();
  device.input_active = handed_.input_active->load(std::memory_order_relaxed);
  if (manager.state() == ConnectionState::Connected && status.device) {
    offer::ConnectedDevice connected{status.device->device_id_hash_short, status.device->firmware_version,
                                     std::nullopt, false};
    // Without an identity the device is still passed on as connected, but with no numbers, no
    // missing capabilities noted and no image looked up.
    if (const auto identity = device_identity()) {
      connected.identity = offer::DeviceNumbers{identity->product, identity->board};
      connected.missing_required_capabilities =
          identity::missing_required_capabilities(*environment_.catalog, *identity, session.negotiated());
      device.image = bundle_.image_for(identity->product, identity->board);
    }
    device.link = std::move(connected);
  } else if (manager.state() == ConnectionState::Incompatible) {
    device.link = offer::IncompatibleDevice{manager.incompatible_device_major()};
  }

  std::optional<std::string> product;
  if (status.device && status.device->identity) product = status.device->identity->product;
  // Evaluated and, when it changed, its record built under the lock; told
  // about after it.
  auto [evaluation, record] = handed_.offers->with_locked([&](offer::OfferTracker& tracker) {
    auto evaluation = tracker.evaluate(clock_.since_epoch(), device);
    std::optional<ipc::dto::FirmwareOfferDto> record;
    if (evaluation.changed) record = ipc::dto::firmware_offer_dto(tracker.decision(), product);
    return std::pair{evaluation, std::move(record)};
  });
  if (evaluation.shown) recorder_(activity::ActivityKind::FirmwareOfferShown);
  if (record) {
    ipc::events::emit_firmware_offer(*handed_.app, *record);
    // The tray is refreshed here as well because an offer can change while the connection status,
    // which triggers the other refresh, stays the same.
    lifecycle::refresh_tray(*handed_.app, status);
  }
}

// Volume, app volume and microphone are asked for their availability each turn. The second entry
// is not probed: it is reported as available with the UNVERIFIED mark.
void DeviceTask::publish_services() {
  const auto& services = host_.services;
  (void)desk::catalog::Services::publish(
      *handed_.services,
      desk::catalog::Services{services.volume->availability(),
                              platform::ActionAvailability::available(platform::ActionAvailability::UNVERIFIED),
                              services.app_volume->availability(), services.mic->availability()});
}

void DeviceTask::play_self() {
  using morvel_model::capabilities::Capabilities;
  using morvel_model::state::CompanionState;
  auto& session = upkeep_.session();
  const bool resolves = session.established() && session.identity_resolves();
  // Such a device plays by itself.
  if (resolves && session.negotiated().contains(Capabilities::IDLE_LIFE_V1)) return;

  // Self-play is polled even without a usable device, then with Offline. For a connected, known
  // device with mascot interaction, the state it last reported wins, then the host override, then
  // the desired state.
  CompanionState state = CompanionState::Offline;
  if (upkeep_.manager().state() == ConnectionState::Connected && resolves &&
      session.negotiated().contains(Capabilities::MASCOT_INTERACTION)) {
    state = session.last_reported_state().value_or(
        morvel_model::state::companion_state(host_override_.value_or(desired_state_)));
  }
  const auto action = mascot_.play.poll(clock_.wrapping_ms(), state);
  if (!action) return;
  const auto personality = mascot_.play.personality();
  // Recorded before sending and whether or not there is a link, so the log shows the action as
  // requested, not as performed.
  recorder_(activity::RuntimeActivityPlanner::requests(
      activity::RuntimeActivityPlanner::SocialAction{action->action, personality, action->seed, true}));
  if (auto* link = upkeep_.link()) {
    if (!session.play_mascot_action(*link, upkeep_.manager(), action->action, personality, action->seed)) {
      upkeep_.recover(device::fsm::ManagerEvent::IoError{});
    }
  }
}

// Looks only at the state the turn ended in: a change that was undone within the same turn is not
// noted here. A return to Connected after a lost link is recorded as a recovery first, and the
// mark is cleared so that it counts once.
void DeviceTask::note_state() {
  const ConnectionState state = upkeep_.manager().state();
  if (state == last_state_) return;
  if (state == ConnectionState::Connected && upkeep_.link_lost()) {
    recorder_(activity::ActivityKind::ConnectionRecovered);
    upkeep_.clear_link_lost();
  }
  record(*handed_.app, *handed_.activity, upkeep_.manager(), clock_);
  last_state_ = state;
}

void DeviceTask::wait() {
  if (auto* link = upkeep_.link()) {
    // If the port wait returns false, the thread sleeps instead, so a wait that fails at once does
    // not make the turns spin.
    if (!link->wait_or_wake(TURN_WAIT, waker_->fd())) environment_.sleep(TURN_WAIT);
  } else {
    environment_.sleep(TURN_WAIT);
  }
  // This turn's wake-ups are taken; one that comes from now on ends the next wait.
  (void)waker_->take();
}

platform::MainThreadRunner main_thread_runner(std::shared_ptr<shell::AppHandle> app) {
  // The runner shares ownership of the app handle, so the handle lives at least as long as any
  // copy of the runner.
  return [app = std::move(app)](std::move_only_function<void()> job) { (void)app->post_to_main(std::move(job)); };
}

// The task is built and destroyed on the thread that runs it. set_up() has already looked at the
// flag, hence the loop that tests it only after a turn.
void device_loop(Handed handed, Environment environment) {
  DeviceTask task(std::move(handed), std::move(environment));
  if (task.set_up()) {
    do {
      task.turn();
    } while (!task.shutdown_requested());
  }
  task.exit();
}

base::thread::JoinHandle spawn(Handed handed, Environment environment) {
  // The lambda is mutable so that both records can be moved on into the loop. Environment owns its
  // nonce source through a unique_ptr, so the lambda can be moved but not copied.
  return base::thread::spawn(
      base::thread::Options{.name = "morvel-device", .must_not_end = true}, "spawn morvel-device thread",
      [handed = std::move(handed), environment = std::move(environment)]() mutable {
        device_loop(std::move(handed), std::move(environment));
      });
}

}  // namespace runtime::device_task
