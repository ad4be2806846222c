#pragma once

// The application state: the hub where the window side of the program
// (command handlers, tray, splash, updater) meets the device thread, and the
// device commands that travel from the one to the other.
//
// Every shared part sits behind its own named lock; no operation here holds
// two of them at once.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "activity/log.hpp"
#include "config/profile_id.hpp"
#include "config/resolved_config.hpp"
#include "desk/actions.hpp"
#include "firmware_status.hpp"
#include "morvel-model/state.hpp"
#include "runtime/channel.hpp"
#include "runtime/locked.hpp"
#include "runtime/thread.hpp"

namespace runtime::state {

// A wish of the window side that the device thread carries out. The device
// thread takes them in the order they were sent.
struct DeviceCommand {
  // Make this the desired companion state and ask a connected device for it.
  struct SetDesiredState {
    morvel_model::state::SendableState state;
  };
  // Ask a connected device for this state without making it the desired one.
  struct MirrorState {
    morvel_model::state::SendableState state;
  };
  // Pin this profile on the desk; none releases the pin.
  struct PinProfile {
    std::optional<config::schema::ProfileRef> profile;
  };
  // The settings changed: the new effective configuration.
  struct ConfigChanged {
    std::shared_ptr<const config::ResolvedConfig> config;
  };
  // Play this mascot action (its number) on the device.
  struct PlayMascotAction {
    std::uint8_t action = 0;
  };
  // Update the connected device with the built-in firmware.
  struct FlashFirmware {};
  // Restore the firmware, choosing the product and board from the device.
  struct RestoreFirmware {};
  // Restore the firmware for this product and, when given, board.
  struct RestoreFirmwareFor {
    std::string product;
    std::optional<std::string> board;
  };
  // Ask a connected device for its internals report.
  struct RequestInternals {};
  // Show this view (its number) on the device's display.
  struct SetDisplayMode {
    std::uint8_t view = 0;
  };
  // Run this action once, as a press would, and answer its outcome on the
  // reply queue (room for one).
  struct TestAction {
    desk::actions::Action action;
    runtime::channel::BoundedSender<desk::actions::Outcome> reply;
  };

  using Variant = std::variant<SetDesiredState, MirrorState, PinProfile, ConfigChanged, PlayMascotAction,
                               FlashFirmware, RestoreFirmware, RestoreFirmwareFor, RequestInternals,
                               SetDisplayMode, TestAction>;

  Variant value;
};

inline constexpr std::string_view COMMANDS_LOCK = "commands lock";
inline constexpr std::string_view FIRMWARE_STATUS_LOCK = "firmware status lock";
inline constexpr std::string_view INSTALLATION_LOCK = "installation lock";
inline constexpr std::string_view THREAD_LOCK = "thread lock";

// What a command that needs the device thread answers once that thread has
// ended.
inline constexpr std::string_view DEVICE_RUNTIME_UNAVAILABLE = "device runtime is not available";

using SharedFirmwareStatus = std::shared_ptr<runtime::Locked<firmware::FirmwareStatus>>;

// A firmware status shared with the device thread, behind its named lock.
SharedFirmwareStatus make_shared_firmware_status(firmware::FirmwareStatus status);

// The device commands that start a firmware job; they reach the device thread
// only through AppState::reserve_and_queue.
using FirmwareCommand =
    std::variant<DeviceCommand::FlashFirmware, DeviceCommand::RestoreFirmware, DeviceCommand::RestoreFirmwareFor>;

class AppState;

// The application updater's hold on the installation slot, from the start of
// a download until the install has ended. Dropping it frees the slot.
class AppInstallGuard {
 public:
  AppInstallGuard(AppInstallGuard&& other) noexcept;
  AppInstallGuard& operator=(AppInstallGuard&&) = delete;
  AppInstallGuard(const AppInstallGuard&) = delete;
  AppInstallGuard& operator=(const AppInstallGuard&) = delete;
  ~AppInstallGuard();

 private:
  friend class AppState;
  explicit AppInstallGuard(AppState& state) : state_(&state) {}

  AppState* state_;
};

class AppState {
 public:
  AppState(bool device_studio, std::shared_ptr<activity::ActivityLog> activity, SharedFirmwareStatus firmware,
           runtime::channel::Sender<DeviceCommand> commands, std::shared_ptr<std::atomic<bool>> shutdown_flag,
           std::optional<runtime::thread::JoinHandle> device_thread);

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Hands the command to the device thread; fails once that thread has ended.
  std::expected<void, std::string> send_command(DeviceCommand command);

  firmware::FirmwareStatus firmware_status_snapshot() const;
  // A firmware job is preparing, flashing or reconnecting.
  bool firmware_busy() const;

  // Starts a firmware job: refused while an application update is being
  // installed, when the build has no firmware, or while a job runs;
  // otherwise the status shows "preparing" at once and the command goes to
  // the device thread. If it cannot be sent the status is put back as it was.
  std::expected<void, std::string> reserve_and_queue(FirmwareCommand command);

  // Checks the product and board tokens, then queues a restore for them.
  std::expected<void, std::string> queue_firmware_restore_for(std::string product,
                                                              std::optional<std::string> board);

  // Takes the installation slot for an application update, unless it is
  // taken or a firmware job runs.
  std::optional<AppInstallGuard> try_reserve_app_install();

  // Sets the shutdown flag and waits for the device thread to end. Safe to
  // call any number of times: a later call returns at once, a call made while
  // another is waiting waits for the same end.
  void shutdown();

  // Shared with the device thread, the command handlers and the updater.
  const std::shared_ptr<activity::ActivityLog> activity;
  // Written whole by the device thread as the firmware workflow moves on.
  const SharedFirmwareStatus firmware;
  // Set once shut-down has begun; the device thread reads it after every turn.
  const std::shared_ptr<std::atomic<bool>> shutdown_flag;
  // Whether the device studio is on; never in this build.
  const bool device_studio;

 private:
  friend class AppInstallGuard;

  runtime::Locked<runtime::channel::Sender<DeviceCommand>> commands_;
  // True while an application update is being installed.
  runtime::Locked<bool> installation_;
  runtime::Locked<std::optional<runtime::thread::JoinHandle>> device_thread_;
};

// A product or board token as the catalog writes them: 1 to 64 bytes of
// lower-case letters and digits in pieces joined by single "-".
bool is_catalog_token(std::string_view text);

}  // namespace runtime::state
