#pragma once

// The device thread "morvel-device": the one thread that talks to the device.
// It owns the serial port, the protocol session, the connection state machine,
// the port rotator and the desk (its runtime with the action worker, the input
// gate and the mascot's self-play), runs a turn about every 50 ms and ends
// when the shared shutdown flag is set, saying goodbye to a device it is in
// session with.
//
// Its wait ends early once there is work: bytes from the device, a finished
// action, a command from the window or a host signal.
//
// Everything it works with from outside comes in through two records: what the
// application shares with it (handed over at start-up) and what it is built
// from (clock, ports, nonces, catalog, firmware), so tests can run every step
// against their own clock and simulated ports.

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>
#include <memory>
#include <optional>
#include <vector>

#include "activity/log.hpp"
#include "base/channel.hpp"
#include "catalog/catalog.hpp"
#include "config/resolved_config.hpp"
#include "desk/runtime.hpp"
#include "desk/services.hpp"
#include "input/ingress.hpp"
#include "morvel-model/self_play.hpp"
#include "platform/host_events.hpp"
#include "platform/macsys/events.hpp"
#include "device/discovery.hpp"
#include "device/nonce.hpp"
#include "firmware/firmware.hpp"
#include "firmware/bundle.hpp"
#include "ipc/dto/connection.hpp"
#include "ipc/dto/desk_status.hpp"
#include "morvel-model/connection.hpp"
#include "platform/services.hpp"
#include "base/clock.hpp"
#include "base/memo.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/device_commands.hpp"
#include "runtime/desk_input.hpp"
#include "runtime/desk_output.hpp"
#include "runtime/diagnostics_step.hpp"
#include "runtime/firmware_jobs.hpp"
#include "runtime/host_services.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"
#include "runtime/session_sync.hpp"
#include "runtime/state.hpp"
#include "base/thread.hpp"
#include "base/waker.hpp"
#include "shell/app_handle.hpp"

namespace runtime::device_task {

inline constexpr std::chrono::milliseconds TURN_WAIT{50};
inline constexpr std::uint8_t GOODBYE_SHUTDOWN = 1;
// The host is going to sleep and takes the device over again when it wakes.
inline constexpr std::uint8_t GOODBYE_HOST_SLEEP = 3;

// What the application shares with the thread.
struct Handed {
  std::shared_ptr<shell::AppHandle> app;
  runtime::state::SharedConnectionStatus status;
  std::shared_ptr<activity::ActivityLog> activity;
  runtime::state::SharedFirmwareStatus firmware_status;
  // Read with acquire ordering after set-up and after every turn.
  std::shared_ptr<std::atomic<bool>> shutdown;
  // True while a device gesture is open; written every turn.
  std::shared_ptr<std::atomic<bool>> input_active;
  // The effective configuration the desk starts from.
  config::ResolvedConfigHandle config = config::ResolvedConfig::defaults();
  // Wishes of the window side, taken in the order sent; none: nobody sends.
  std::optional<base::channel::Receiver<runtime::state::DeviceCommand>> commands = std::nullopt;
  // Sleep, wake, lock and unlock from the power and screen-lock threads.
  std::optional<base::channel::Receiver<platform::host_events::HostSignal>> host_signals = std::nullopt;
  // Which host services work, for the action catalog.
  std::shared_ptr<desk::catalog::ServicesSlot> services = desk::catalog::new_services_slot();
  // The desk status record the page reads.
  runtime::state::SharedDeskStatus desk_status = runtime::state::make_shared_desk_status();
  // The firmware offer decision, evaluated every turn.
  runtime::state::SharedOfferTracker offers = runtime::state::make_shared_offer_tracker();
  // Host and device facts for the diagnostics page.
  runtime::state::SharedDiagnostics diagnostics = runtime::state::make_shared_diagnostics();
};

// What the thread is built from: the system's own unless a test says otherwise.
struct Environment {
  const base::clock::SteadyClock* clock = &base::clock::system_steady();
  PortAccess ports = system_port_access();
  std::vector<device::discovery::UsbId> allowlist = device::discovery::default_allowlist();
  std::unique_ptr<device::nonce::NonceSource> nonces = std::make_unique<device::nonce::OsNonceSource>();
  const catalog::Catalog* catalog = &catalog::Catalog::embedded();
  // Images to write; none: the firmware this run carries (firmware::carried_firmware).
  const firmware_bundle::FirmwareBundle* bundle = nullptr;
  // How the thread waits when it has no port to wait on; by default until
  // the time is up or there is work.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The host services the desk acts through.
  HostServiceFactory host_services = macos_host_services;
  // Whether the system lets this program send key events.
  std::function<bool()> accessibility_trusted = [] { return platform::macsys::AXIsProcessTrusted(); };
  // The flashing tool and the wait for a flashed device.
  FirmwareJobSettings firmware;
};

class DeviceTask {
 public:
  DeviceTask(Handed handed, Environment environment);
  DeviceTask(const DeviceTask&) = delete;
  DeviceTask& operator=(const DeviceTask&) = delete;

