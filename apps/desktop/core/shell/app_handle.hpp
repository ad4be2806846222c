#pragma once

// What the core needs of the desktop framework, reached through one handle:
// events with JSON payloads to the page in every window or in one, jobs for
// the main thread's event loop, windows, the tray, the program's commands
// called by the pages, state objects shared by type, and the
// application-data directory. The GTK implementation lives in shell/gtk/
// (the only place that includes GTK); tests use the recording shell.
//
// The public methods keep the rules every backend shares and call the
// protected *_impl members, which are all a backend writes:
// - an event name is letters, digits and "-", "/", ":", "_"; a window label
//   is letters, digits, "-" and "_"; anything else is refused unsent;
// - `emit` and `emit_to` never wait for a page;
// - once the event loop has ended, `post_to_main` refuses and drops the job;
// - an exit request runs the exit request handler before the loop is told;
// - windows and the tray are changed on the main thread only;
// - a page's call of one of the shell's own commands ("plugin:<group>|<name>")
//   runs only when the access rules allow it to the calling window; every
//   other call goes to the command handler, or is refused when none is set.

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "application_context/context.hpp"
#include "shell/command.hpp"
#include "shell/state_registry.hpp"
#include "shell/tray.hpp"

namespace shell {

// Decides whether a window may call one of the shell's own commands.
using AccessCheck = std::function<bool(std::string_view window, std::string_view group, std::string_view command)>;

// Asked on the main thread when the user closes a window: true keeps the
// window open (the handler may hide it instead).
using CloseHandler = std::function<bool(std::string_view window)>;

class AppHandle {
 public:
  // `access` answers for the shell's own commands; without one every such
  // call is refused. The thread that constructs the handle is its main
  // thread.
  explicit AppHandle(AccessCheck access = {});
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;
  virtual ~AppHandle() = default;

  // Sends the event to every window. Safe from any thread; never waits for
  // the page. The error text says why it could not be sent.
  [[nodiscard]] std::expected<void, std::string> emit(std::string_view event, const nlohmann::ordered_json& payload);

  // Sends the event to the window with this label only.
  [[nodiscard]] std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                           const nlohmann::ordered_json& payload);

  // Queues a job for the main thread's event loop. A job that cannot be
  // queued (the loop has ended) is dropped unrun and the error says so; a
  // job still queued when the loop ends is destroyed unrun.
  [[nodiscard]] std::expected<void, std::string> post_to_main(std::move_only_function<void()> job);

  // Where the application keeps its files; none when the system gives no
  // place for them.
  std::optional<std::filesystem::path> app_data_dir() const { return app_data_dir_impl(); }

  // Windows, by label. Main thread only.
  [[nodiscard]] std::expected<void, std::string> open_window(const application_context::WindowConfig& config);
  [[nodiscard]] std::expected<void, std::string> show_window(std::string_view label);
  [[nodiscard]] std::expected<void, std::string> hide_window(std::string_view label);
  [[nodiscard]] std::expected<void, std::string> close_window(std::string_view label);
  bool window_visible(std::string_view label) const { return window_visible_impl(label); }

  // The tray icon and its menu. Main thread only; one tray per application.
  [[nodiscard]] std::expected<void, std::string> create_tray(const TraySpec& spec, TrayMenuHandler on_menu);
  // Changes an item; an id the menu does not hold is refused.
  [[nodiscard]] std::expected<void, std::string> update_tray_item(const TrayItem& item);
  // Puts an item into the menu at `position` (0 first), or takes it out.
  [[nodiscard]] std::expected<void, std::string> insert_tray_item(std::size_t position, const TrayItem& item);
  [[nodiscard]] std::expected<void, std::string> remove_tray_item(std::string_view id);
  [[nodiscard]] std::expected<void, std::string> set_tray_tooltip(std::string_view tooltip);

  // Installs the handler of the program's own commands. Set it before any
  // window opens; a later call replaces it.
  void set_command_handler(CommandHandler handler);

  // Installs what decides about a window the user closes; without one every
  // window closes.
  void set_close_handler(CloseHandler handler);

