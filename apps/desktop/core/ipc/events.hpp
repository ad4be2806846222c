#pragma once

// Events the core sends to the web interface: a name and a JSON record. The
// page fetches each state once by command and keeps it current from these.
// Every send is fire-and-forget: a send that fails (the window is gone) is
// dropped, since the state it reports is already stored where the page's
// commands read it.

#include <string_view>

#include "activity/log.hpp"
#include "ipc/dto/activity.hpp"
#include "ipc/dto/app.hpp"
#include "ipc/dto/config.hpp"
#include "ipc/dto/connection.hpp"
#include "ipc/dto/desk.hpp"
#include "ipc/dto/firmware.hpp"
#include "ipc/dto/updater.hpp"
#include "shell/app_handle.hpp"

namespace ipc::events {

inline constexpr std::string_view CONNECTION_STATUS_EVENT = "connection://status";
inline constexpr std::string_view DESK_STATUS_EVENT = "desk://status";
inline constexpr std::string_view CONFIG_CHANGED_EVENT = "config://changed";
inline constexpr std::string_view FIRMWARE_OFFER_EVENT = "firmware://offer";
inline constexpr std::string_view STARTUP_CHANGED_EVENT = "startup://changed";
inline constexpr std::string_view ACTIVITY_LOG_EVENT = "activity-log://event";
inline constexpr std::string_view UPDATER_STATUS_EVENT = "updater://status";
inline constexpr std::string_view UPDATER_SHOW_EVENT = "updater://show";
inline constexpr std::string_view FIRMWARE_SHOW_OFFER_EVENT = "firmware://show-offer";
inline constexpr std::string_view SPLASH_PHASE_EVENT = "splash-phase";
inline constexpr std::string_view SPLASH_CLOSE_EVENT = "splash-close";

// The window that alone receives the splash events.
inline constexpr std::string_view SPLASH_WINDOW = "splash";

// One emission of an activity entry: the event's name and its record; the
// record goes out alone as the payload.
struct ActivityLogEmission {
  std::string_view name = ACTIVITY_LOG_EVENT;
  dto::ActivityEventDto payload;
};

ActivityLogEmission activity_log_emission(const activity::ActivityEvent& event);

// Sends the entry to every window, after it has been added to the log.
void emit_activity_log(shell::AppHandle& app, const activity::ActivityEvent& event);

// The connection summary: once when the device thread starts, then whenever
// it changed.
void emit_connection_status(shell::AppHandle& app, const dto::ConnectionStatusDto& status);

// The desk record whenever it changed.
void emit_desk_status(shell::AppHandle& app, const dto::DeskStatusDto& status);

// The settings after a successful change; the same record is the command's
// answer.
void emit_config_changed(shell::AppHandle& app, const dto::ConfigDto& config);

// A changed firmware-offer decision.
void emit_firmware_offer(shell::AppHandle& app, const dto::FirmwareOfferDto& offer);

// The launch-at-login setting after it changed.
void emit_startup_changed(shell::AppHandle& app, const dto::StartupSettingsDto& settings);

// The updater's status after its state changed.
void emit_update_status(shell::AppHandle& app, const dto::UpdateStatusDto& status);

// The tray's update and firmware-offer items have shown the main window; the
// page opens the matching view. Neither carries a payload.
void emit_updater_show(shell::AppHandle& app);
void emit_firmware_show_offer(shell::AppHandle& app);

// What the splash window says while the companion starts.
enum class SplashPhase { Starting, Looking };

std::string_view word(SplashPhase phase);

// To the splash window only: its phase, and the word to close.
void emit_splash_phase(shell::AppHandle& app, SplashPhase phase);
void emit_splash_close(shell::AppHandle& app);

}  // namespace ipc::events