  // Set-up, up to and including the first look at the shutdown flag: true when
  // the turns should run.
  bool set_up();
  // One turn, ending with its wait.
  void turn();
  bool shutdown_requested() const;
  // Says goodbye (reason 1) to a device in session, then refuses the window
  // side's commands from now on and closes the firmware jobs still queued
  // (see DeviceCommands::take_leftover); the rest is released with the task.
  // Runs once the shutdown flag is set.
  void exit();

  ConnectionUpkeep& upkeep() { return upkeep_; }
  const ConnectionUpkeep& upkeep() const { return upkeep_; }
  const DeviceClock& clock() const { return clock_; }
  const SessionKey& session_key() const { return session_key_; }
  const firmware::FlashWorkflow& flash() const { return firmware_.workflow(); }
  const FirmwareJobs& firmware_jobs() const { return firmware_; }
  const desk::DeskRuntime& desk() const { return desk_; }
  const DeskInput& desk_input() const { return input_; }
  const input::InputIngress& ingress() const { return ingress_; }
  const morvel_model::mascot::SelfPlay& self_play() const { return mascot_.play; }
  SendableState desired_state() const { return desired_state_; }
  const DisplayChoice& display() const { return display_; }
  const platform::host_events::HostPresenceTracker& presence() const { return presence_; }
  std::optional<SendableState> host_override() const { return host_override_; }

  // The identity of the device in session; none without an established session.
  std::optional<identity::DeviceIdentity> device_identity() const;
  // The connection status as it stands now.
  ipc::dto::ConnectionStatusDto connection_status() const;

 private:
  // What the connection status record is made of, as it stands now.
  ipc::dto::ConnectionStatusInputs status_inputs() const;
  void publish_status(const ipc::dto::ConnectionStatusDto& status);
  void follow_session();
  void take_commands();
  // What a firmware command is decided on.
  DeviceFacts device_facts() const;
  // A firmware command taken from the channel: the firmware jobs take it up.
  void take_firmware_command(runtime::state::FirmwareCommand command);
  void take_host_signals();
  void apply_host_signal(platform::host_events::HostSignal& signal);
  void apply_presence(const platform::host_events::PresenceEffect& effect);
  void poll_foreground();
  void send_presentations();
  void play_self();
  void publish_desk_status();
  void evaluate_offer(const ipc::dto::ConnectionStatusDto& status);
  void publish_services();
  bool firmware_busy() const;
  void note_state();
  void wait();

  Handed handed_;
  Environment environment_;
  // Readable once there is work for the next turn; shared with the senders.
  std::shared_ptr<base::Waker> waker_ = std::make_shared<base::Waker>();
  DeviceClock clock_;
  Recorder recorder_;
  firmware::CarriedFirmware carried_;
  const firmware_bundle::FirmwareBundle& bundle_;
  ConnectionUpkeep upkeep_;
  FirmwareJobs firmware_;

  HostServices host_;
  DisplayChoice display_;
  desk::DeskRuntime desk_;
  input::InputIngress ingress_;
  DeskInput input_;
  DeskOutput output_;
  DiagnosticsStep diagnostics_;
  MascotPlay mascot_;
  platform::host_events::HostPresenceTracker presence_;

  SendableState desired_state_ = SendableState::Idle;
  std::optional<SendableState> host_override_;
  DeviceCommands commands_;
  morvel_model::connection::ConnectionState last_state_ = morvel_model::connection::ConnectionState::Disconnected;
  SessionKey session_key_;
  // The records the page reads, each built again only when something it is
  // made of changed, and published only when it then differs.
  base::Memo<ipc::dto::ConnectionStatusInputs, ipc::dto::ConnectionStatusDto, &ipc::dto::connection_status>
      status_record_;
  std::optional<ipc::dto::ConnectionStatusDto> published_status_;
  base::Memo<ipc::dto::DeskStatusInputs, ipc::dto::DeskStatusDto, &ipc::dto::desk_status_dto> desk_record_;
  std::optional<ipc::dto::DeskStatusDto> published_desk_;
};

// Posts jobs to the desktop shell's event loop, which runs them on the main
// thread; a job the loop can no longer take is dropped unrun.
platform::MainThreadRunner main_thread_runner(std::shared_ptr<shell::AppHandle> app);

// The thread's body: set-up, turns until the shutdown flag is seen, exit.
void device_loop(Handed handed, Environment environment);

// Starts "morvel-device" running device_loop; a thread that cannot be started
// stops the program with "spawn morvel-device thread".
base::thread::JoinHandle spawn(Handed handed, Environment environment = {});

}  // namespace runtime::device_task
