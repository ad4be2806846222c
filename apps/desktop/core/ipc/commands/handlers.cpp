/*
 * Answers the page's commands, each with a JSON value or an error text. Queries convert a snapshot
 * of the application state. Commands for the device check their argument and the current state,
 * then put a message on the channel to the device thread, so success there means the message was
 * queued and not that the device has acted. The order of the checks decides which text the page
 * sees when several apply. Accessibility and startup settings bypass that channel and go to the
 * platform and lifecycle functions.
 */
#include "ipc/commands/handlers.hpp"

#include <fmt/format.h>

#include "config/profile_id.hpp"
#include "desk/catalog.hpp"
#include "desk/services.hpp"
#include "ipc/dto/actions.hpp"
#include "ipc/dto/activity.hpp"
#include "ipc/dto/app.hpp"
#include "ipc/dto/config.hpp"
#include "ipc/dto/desk.hpp"
#include "ipc/dto/diagnostics.hpp"
#include "ipc/events.hpp"
#include "morvel-model/state.hpp"
#include "platform/macsys/events.hpp"
#include "platform/permissions.hpp"
#include "runtime/lifecycle.hpp"
#include "runtime/tray.hpp"

namespace ipc::commands {
namespace {

using runtime::state::AppState;
using runtime::state::DeviceCommand;

// Success without a value is a JSON null, which keeps it distinct from the error side of the
// answer.
Answer done() { return nlohmann::ordered_json(nullptr); }

// Turns the outcome of queueing a command into an answer: the error text passes through unchanged,
// and success becomes null.
Answer sent(std::expected<void, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  return done();
}

// Accepts four of the companion states, matched exactly, so "Idle" is refused. "booting" and
// "offline" give none as well, although list_states names them.
std::optional<morvel_model::state::SendableState> sendable_state_from_token(std::string_view word) {
  using morvel_model::state::SendableState;
  if (word == "idle") return SendableState::Idle;
  if (word == "happy") return SendableState::Happy;
  if (word == "busy") return SendableState::Busy;
  if (word == "sleeping") return SendableState::Sleeping;
  return std::nullopt;
}

std::string_view accessibility_word(bool trusted) { return trusted ? "granted" : "missing"; }

// Shared by reading and changing the startup settings, so both answer with the settings as they
// stand or with the error text.
Answer startup_answer(std::expected<dto::StartupSettingsDto, std::string> settings) {
  if (!settings) return std::unexpected(std::move(settings.error()));
  return dto::to_json(*settings);
}

}  // namespace

Answer app_ready(runtime::Readiness& readiness) {
  readiness.mark_ready();
  return done();
}

Answer get_app_info(const AppState& app) { return dto::to_json(dto::app_info(app.device_studio)); }

Answer get_connection_status(const AppState& app) { return dto::to_json(app.status_snapshot()); }

Answer get_desk_status(const AppState& app) { return dto::to_json(app.desk_snapshot()); }

Answer get_diagnostics(const AppState& app) { return dto::to_json(app.diagnostics_snapshot()); }

Answer get_device_internals(AppState& app) {
  // The report asked for here reaches a later call; a stopped device thread
  // leaves the last one standing.
  (void)app.send_command(DeviceCommand{DeviceCommand::RequestInternals{}});
  return dto::to_json(app.internals_snapshot());
}

// The limit is an upper bound: zero gives an empty array, and a limit beyond what is held gives
// all there is.
Answer get_activity_log(const AppState& app, std::uint16_t limit) {
  const auto events = app.activity->recent(limit);
  return dto::to_json(dto::activity_events(events));
}

Answer list_states() {
  auto words = nlohmann::ordered_json::array();
  for (auto word : morvel_model::state::COMPANION_STATE_WORDS) words.push_back(word);
  return words;
}

Answer set_desired_state(AppState& app, std::string_view state) {
  // Comes before the token is looked at, so during a firmware job even an unknown state gets the
  // busy text.
  if (app.firmware_busy()) return std::unexpected(std::string(FIRMWARE_BUSY));
  auto sendable = sendable_state_from_token(state);
  if (!sendable) return std::unexpected(fmt::format("not a sendable state: {}", state));
  return sent(app.send_command(DeviceCommand{DeviceCommand::SetDesiredState{*sendable}}));
}

// Has no check for a firmware job or a connection: a known mode is queued either way and the
// device thread decides what to do with it.
Answer set_display_mode(AppState& app, std::string_view mode) {
  auto view = dto::display_mode_from_token(mode);
  if (!view) return std::unexpected(fmt::format("unknown display mode: {}", mode));
  // The mode's numeric value is what the device thread receives, so "clock" is sent as 1.
  // Renumbering the modes would change the view chosen.
  return sent(app.send_command(DeviceCommand{DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(*view)}}));
}

Answer play_mascot_action(AppState& app, std::string_view action) {
  if (app.firmware_busy()) return std::unexpected(std::string(FIRMWARE_BUSY));
  auto chosen = dto::mascot_action_from_token(action);
  if (!chosen) return std::unexpected(fmt::format("unknown mascot action: {}", action));
  // One snapshot serves both checks below, so the connection and the mascot flag belong to the
  // same moment. Either may still change before the device thread takes the command.
  const auto status = app.status_snapshot();
  if (status.connection != morvel_model::connection::ConnectionState::Connected) {
    return std::unexpected(std::string("Connect Morvel before playing a reaction."));
  }
  if (!status.mascot_interaction) return std::unexpected(std::string("Reactions are unavailable on this device."));
  return sent(
      app.send_command(DeviceCommand{DeviceCommand::PlayMascotAction{static_cast<std::uint8_t>(*chosen)}}));
}

