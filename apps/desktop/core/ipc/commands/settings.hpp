#pragma once

// The commands that change the user's settings. Each checks its arguments,
// then runs its edit through the settings transaction: on success the page
// gets the new settings record (the onboarding commands their flags), the
// device thread the new configuration, the log "Settings saved."; on failure
// the page gets the failure's text and nothing but the log entry "Settings
// could not be saved; nothing changed." is left of it.
//
// A `profile` text must name a built-in profile or have the form of a custom
// profile's id ("custom-" and 1 to 4 digits), else the command answers
// "unknown profile" before anything is locked; whether such a custom profile
// exists is the edit's to say, and that refusal is logged.

#include <cstdint>
#include <optional>
#include <string>

#include "config/action_records.hpp"
#include "config/profile_records.hpp"
#include "ipc/commands/table.hpp"

namespace ipc::commands {

using runtime::state::AppState;

// Puts the slot on the control, or clears the control's binding without one.
Answer set_binding(shell::AppHandle& handle, AppState& app, const std::string& profile, const std::string& control,
                   const std::optional<config::schema::SlotSpec>& slot);
// The knob's rotation, or none to go back to the built-in one.
Answer set_rotate(shell::AppHandle& handle, AppState& app, const std::string& profile,
                  const std::optional<config::schema::RotateSpec>& rotate);
// The rotation while the knob is held; none removes it.
Answer set_held_rotate(shell::AppHandle& handle, AppState& app, const std::string& profile,
                       const std::optional<config::schema::RotateSpec>& rotate);
Answer assign_app(shell::AppHandle& handle, AppState& app, const std::string& profile, const std::string& app_id);
// `name` is the application's display name the profile's name is made from.
Answer add_custom_profile(shell::AppHandle& handle, AppState& app, const std::string& app_id,
                          const std::string& name);
Answer rename_profile(shell::AppHandle& handle, AppState& app, const std::string& profile, const std::string& name);
Answer reset_profile(shell::AppHandle& handle, AppState& app, const std::string& profile);
Answer delete_profile(shell::AppHandle& handle, AppState& app, const std::string& profile);
Answer set_profile_pin_cycle(shell::AppHandle& handle, AppState& app, const std::string& profile, bool enabled);
Answer save_macro(shell::AppHandle& handle, AppState& app, const config::schema::MacroSpec& spec);
Answer delete_macro(shell::AppHandle& handle, AppState& app, const std::string& id);
// The defaults, with the onboarding flags kept; logged "Settings reset to
// defaults.".
Answer reset_config(shell::AppHandle& handle, AppState& app);

// Brightness steps 1 to 5.
Answer set_brightness(shell::AppHandle& handle, AppState& app, std::uint8_t step);
// Intensity "low", "normal" or "high", exactly.
Answer set_buddy_settings(shell::AppHandle& handle, AppState& app, bool reactions, const std::string& intensity);
// The brightness stays as it is.
Answer set_display_settings(shell::AppHandle& handle, AppState& app, const std::string& default_view,
                            const std::string& secondary_view);

// These three answer the onboarding flags as they stand after the change.
Answer complete_onboarding(shell::AppHandle& handle, AppState& app);
Answer restart_onboarding(shell::AppHandle& handle, AppState& app);
// Once the flag is set, a further call changes, logs and emits nothing.
Answer mark_accessibility_asked(shell::AppHandle& handle, AppState& app);

}  // namespace ipc::commands
