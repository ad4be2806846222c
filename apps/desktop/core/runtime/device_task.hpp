#pragma once

// The device thread "morvel-device": the one thread that talks to the device.
// It owns the serial port, the protocol session, the connection state machine
// and the port rotator, runs a turn about every 50 ms and ends when the shared
// shutdown flag is set, saying goodbye to a device it is in session with.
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
#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/nonce.hpp"
#include "firmware/firmware.hpp"
#include "firmware/bundle.hpp"
#include "ipc/dto/connection.hpp"
#include "morvel-model/connection.hpp"
#include "platform/services.hpp"
#include "base/clock.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"
#include "runtime/session_sync.hpp"
#include "runtime/state.hpp"
#include "base/thread.hpp"
#include "shell/app_handle.hpp"

namespace runtime::device_task {

inline constexpr std::chrono::milliseconds TURN_WAIT{50};
inline constexpr std::uint8_t GOODBYE_SHUTDOWN = 1;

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
};

// What the thread is built from: the system's own unless a test says otherwise.
struct Environment {
  const base::clock::SteadyClock* clock = &base::clock::system_steady();
  PortAccess ports = system_port_access();
  std::vector<device::discovery::UsbId> allowlist = device::discovery::default_allowlist();
  std::unique_ptr<device::nonce::NonceSource> nonces = std::make_unique<device::nonce::OsNonceSource>();
  const catalog::Catalog* catalog = &catalog::Catalog::embedded();
  const firmware_bundle::FirmwareBundle* bundle = nullptr;  // none: the images built into the program
  // How the thread waits when it has no port to wait on.
  std::function<void(std::chrono::milliseconds)> sleep;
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
  // Says goodbye (reason 1) to a device in session; the rest is released
  // with the task.
  void exit();

  ConnectionUpkeep& upkeep() { return upkeep_; }
  const ConnectionUpkeep& upkeep() const { return upkeep_; }
  const DeviceClock& clock() const { return clock_; }
  const SessionKey& session_key() const { return session_key_; }
  const firmware::FlashWorkflow& flash() const { return flash_; }

  // The identity of the device in session; none without an established session.
  std::optional<identity::DeviceIdentity> device_identity() const;
  // The connection status as it stands now.
  ipc::dto::ConnectionStatusDto connection_status() const;

 private:
  void publish_status(ipc::dto::ConnectionStatusDto status);
  void follow_session();
  void note_state();
  void wait();

  Handed handed_;
  Environment environment_;
  DeviceClock clock_;
  Recorder recorder_;
  const firmware_bundle::FirmwareBundle& bundle_;
  ConnectionUpkeep upkeep_;
  firmware::FlashWorkflow flash_;

  SendableState desired_state_ = SendableState::Idle;
  std::optional<SendableState> host_override_;
  morvel_model::connection::ConnectionState last_state_ = morvel_model::connection::ConnectionState::Disconnected;
  SessionKey session_key_;
  std::optional<ipc::dto::ConnectionStatusDto> published_status_;
};

// Replaces the shared firmware status with a copy of the workflow's, under
// "firmware status lock".
void publish_firmware_status(base::Locked<firmware::FirmwareStatus>& shared,
                             const firmware::FlashWorkflow& workflow);

// Posts jobs to the desktop shell's event loop, which runs them on the main
// thread; a job the loop can no longer take is dropped unrun.
platform::MainThreadRunner main_thread_runner(std::shared_ptr<shell::AppHandle> app);

// The thread's body: set-up, turns until the shutdown flag is seen, exit.
void device_loop(Handed handed, Environment environment);

// Starts "morvel-device" running device_loop; a thread that cannot be started
// stops the program with "spawn morvel-device thread".
base::thread::JoinHandle spawn(Handed handed, Environment environment = {});

}  // namespace runtime::device_task
