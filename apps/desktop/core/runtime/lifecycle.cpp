#include "runtime/lifecycle.hpp"

#include <memory>

#include "application_context/context.hpp"
#include "ipc/events.hpp"
#include "runtime/state.hpp"
#include "runtime/tray.hpp"
#include "shell/autostart.hpp"

namespace runtime::lifecycle {
namespace {

using application_context::MAIN_WINDOW;

void set_visible(shell::AppHandle& app, bool visible) {
  if (auto state = app.try_state<state::AppState>()) {
    state->lifecycle.with_locked([&](window_lifecycle::WindowLifecycle& lifecycle) { lifecycle.visible = visible; });
  }
}

}  // namespace

void show_main(shell::AppHandle& app) {
  // Posted even from the main thread: callers on other threads (the splash
  // watcher, a second launch) must not wait, and one road is simpler.
  (void)app.post_to_main([&app] {
    // No main window: nothing to show, and nothing counts as shown.
    if (!app.show_window(MAIN_WINDOW)) return;
    set_visible(app, true);
  });
}

bool on_window_event(shell::AppHandle& app, std::string_view window) {
  if (window != MAIN_WINDOW) return false;
  bool was_visible = false;
  if (auto state = app.try_state<state::AppState>()) {
    was_visible = state->lifecycle.with_locked([](window_lifecycle::WindowLifecycle& lifecycle) {
      return std::exchange(lifecycle.visible, false);
    });
  }
  if (was_visible) (void)app.hide_window(MAIN_WINDOW);
  return true;
}

void quit_app(shell::AppHandle& app) {
  // The request tells the device thread to stop; it is joined by the
  // shut-down that follows the loop, as for a stop signal. Joined here,
  // inside the click, it would hold the loop still meanwhile, and whatever
  // the device side waits for from the main thread (a key event is made
  // there) could end only at its time limit; an ended loop drops such a job
  // at once.
  app.request_exit(0);
}

std::expected<ipc::dto::StartupSettingsDto, std::string> startup_settings(shell::AppHandle& app) {
  auto login = app.try_state<shell::autostart::LaunchAtLogin>();
  if (!login) return std::unexpected(std::string(NO_LOGIN_ITEM));
  auto enabled = login->is_enabled();
  if (!enabled) return std::unexpected(std::move(enabled.error()));
  return ipc::dto::StartupSettingsDto{.launch_at_login = *enabled};
}

std::expected<ipc::dto::StartupSettingsDto, std::string> set_launch_at_login(shell::AppHandle& app, bool enabled) {
  std::expected<void, std::string> switched = std::unexpected(std::string(NO_LOGIN_ITEM));
  if (auto login = app.try_state<shell::autostart::LaunchAtLogin>()) {
    switched = enabled ? login->enable() : login->disable();
  }
  auto read_back = startup_settings(app);
  if (read_back) {
    if (app.try_state<TrayHandles>()) {
      (void)app.update_tray_item({std::string(LAUNCH_ITEM), std::string(LAUNCH_TEXT), true, read_back->launch_at_login});
    }
    ipc::events::emit_startup_changed(app, *read_back);
  }
  if (!switched) return std::unexpected(std::move(switched.error()));
  return read_back;
}

}  // namespace runtime::lifecycle
