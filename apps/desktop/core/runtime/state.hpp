#pragma once

// The application state: the hub where the window side of the program
// (command handlers, tray, splash, updater) meets the device thread, and the
// device commands that travel from the one to the other.
//
// Every shared part sits behind its own named lock, and locks nest in one
// order only: the installation lock before the firmware status lock and the
// commands lock (that is what keeps a firmware job and an application install
// apart); the config lock before the commands lock and the activity log lock
// (a settings change hands the device thread the new settings and records
// its entry while it holds them). The firmware status lock and the commands
// lock are never held together; no other lock is held while a second one is
// taken.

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
#include "config/store.hpp"
#include "desk/actions.hpp"
#include "desk/services.hpp"
#include "firmware/offer.hpp"
#include "firmware/status.hpp"
#include "ipc/dto/app.hpp"
#include "ipc/dto/config.hpp"
#include "ipc/dto/connection.hpp"
#include "ipc/dto/desk.hpp"
#include "ipc/dto/diagnostics.hpp"
#include "ipc/dto/firmware.hpp"
#include "morvel-model/state.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/locked.hpp"
#include "base/thread.hpp"
#include "runtime/window_lifecycle.hpp"

namespace runtime::state {

// A wish of the window side that the device thread carries out. The device
// thread takes them in the order they were sent.
struct DeviceCommand {
  // Make this the desired companion state and ask a connected device for it.
  struct SetDesiredState {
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
  struct FlashFirmware {
    // The user accepted the firmware offer: the device thread records that
    // as the job's first entry, so it is heard before anything the job does,
    // and closes it even when the job never runs.
    bool offer_accepted = false;
  };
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
    base::channel::BoundedSender<desk::actions::Outcome> reply;
  };

  using Variant = std::variant<SetDesiredState, PinProfile, ConfigChanged, PlayMascotAction,
                               FlashFirmware, RestoreFirmware, RestoreFirmwareFor, RequestInternals,
                               SetDisplayMode, TestAction>;

  Variant value;
};

inline constexpr std::string_view STATUS_LOCK = "status lock";
inline constexpr std::string_view COMMANDS_LOCK = "commands lock";
inline constexpr std::string_view FIRMWARE_STATUS_LOCK = "firmware status lock";
inline constexpr std::string_view DESK_STATUS_LOCK = "desk status lock";
inline constexpr std::string_view FIRMWARE_OFFER_LOCK = "firmware offer lock";
inline constexpr std::string_view INSTALLATION_LOCK = "installation lock";
inline constexpr std::string_view THREAD_LOCK = "thread lock";

// What a command that needs the device thread answers once that thread has
// ended.
inline constexpr std::string_view DEVICE_RUNTIME_UNAVAILABLE = "device runtime is not available";

// The records the device thread publishes and the window side reads, each
// one object owned jointly by both sides, behind its named lock.
using SharedConnectionStatus = std::shared_ptr<base::Locked<ipc::dto::ConnectionStatusDto>>;
using SharedFirmwareStatus = std::shared_ptr<base::Locked<firmware::FirmwareStatus>>;
using SharedOfferTracker = std::shared_ptr<base::Locked<firmware_offer::OfferTracker>>;
using SharedDiagnostics = std::shared_ptr<base::Locked<ipc::dto::DiagnosticsSnapshot>>;
using SharedDeskStatus = std::shared_ptr<base::Locked<ipc::dto::DeskStatusDto>>;
using SharedConfigStore = std::shared_ptr<base::Locked<config::store::ConfigStore>>;

SharedConnectionStatus make_shared_connection_status(
    ipc::dto::ConnectionStatusDto status = ipc::dto::initial_connection_status());
SharedFirmwareStatus make_shared_firmware_status(firmware::FirmwareStatus status);
SharedOfferTracker make_shared_offer_tracker();
SharedDiagnostics make_shared_diagnostics(ipc::dto::DiagnosticsSnapshot snapshot = {});
// Holds the record built from the configuration alone until the device
// thread publishes its own.
SharedDeskStatus make_shared_desk_status(const config::ResolvedConfig& config = *config::ResolvedConfig::defaults());
// Behind "config lock". Start-up opens the store on the data directory; the
// starting records hold one without a directory.
SharedConfigStore make_shared_config_store(config::store::ConfigStore store);

// Everything the application state shares with the device thread. Start-up
// builds it once and hands the same objects to both sides, so what the device
// thread publishes is what the commands read.
struct SharedRecords {
  SharedConnectionStatus status;
  std::shared_ptr<activity::ActivityLog> activity;
  SharedFirmwareStatus firmware;
  SharedOfferTracker offers;
  SharedDiagnostics diagnostics;
  // Empty until the device thread first says which host services work.
  std::shared_ptr<desk::catalog::ServicesSlot> services;
  SharedDeskStatus desk = make_shared_desk_status();
  // The user's settings with their resolved form.
  SharedConfigStore config;

