#pragma once

// The commands that answer on the main thread. Each takes what the command
// table hands it (the shell, the application state, the readiness flag, the
// arguments in order) and gives the answer the page receives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/commands/table.hpp"

namespace ipc::commands {

inline constexpr std::string_view FIRMWARE_BUSY = "Firmware update is in progress; wait for the device to reconnect.";

Answer app_ready(runtime::Readiness& readiness);
Answer get_app_info(const runtime::state::AppState& app);
Answer get_connection_status(const runtime::state::AppState& app);
Answer get_desk_status(const runtime::state::AppState& app);
Answer get_diagnostics(const runtime::state::AppState& app);
// Asks the device thread for a fresh report and answers the last one at once.
Answer get_device_internals(runtime::state::AppState& app);
Answer get_activity_log(const runtime::state::AppState& app, std::uint16_t limit);
Answer list_states();
Answer set_desired_state(runtime::state::AppState& app, std::string_view state);
Answer set_display_mode(runtime::state::AppState& app, std::string_view mode);
Answer play_mascot_action(runtime::state::AppState& app, std::string_view action);
Answer pin_profile(runtime::state::AppState& app, const std::optional<std::string>& profile);
Answer list_action_catalog(const runtime::state::AppState& app);
Answer get_config(const runtime::state::AppState& app);
Answer get_product_art(std::string_view product);
Answer get_firmware_status(const runtime::state::AppState& app);
Answer flash_firmware(runtime::state::AppState& app);
Answer restore_firmware(runtime::state::AppState& app, std::optional<std::string> product,
                        std::optional<std::string> board);
Answer get_firmware_offer(const runtime::state::AppState& app);
Answer accept_firmware_offer(runtime::state::AppState& app);
Answer dismiss_firmware_offer(shell::AppHandle& handle, runtime::state::AppState& app);
Answer get_onboarding(const runtime::state::AppState& app);
Answer get_accessibility();
Answer request_accessibility();
Answer reset_accessibility();
Answer open_accessibility_settings();
// Launch at login as the system has it, or the system's error text.
Answer get_startup_settings(shell::AppHandle& handle);
// Switches launch at login and answers what is read back afterwards; a
// switch that failed answers its error even so.
Answer set_launch_at_login(shell::AppHandle& handle, bool enabled);

}  // namespace ipc::commands