  // Asks the event loop to end; `run` of the backend then returns `code`.
  // Safe from any thread. The exit flag is set first, then the exit request
  // handler runs, on the calling thread.
  void request_exit(int code);

  // True from the moment an exit is requested, and never false again. What
  // must stop at once, whatever the loop is doing (the device thread), reads
  // it itself. A stop signal's handler sets it too, as the signal comes and
  // before the request is made: a lock-free store is all a handler may do.
  const std::shared_ptr<std::atomic<bool>>& exit_flag() const { return exit_flag_; }

  // Installs what runs on every exit request, before the loop is told; one
  // installed after a request runs at once as well. It runs on the
  // requesting thread, often the main thread in the middle of a turn: it
  // must not wait. A later call replaces it.
  void set_exit_request_handler(std::function<void()> handler);

  // Registers a shared state object under its type. The first registration
  // of a type stays: a second one is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    return states_.manage(std::move(state));
  }

  // The state object registered under T; null when there is none.
  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_state<T>();
  }

  static bool valid_event_name(std::string_view name);
  static bool valid_window_label(std::string_view label);

 protected:
  // Takes a page's call: the shell's own commands after the access check,
  // everything else to the command handler.
  void handle_page_call(PageCall call, Reply reply);

  // Whether a window the user closes is kept (the close handler's answer).
  bool keep_on_close(std::string_view window);

  // Marks the loop ended: from now on posts are refused.
  void mark_loop_ended() { loop_ended_.store(true); }
  bool loop_ended() const { return loop_ended_.load(); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  // The code request_exit was given, once it was called.
  std::optional<int> exit_requested() const;

  // An absent window means every window.
  virtual std::expected<void, std::string> emit_impl(std::optional<std::string_view> window, std::string_view event,
                                                     const nlohmann::ordered_json& payload) = 0;
  virtual std::expected<void, std::string> post_to_main_impl(std::move_only_function<void()> job) = 0;
  virtual std::optional<std::filesystem::path> app_data_dir_impl() const = 0;
  virtual std::expected<void, std::string> open_window_impl(const application_context::WindowConfig& config) = 0;
  virtual std::expected<void, std::string> show_window_impl(std::string_view label) = 0;
  virtual std::expected<void, std::string> hide_window_impl(std::string_view label) = 0;
  virtual std::expected<void, std::string> close_window_impl(std::string_view label) = 0;
  virtual bool window_visible_impl(std::string_view label) const = 0;
  virtual std::expected<void, std::string> create_tray_impl(const TraySpec& spec, TrayMenuHandler on_menu) = 0;
  virtual std::expected<void, std::string> update_tray_item_impl(const TrayItem& item) = 0;
  virtual std::expected<void, std::string> insert_tray_item_impl(std::size_t position, const TrayItem& item) = 0;
  virtual std::expected<void, std::string> remove_tray_item_impl(std::string_view id) = 0;
  virtual std::expected<void, std::string> set_tray_tooltip_impl(std::string_view tooltip) = 0;
  // Runs one of the shell's own commands that the access rules allowed.
  virtual void shell_command_impl(PageCall call, std::string_view group, std::string_view command,
                                  Reply reply) = 0;
  // Wakes the event loop so it sees the exit request.
  virtual void exit_requested_impl() = 0;

 private:
  std::expected<void, std::string> main_thread_only(std::string_view what) const;

  const AccessCheck access_;
  const std::thread::id main_thread_;
  std::atomic<bool> loop_ended_{false};
  std::atomic<int> exit_code_{0};
  const std::shared_ptr<std::atomic<bool>> exit_flag_ = std::make_shared<std::atomic<bool>>(false);
  // Set under the exit handler's lock, so a request and a handler installed
  // at the same time cannot miss each other.
  std::atomic<bool> exit_requested_{false};
  base::Locked<std::shared_ptr<const std::function<void()>>> exit_handler_{"exit handler lock"};
  base::Locked<std::shared_ptr<const CommandHandler>> handler_{"command handler lock"};
  base::Locked<std::shared_ptr<const CloseHandler>> close_handler_{"close handler lock"};
  StateRegistry states_;
};

}  // namespace shell