  // Every record as it stands before the device thread's first turn, with
  // this firmware status.
  static SharedRecords starting(firmware::FirmwareStatus firmware);
};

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
  // The clock dates the device internals report; it must be the one the
  // device thread stamps the diagnostics with, and outlive the state.
  AppState(bool device_studio, SharedRecords shared, base::channel::Sender<DeviceCommand> commands,
           std::shared_ptr<std::atomic<bool>> shutdown_flag, std::optional<base::thread::JoinHandle> device_thread,
           const base::clock::SteadyClock& clock = base::clock::system_steady());

  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Hands the command to the device thread; fails once that thread has ended.
  std::expected<void, std::string> send_command(DeviceCommand command);

  ipc::dto::ConnectionStatusDto status_snapshot() const;
  firmware::FirmwareStatus firmware_status_snapshot() const;
  // A firmware job is preparing, flashing or reconnecting.
  bool firmware_busy() const;

  // Starts a firmware job: refused while an application update is being
  // installed, when the build has no firmware, or while a job runs;
  // otherwise the status shows "preparing" at once and the command goes to
  // the device thread. If it cannot be sent the status is put back as it was.
  [[nodiscard]] std::expected<void, std::string> reserve_and_queue(FirmwareCommand command);

  // Updates the connected device with the built-in image. A device that
  // speaks an incompatible protocol may be updated too: that is how it
  // becomes compatible.
  [[nodiscard]] std::expected<void, std::string> queue_firmware_flash();

  // Checks the product and board tokens, then queues a restore for them.
  std::expected<void, std::string> queue_firmware_restore_for(std::string product,
                                                              std::optional<std::string> board);

  // The firmware offer for the page, named after the connected device's
  // product.
  ipc::dto::FirmwareOfferDto firmware_offer_snapshot() const;

  // Installs the offered or required update: queues the flash marked as the
  // offer's acceptance, which the device thread records as the job's first
  // entry (and closes as cancelled when it ends before taking the job up).
  // Nothing is recorded here, so a job that cannot be queued leaves no
  // entry. The decision stays stored; the device thread's own evaluation
  // moves it on once the job is under way.
  [[nodiscard]] std::expected<void, std::string> accept_firmware_offer();

  // Puts an optional offer off until the next connection; a required update
  // cannot be put off. Returns the activity entry recorded.
  std::expected<activity::ActivityEvent, std::string> postpone_firmware_offer();

  // The settings record for the page, built under "config lock".
  ipc::dto::ConfigDto config_snapshot() const;
  // The onboarding flags of the settings, read under "config lock".
  ipc::dto::OnboardingDto onboarding_snapshot() const;

  // The device's last internals report, aged against the clock now.
  ipc::dto::DeviceInternalsDto internals_snapshot() const;
  // The desk status record as last published.
  ipc::dto::DeskStatusDto desk_snapshot() const;
  // The diagnostics for the page: the device thread's snapshot, then the
  // settings' facts under "config lock", the two locks taken one after the
  // other; ages are counted against the clock now.
  ipc::dto::DiagnosticsDto diagnostics_snapshot() const;

  // Takes the installation slot for an application update, unless it is
  // taken or a firmware job runs.
  std::optional<AppInstallGuard> try_reserve_app_install();

  // Sets the shutdown flag and waits for the device thread to end. Safe to
  // call any number of times: a later call returns at once, a call made while
  // another is waiting waits for the same end.
  void shutdown();

  // The connection status as the device thread last published it.
  const SharedConnectionStatus status;
  // Shared with the device thread, the command handlers and the updater.
  const std::shared_ptr<activity::ActivityLog> activity;
  // Written whole by the device thread as the firmware workflow moves on.
  const SharedFirmwareStatus firmware;
  // The offer decision the device thread evaluates each turn; the user's
  // postponement is stored in it.
  const SharedOfferTracker offers;
  // Counters, host-service states and the last internals report, rewritten
  // by the device thread each turn.
  const SharedDiagnostics diagnostics;
  // Which host services work, for the action catalog.
  const std::shared_ptr<desk::catalog::ServicesSlot> services;
  // The desk status record the device thread last published.
  const SharedDeskStatus desk;
  // The user's settings; settings commands edit them, the tests of actions
  // read their macros.
  const SharedConfigStore config;
  // Set once a stop is asked for (an exit request sets it at once, before the
  // loop has ended); never reset. The device thread reads it after every
  // turn and before it opens a port.
  const std::shared_ptr<std::atomic<bool>> shutdown_flag;
  // Whether the device studio is on; never in this build.
  const bool device_studio;
  // Whether the main window counts as shown.
  base::Locked<window_lifecycle::WindowLifecycle> lifecycle{std::string(window_lifecycle::LIFECYCLE_LOCK)};

 private:
  friend class AppInstallGuard;

  // queue_firmware_flash with this command.
  [[nodiscard]] std::expected<void, std::string> queue_flash(DeviceCommand::FlashFirmware flash);

  const base::clock::SteadyClock& clock_;
  base::Locked<base::channel::Sender<DeviceCommand>> commands_;
  // True while an application update is being installed.
  base::Locked<bool> installation_;
  base::Locked<std::optional<base::thread::JoinHandle>> device_thread_;
};

// A product or board token as the catalog writes them: 1 to 64 bytes of
// lower-case letters and digits in pieces joined by single "-".
bool is_catalog_token(std::string_view text);

}  // namespace runtime::state
