#pragma once

// The life of the main window and of the program: showing the window,
// refusing its close (it only hides), quitting, and the launch-at-login
// switch with the record the page reads about it.
//
// The application state, the tray handles and the launch-at-login entry
// (`shell::autostart::LaunchAtLogin`) are found as the application's managed
// state; what is not registered is skipped.

#include <expected>
#include <string>
#include <string_view>

#include "ipc/dto/app.hpp"
#include "shell/app_handle.hpp"

namespace runtime::lifecycle {

// What launch-at-login answers on a computer without a configuration folder.
inline constexpr std::string_view NO_LOGIN_ITEM = "launch at login needs a configuration folder";

// Shows and focuses the main window and marks it shown. Safe from any
// thread: the window is changed on the main thread, and nobody waits for it.
void show_main(shell::AppHandle& app);

// The close handler: a close request of the main window is always refused,
// and the window is hidden if it counted as shown. Every other window closes.
// Main thread. True when the window stays.
bool on_window_event(shell::AppHandle& app, std::string_view window);

// Ends the event loop with status 0. As for a stop signal, the request
// itself tells the device thread to stop (start-up made it so), and the
// shut-down after the loop joins it (it says goodbye to the device). Main
// thread.
void quit_app(shell::AppHandle& app);

// Whether launch at login is on, or the entry's error text.
[[nodiscard]] std::expected<ipc::dto::StartupSettingsDto, std::string> startup_settings(shell::AppHandle& app);

// Switches launch at login, then reads it back: the tray's check item and
// "startup://changed" show what was read. A failed switch answers its error
// even though the read-back ran. Main thread.
[[nodiscard]] std::expected<ipc::dto::StartupSettingsDto, std::string> set_launch_at_login(shell::AppHandle& app,
                                                                                          bool enabled);

}  // namespace runtime::lifecycle
