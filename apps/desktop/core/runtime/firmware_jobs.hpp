#pragma once

// Firmware jobs on the device thread "morvel-device": an update of the
// connected device or a restore of a device reached only as a USB serial port.
// The thread owns the workflow through this object and drives it from four
// places of its turn: the firmware commands, the wait for a flashed device to
// come back, the check of the device that came back, and the image shown for
// the connected device. Everything here runs on the device thread; the only
// shared record it touches is the published firmware status, one copy under
// its lock at a time.
//
// A job that is accepted releases the device and runs the flashing tool on
// the calling thread: the turn stops until the tool has ended (at most its
// time limit, sooner when the shutdown flag is set), and no command or host
// signal is taken meanwhile.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/locked.hpp"
#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/identity.hpp"
#include "firmware/bundle.hpp"
#include "firmware/carried.hpp"
#include "firmware/firmware.hpp"
#include "firmware/flash.hpp"
#include "morvel-model/connection.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"
#include "runtime/state.hpp"

namespace runtime::device_task {

// The device is told the port is let go for flashing; only a device that
// knows host take-overs is told (the session checks that).
inline constexpr std::uint8_t GOODBYE_FIRMWARE_FLASH = 4;

// How long a flashed device has to come back and be recognised.
inline constexpr std::chrono::milliseconds RECONNECT_WAIT{20000};

// Replaces the shared firmware status with a copy of the workflow's, under
// "firmware status lock".
void publish_firmware_status(base::Locked<firmware::FirmwareStatus>& shared,
                             const firmware::FlashWorkflow& workflow);

// What the thread knows of the device when it takes up a firmware command.
struct DeviceFacts {
  morvel_model::connection::ConnectionState state = morvel_model::connection::ConnectionState::Disconnected;
  // The device identity while a session is established.
  std::optional<identity::DeviceIdentity> identity;
  // The open port.
  std::optional<std::string> port_path;
  // The connected device's short id hash.
  std::optional<std::string> device_id;
};

// A job the thread may start: the image to write and, for a restore, the
// allow-listed port it goes to.
struct FlashPlan {
  const firmware_bundle::FirmwareImage* image = nullptr;
  // Empty for an update; for a restore the one allow-listed candidate.
  std::vector<device::discovery::PortCandidate> restore_ports;
};

// The user has to say which product and board the restore is for.
struct RestoreChoiceNeeded {
  std::vector<identity::RestoreOption> options;
};

using PlanResult = std::variant<FlashPlan, firmware::FlashFailure, RestoreChoiceNeeded>;

// An update of the connected device: its identity's image, or the failure
// that refuses it (imageUnavailable for a known device without an image,
// unknown for anything short of a connected device with a known identity).
PlanResult plan_update(const DeviceFacts& device, const firmware_bundle::FirmwareBundle& bundle);

// A restore: exactly one allow-listed port with both USB ids, a product and
// board decided from the catalog, the hints and, when the port is the one in
// session, the device's identity, and that pair's image.
PlanResult plan_restore(const DeviceFacts& device, std::span<const device::discovery::PortCandidate> ports,
                        std::span<const device::discovery::UsbId> allowlist, const catalog::Catalog& catalog,
                        const firmware_bundle::FirmwareBundle& bundle, std::optional<std::string_view> product_hint,
                        std::optional<std::string_view> board_hint);

struct FirmwareJobSettings {
  firmware::FlashSettings flash;
  std::chrono::milliseconds reconnect_wait = RECONNECT_WAIT;
};

class FirmwareJobs {
 public:
  // Creates the workflow (available when there are images to write); its
  // first entry is recorded by publish().
  FirmwareJobs(DeviceClock& clock, Recorder recorder, ConnectionUpkeep& upkeep, const catalog::Catalog& catalog,
               const firmware::CarriedFirmware& carried, runtime::state::SharedFirmwareStatus shared,
               std::shared_ptr<std::atomic<bool>> stop, FirmwareJobSettings settings);

  // Records the workflow's pending entries and publishes its status whole.
  void publish();

  // A flash, restore or restore-for command. A flash that accepts the
  // firmware offer records the acceptance first, whatever follows. While a
  // job is busy it only publishes (replacing what the command's sender
  // reserved); once the program is shutting down the job fails as cancelled
  // before it starts; otherwise it plans the job, asks the workflow for it
  // and, once accepted, releases the device and flashes. Blocks for as long
  // as the tool runs.
  void take(const runtime::state::FirmwareCommand& command, DeviceFacts device);

  // The flashed device did not come back in time: the port is let go and the
  // job fails. Nothing happens before the deadline or without one.
  void check_reconnect_deadline();

  // The device in session has come back on the job's port: a matching one
  // completes the job and ends the wait. A finished job's result stays with
  // its own session; the next one starts from the idle status.
  void verify_reconnect();

  // Keeps the image size, version and advice of the connected device's image
  // current in the workflow and the published record, under its lock.
  void refresh_image(const std::optional<identity::DeviceIdentity>& identity);

  // A job is preparing, flashing or waiting for the device to come back.
  bool busy() const { return firmware::is_busy(workflow_.status().phase); }

  // The port a flashed device is awaited on; none unless reconnecting.
  std::optional<std::string> awaited_port() const;

  const firmware::FlashWorkflow& workflow() const { return workflow_; }
  const std::optional<Instant>& reconnect_deadline() const { return reconnect_deadline_; }

 private:
  void start(const FlashPlan& plan, bool restore, const DeviceFacts& device);
  void release_device();

  DeviceClock& clock_;
  Recorder recorder_;
  ConnectionUpkeep& upkeep_;
  const catalog::Catalog& catalog_;
  const firmware_bundle::FirmwareBundle& bundle_;
  runtime::state::SharedFirmwareStatus shared_;
  std::shared_ptr<std::atomic<bool>> stop_;
  FirmwareJobSettings settings_;

  firmware::FlashWorkflow workflow_;
  std::optional<Instant> reconnect_deadline_;
};

}  // namespace runtime::device_task
