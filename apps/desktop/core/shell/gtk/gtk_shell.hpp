#pragma once

// The shell on GTK 3 and WebKitGTK 4.1, used from the main thread that
// creates it and runs its loop (other threads emit, post and request exit).
// Pages are served from the program's asset table under
// morvel://localhost/; each page gets the bridge (`window.__MORVEL__`)
// before its own scripts run. Navigation to any other address, and every
// new window a page asks for, is refused.
//
// This header stays free of GTK and WebKit types, so the rest of the
// program can hold the shell without their headers.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application_context/context.hpp"
#include "base/clock.hpp"
#include "shell/app_handle.hpp"

namespace shell::gtk {

// The scheme and host the pages are served from.
inline constexpr std::string_view PAGE_ORIGIN = "morvel://localhost/";

class GtkShell final : public AppHandle {
 public:
  // Opens the display (an error without one). The context must outlive the
  // shell; `data_dir` is the application-data directory it reports. The
  // shell is taken apart on the thread that made it (the main thread), as
  // its widgets must be: a last reference let go on another thread leaves
  // that to the main loop's next turn (or to the process's end, if none).
  // A window whose web process ends loads its page again, unless that
  // happens too often by `clock` (see WebProcessRestarts): it then shows a
  // notice in its place. The clock must outlive the shell.
  [[nodiscard]] static std::expected<std::shared_ptr<GtkShell>, std::string> create(
      const application_context::Context& context, std::optional<std::filesystem::path> data_dir,
      const base::clock::SteadyClock& clock = base::clock::system_steady());
  ~GtkShell() override;

  // Opens the windows the context configures, each shown or hidden as
  // configured.
  [[nodiscard]] std::expected<void, std::string> open_configured_windows();

  // Runs the event loop until an exit is requested (ExitSignals makes the
  // signals that end a program request one) and returns the requested code.
  // Jobs still queued then are destroyed unrun, and the windows and the tray
  // are closed.
  int run();

  // Runs `body` as the body of an async function in the page of window
  // `label`; `done` gets what it returns (awaited) as JSON text, or the
  // error (also when the window shows no page). Main thread.
  void evaluate(std::string_view label, std::string body,
                std::move_only_function<void(std::expected<std::string, std::string>)> done);

  // Writes what the window shows on screen to a PNG file. Main thread.
  [[nodiscard]] std::expected<void, std::string> screenshot(std::string_view label,
                                                            const std::filesystem::path& png) const;

  // The tray's menu as its widgets show it, first item first (empty without
  // a tray), and the tooltip. Main thread.
  std::vector<TrayItem> tray_items() const;
  std::string tray_tooltip() const;
  // Activates the menu item as a click does; false for an id the menu does
  // not hold. Main thread.
  bool click_tray_item(std::string_view id);

  // Called on the main thread the first time a window is drawn after its
  // page loaded while it was visible.
  void set_first_paint_observer(std::function<void(std::string_view label)> observer);

  struct Impl;

 protected:
  std::expected<void, std::string> emit_impl(std::optional<std::string_view> window, std::string_view event,
                                             const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> post_to_main_impl(std::move_only_function<void()> job) override;
  std::optional<std::filesystem::path> app_data_dir_impl() const override;
  std::expected<void, std::string> open_window_impl(const application_context::WindowConfig& config) override;
  std::expected<void, std::string> show_window_impl(std::string_view label) override;
  std::expected<void, std::string> hide_window_impl(std::string_view label) override;
  std::expected<void, std::string> close_window_impl(std::string_view label) override;
  bool window_visible_impl(std::string_view label) const override;
  std::expected<void, std::string> create_tray_impl(const TraySpec& spec, TrayMenuHandler on_menu) override;
  std::expected<void, std::string> update_tray_item_impl(const TrayItem& item) override;
  std::expected<void, std::string> insert_tray_item_impl(std::size_t position, const TrayItem& item) override;
  std::expected<void, std::string> remove_tray_item_impl(std::string_view id) override;
  std::expected<void, std::string> set_tray_tooltip_impl(std::string_view tooltip) override;
  void shell_command_impl(PageCall call, std::string_view group, std::string_view command, Reply reply) override;
  void exit_requested_impl() override;

 private:
  GtkShell(const application_context::Context& context, std::optional<std::filesystem::path> data_dir);

  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::gtk