Answer pin_profile(AppState& app, const std::optional<std::string>& profile) {
  // No profile means unpin. That needs no lookup and is sent at once.
  if (!profile) return sent(app.send_command(DeviceCommand{DeviceCommand::PinProfile{std::nullopt}}));
  const auto config = app.config_snapshot();
  bool known = false;
  // Parsing alone is not enough: a deleted custom profile still has a well-formed id. Requiring an
  // exact match in the current settings refuses it, and "General" too.
  for (const auto& candidate : config.profiles) known = known || candidate.id == *profile;
  auto reference = known ? config::schema::ProfileRef::parse(*profile) : std::nullopt;
  if (!reference) return std::unexpected(std::string("unknown profile"));
  return sent(app.send_command(DeviceCommand{DeviceCommand::PinProfile{std::move(reference)}}));
}

Answer list_action_catalog(const AppState& app) {
  const auto os = desk::profile::HostOs::MacOs;
  const auto services = desk::catalog::Services::current(*app.services, os);
  return dto::to_json(dto::action_catalog(desk::catalog::catalog(os, services)));
}

Answer get_config(const AppState& app) { return dto::to_json(app.config_snapshot()); }

Answer get_product_art(std::string_view) {
  // No product picture is built into this program.
  return done();
}

Answer get_firmware_status(const AppState& app) { return firmware::to_json(app.firmware_status_snapshot()); }

Answer flash_firmware(AppState& app) { return sent(app.queue_firmware_flash()); }

Answer restore_firmware(AppState& app, std::optional<std::string> product, std::optional<std::string> board) {
  // With a product named, the board is optional and both are passed on together. Without one, a
  // board is refused, and naming neither restores through the general command.
  if (product) return sent(app.queue_firmware_restore_for(std::move(*product), std::move(board)));
  if (board) return std::unexpected(std::string("Choose a product with the board before restoring firmware."));
  return sent(app.reserve_and_queue(DeviceCommand::RestoreFirmware{}));
}

Answer get_firmware_offer(const AppState& app) { return dto::to_json(app.firmware_offer_snapshot()); }

// The device thread records and tells the acceptance as the job's first
// entry, so the page hears it before anything the job does.
Answer accept_firmware_offer(AppState& app) { return sent(app.accept_firmware_offer()); }

Answer dismiss_firmware_offer(shell::AppHandle& handle, AppState& app) {
  // Must succeed before anything is told. With no offer, or one that cannot wait, the error
  // returns here and neither the windows nor the tray hear of it.
  auto entry = app.postpone_firmware_offer();
  if (!entry) return std::unexpected(std::move(entry.error()));
  events::emit_activity_log(handle, *entry);
  // Every window learns of the offer that now stands, after the entry that
  // put it off.
  const auto offer = app.firmware_offer_snapshot();
  events::emit_firmware_offer(handle, offer);
  // The tray's firmware item and tooltip follow the offer.
  runtime::lifecycle::refresh_tray(handle, app.status_snapshot());
  return dto::to_json(offer);
}

Answer get_onboarding(const AppState& app) { return dto::to_json(app.onboarding_snapshot()); }

Answer get_accessibility() {
  return nlohmann::ordered_json(accessibility_word(platform::macsys::AXIsProcessTrusted()));
}

Answer request_accessibility() {
  // Asking with the prompt option makes the system show its prompt when the
  // process is not trusted yet; the answer is then still "missing".
  const bool trusted = platform::macsys::AXIsProcessTrustedWithOptions(platform::macsys::AXTrustOptions{.prompt = true});
  return nlohmann::ordered_json(accessibility_word(trusted));
}

}  // namespace ipc::commands

namespace ipc::commands {

Answer reset_accessibility() {
  using platform::permissions::ResetOutcome;
  // Only the first two outcomes are answers about the approval; the others mean that no reset took
  // place and become error texts.
  switch (platform::permissions::reset_accessibility()) {
    case ResetOutcome::Granted: return nlohmann::ordered_json("granted");
    case ResetOutcome::Missing: return nlohmann::ordered_json("missing");
    case ResetOutcome::NoBundleIdentifier: return std::unexpected(std::string("There is no approval to reset here."));
    case ResetOutcome::ResetFailed: return std::unexpected(std::string("macOS did not reset the approval."));
  }
  // Reached only by a value outside the listed outcomes. The switch has no default, and without
  // this line the function could end without returning an answer.
  return std::unexpected(std::string("macOS did not reset the approval."));
}

Answer get_startup_settings(shell::AppHandle& handle) {
  return startup_answer(runtime::lifecycle::startup_settings(handle));
}

Answer set_launch_at_login(shell::AppHandle& handle, bool enabled) {
  return startup_answer(runtime::lifecycle::set_launch_at_login(handle, enabled));
}

Answer open_accessibility_settings() {
  // Null only says that the settings were opened. Whether the approval was then given has to be
  // asked separately with get_accessibility.
  if (!platform::permissions::open_accessibility_settings()) {
    return std::unexpected(std::string("System Settings could not be opened."));
  }
  return nlohmann::ordered_json(nullptr);
}

}  // namespace ipc::commands
