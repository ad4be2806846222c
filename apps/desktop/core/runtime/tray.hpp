#pragma once

// The tray icon and its menu: the connection state in a disabled first line
// and in the tooltip, the optional application-update and firmware-update
// items, "Open Morvel", "Launch at login" and "Quit".
//
// The menu lives on the main thread. Other threads (the device thread, the
// updater) refresh it by posting the change there and never wait for it: the
// main thread may itself be waiting for them to end (the shut-down joins the
// device thread), and a refresh that waited would then never return.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "application_context/context.hpp"
#include "base/locked.hpp"
#include "firmware/status.hpp"
#include "ipc/dto/connection.hpp"
#include "shell/app_handle.hpp"

namespace runtime::lifecycle {

inline constexpr std::string_view TRAY_ID = "morvel";
inline constexpr std::string_view TRAY_LOCK = "tray lock";
// A black silhouette of the mascot on a transparent ground, 44 by 44.
inline constexpr std::string_view TRAY_ICON = "icons/tray.png";

inline constexpr std::string_view STATUS_ITEM = "status";
inline constexpr std::string_view UPDATE_ITEM = "update";
inline constexpr std::string_view FIRMWARE_UPDATE_ITEM = "firmware-update";
inline constexpr std::string_view OPEN_ITEM = "open";
inline constexpr std::string_view LAUNCH_ITEM = "launch";
inline constexpr std::string_view QUIT_ITEM = "quit";
inline constexpr std::string_view LAUNCH_TEXT = "Launch at login";

// The optional items go in right after the status line.
inline constexpr std::size_t OPTIONAL_ITEM_POSITION = 1;

// What the tray shows for a state of the program.
struct TrayModel {
  // "Connected", "Not connected" or "Paused while locked".
  std::string status_text;
  std::string tooltip;
  // "Update to v<version>…" while an application update waits.
  std::optional<std::string> update_label;
  // "Update Morvel firmware…" while a firmware offer is stored and no
  // application update waits.
  std::optional<std::string> firmware_label;

  bool operator==(const TrayModel&) const = default;
};

// The tray's texts for the connection status, the firmware advice, the
// version of an application update that waits (if any) and whether a
// firmware offer is stored. The tooltip starts with the product's name and
// version ("Morvel · Desktop 0.3.1").
TrayModel tray_model(const application_context::PackageInfo& package, const ipc::dto::ConnectionStatusDto& status,
                     firmware::UpdateAdvice advice, std::optional<std::string_view> app_update_version,
                     bool firmware_offer);

// An optional menu item and whether it is in the menu now. The flag is read
// and changed on the main thread only, together with the menu.
struct OptionalItem {
  explicit OptionalItem(shell::TrayItem shape) : item(std::move(shape)) {}
  shell::TrayItem item;
  base::Locked<bool> shown{std::string(TRAY_LOCK), false};
};

// Registered as managed state once the tray is built.
struct TrayHandles {
  explicit TrayHandles(application_context::PackageInfo package) : package(std::move(package)) {}

  // Whose name and version the tooltip shows.
  const application_context::PackageInfo package;
  OptionalItem update{{std::string(UPDATE_ITEM), "Update…", true, std::nullopt}};
  OptionalItem firmware_update{{std::string(FIRMWARE_UPDATE_ITEM), "Update Morvel firmware…", true, std::nullopt}};
};

// Builds the tray with its menu and registers its handles; then refreshes it
// from the application state. Main thread. A failure stops the start.
[[nodiscard]] std::expected<void, std::string> build_tray(shell::AppHandle& app,
                                                          const application_context::PackageInfo& package);

// Recomputes what the tray shows from `status` and the application state and
// has the main thread apply it. Safe from any thread; never waits.
void refresh_tray(shell::AppHandle& app, const ipc::dto::ConnectionStatusDto& status);

// Puts the item into the menu at the optional items' position, or takes it
// out, unless it already is where asked. Main thread.
void show_item(shell::AppHandle& app, OptionalItem& item, bool show);

// What a click on a menu item does. Main thread.
void on_tray_menu_event(shell::AppHandle& app, std::string_view id);

}  // namespace runtime::lifecycle
