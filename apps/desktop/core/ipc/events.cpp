/*
 * Turns records, single words or null into JSON payloads and hands them to the shell under their
 * event names. There are two ways out: `send`, which names no window, and `send_to_splash`, which
 * addresses the splash window alone. Both discard the shell's result, so callers cannot learn
 * whether an event arrived, and nothing is kept here for a second try.
 */
#include "ipc/events.hpp"

namespace ipc::events {
namespace {

// Every event is sent this way: the outcome of a send is of no use to anyone.
void send(shell::AppHandle& app, std::string_view name, const nlohmann::ordered_json& payload) {
  (void)app.emit(name, payload);
}

void send_to_splash(shell::AppHandle& app, std::string_view name, const nlohmann::ordered_json& payload) {
  (void)app.emit_to(SPLASH_WINDOW, name, payload);
}

}  // namespace

// Converts without sending, so it needs no shell.
ActivityLogEmission activity_log_emission(const activity::ActivityEvent& event) {
  return ActivityLogEmission{ACTIVITY_LOG_EVENT, dto::activity_event(event)};
}

void emit_activity_log(shell::AppHandle& app, const activity::ActivityEvent& event) {
  auto emission = activity_log_emission(event);
  send(app, emission.name, dto::to_json(emission.payload));
}

void emit_connection_status(shell::AppHandle& app, const dto::ConnectionStatusDto& status) {
  send(app, CONNECTION_STATUS_EVENT, dto::to_json(status));
}

void emit_desk_status(shell::AppHandle& app, const dto::DeskStatusDto& status) {
  send(app, DESK_STATUS_EVENT, dto::to_json(status));
}

void emit_config_changed(shell::AppHandle& app, const dto::ConfigDto& config) {
  send(app, CONFIG_CHANGED_EVENT, dto::to_json(config));
}

void emit_firmware_offer(shell::AppHandle& app, const dto::FirmwareOfferDto& offer) {
  send(app, FIRMWARE_OFFER_EVENT, dto::to_json(offer));
}

void emit_startup_changed(shell::AppHandle& app, const dto::StartupSettingsDto& settings) {
  send(app, STARTUP_CHANGED_EVENT, dto::to_json(settings));
}

void emit_update_status(shell::AppHandle& app, const dto::UpdateStatusDto& status) {
  send(app, UPDATER_STATUS_EVENT, dto::to_json(status));
}

// The null pointer becomes JSON `null`, so the event still has a payload value.
void emit_updater_show(shell::AppHandle& app) { send(app, UPDATER_SHOW_EVENT, nullptr); }

void emit_firmware_show_offer(shell::AppHandle& app) { send(app, FIRMWARE_SHOW_OFFER_EVENT, nullptr); }

// Every phase but `Starting` reads as "looking"; a phase added to the enum needs its own branch
// here.
std::string_view word(SplashPhase phase) { return phase == SplashPhase::Starting ? "starting" : "looking"; }

void emit_splash_phase(shell::AppHandle& app, SplashPhase phase) {
  // The word converts to a bare JSON string, not to an object.
  send_to_splash(app, SPLASH_PHASE_EVENT, word(phase));
}

void emit_splash_close(shell::AppHandle& app) { send_to_splash(app, SPLASH_CLOSE_EVENT, nullptr); }

}  // namespace ipc::events
