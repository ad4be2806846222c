#pragma once

// A shell without windows for tests: keeps every emitted event in the order
// it was sent, queues main-thread jobs until the test runs them, as the event
// loop would, keeps the windows' and the tray's state, and lets a test call
// commands as a page would.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "shell/app_handle.hpp"

namespace shell {

struct EmittedEvent {
  // The window label for an event sent to one window; none for all windows.
  std::optional<std::string> window;
  std::string name;
  nlohmann::ordered_json payload;
};

// A window as the recording shell keeps it.
struct RecordedWindow {
  application_context::WindowConfig config;
  bool visible = false;
};

class RecordingShell final : public AppHandle {
 public:
  explicit RecordingShell(std::optional<std::filesystem::path> data_dir = std::nullopt, AccessCheck access = {});

  // Every event sent so far, oldest first.
  std::vector<EmittedEvent> events() const;
  // Those with this name, oldest first.
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  void clear_events();

  // While set, every emission fails (as when the windows are gone): it is
  // kept apart as refused, never among the events sent.
  void set_emissions_fail(bool fail);
  // Every emission that failed, oldest first.
  std::vector<EmittedEvent> refused_events() const;

  // Runs queued jobs on the calling thread, in the order they were posted,
  // until none is left (jobs posted by a running job included); returns how
  // many ran.
  std::size_t run_posted();
  // Waits up to `timeout` for at least one job, then runs as run_posted does.
  std::size_t wait_and_run_posted(std::chrono::milliseconds timeout);
  std::size_t pending_jobs() const;

  // Ends the event loop: jobs still queued are dropped unrun and later posts
  // fail.
  void stop_main_loop();

  // Calls a command as the page in `window` would; `on_answer` gets the
  // answer whenever the command gives it. The shell's own commands answer
  // null once allowed.
  void call_from_page(std::string window, std::string name, nlohmann::json args,
                      std::move_only_function<void(Reply::Answer)> on_answer);
  // The shell's own commands that ran, as "<window> plugin:<group>|<command>".
  std::vector<std::string> shell_commands() const;

  std::optional<RecordedWindow> window(std::string_view label) const;
  // The menu as it stands, first item first; empty before create_tray.
  std::vector<TrayItem> tray_items() const;
  std::string tray_tooltip() const;
  // Acts as a click on the item: the menu handler gets its id.
  void click_tray_item(const std::string& id);
  std::optional<int> exit_code() const { return exit_requested(); }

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
  void exit_requested_impl() override {}

 private:
  std::expected<void, std::string> set_visible(std::string_view label, bool visible);

  const std::optional<std::filesystem::path> data_dir_;

  mutable std::mutex events_mutex_;
  std::vector<EmittedEvent> events_;
  std::vector<EmittedEvent> refused_;
  bool emissions_fail_ = false;
  std::vector<std::string> shell_commands_;

  mutable std::mutex jobs_mutex_;
  std::condition_variable job_posted_;
  std::deque<std::move_only_function<void()>> jobs_;

  // Windows and the tray are touched on the main thread only.
  std::map<std::string, RecordedWindow, std::less<>> windows_;
  std::optional<TraySpec> tray_;
  TrayMenuHandler on_menu_;
};

}  // namespace shell
