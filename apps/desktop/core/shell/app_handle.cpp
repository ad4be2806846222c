/*
 * Checks each request at the public edge and then hands it to the backend's `*_impl` members, so a
 * backend sees only names and threads that passed the checks made here. Calls from pages go the
 * other way: `handle_page_call` splits them between the backend and the installed command handler.
 * The three installable handlers are shared pointers behind locks; a caller copies the pointer
 * under the lock and runs the handler outside it, so a handler may install another one while it
 * runs. Refusals come back as error text.
 */
#include "shell/app_handle.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/debug_text.hpp"

namespace shell {
namespace {

// Spelled out as ASCII ranges so the answer does not depend on the locale and stays defined for
// negative `char` values, such as the bytes of "ä".
bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// "plugin:<group>|<command>", the form the page uses for the shell's own
// commands; none for a name of another form.
std::optional<std::pair<std::string_view, std::string_view>> shell_command(std::string_view name) {
  constexpr std::string_view PREFIX = "plugin:";
  if (!name.starts_with(PREFIX)) return std::nullopt;
  name.remove_prefix(PREFIX.size());
  const auto bar = name.find('|');
  // A name without a bar still counts as a shell command, with an empty command: "plugin:event"
  // gives {"event", ""}. It therefore meets the access check and never reaches the program's
  // handler.
  if (bar == std::string_view::npos) return std::pair{name, std::string_view()};
  // Splits at the first bar, so a later one stays in the command.
  return std::pair{name.substr(0, bar), name.substr(bar + 1)};
}

}  // namespace

AppHandle::AppHandle(AccessCheck access) : access_(std::move(access)), main_thread_(std::this_thread::get_id()) {}

bool AppHandle::valid_event_name(std::string_view name) {
  // `all_of` is true for an empty range, hence the separate test for an empty name.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return word_char(c) || c == '/' || c == ':';
  });
}

bool AppHandle::valid_window_label(std::string_view label) {
  return !label.empty() && std::all_of(label.begin(), label.end(), word_char);
}

std::expected<void, std::string> AppHandle::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (!valid_event_name(event)) {
    return std::unexpected(fmt::format("{} is not an event name", base::debug_text::quoted(event)));
  }
  // No window stands for every window.
  return emit_impl(std::nullopt, event, payload);
}

std::expected<void, std::string> AppHandle::emit_to(std::string_view window, std::string_view event,
                                                    const nlohmann::ordered_json& payload) {
  // The label is checked first, so when both names are bad the error speaks of the label.
  if (!valid_window_label(window)) {
    return std::unexpected(fmt::format("{} is not a window label", base::debug_text::quoted(window)));
  }
  if (!valid_event_name(event)) {
    return std::unexpected(fmt::format("{} is not an event name", base::debug_text::quoted(event)));
  }
  return emit_impl(window, event, payload);
}

std::expected<void, std::string> AppHandle::post_to_main(std::move_only_function<void()> job) {
  if (loop_ended()) {
    // Dropped here, on the caller's thread, like any refused job.
    return std::unexpected(std::string("the main event loop has ended"));
  }
  // Success means the job was queued, not that it has run.
  return post_to_main_impl(std::move(job));
}

// `what` becomes the subject of the error text: "the tray" gives "the tray is changed on the main
// thread only".
std::expected<void, std::string> AppHandle::main_thread_only(std::string_view what) const {
  if (on_main_thread()) return {};
  return std::unexpected(fmt::format("{} is changed on the main thread only", what));
}

std::expected<void, std::string> AppHandle::open_window(const application_context::WindowConfig& config) {
  if (auto checked = main_thread_only("a window"); !checked) return checked;
  // Only opening checks the form of a label; showing, hiding and closing pass theirs on as it is
  // and leave an unknown one to the backend.
  if (!valid_window_label(config.label)) {
    return std::unexpected(fmt::format("{} is not a window label", base::debug_text::quoted(config.label)));
  }
  return open_window_impl(config);
}

std::expected<void, std::string> AppHandle::show_window(std::string_view label) {
  if (auto checked = main_thread_only("a window"); !checked) return checked;
  return show_window_impl(label);
}

std::expected<void, std::string> AppHandle::hide_window(std::string_view label) {
  if (auto checked = main_thread_only("a window"); !checked) return checked;
  return hide_window_impl(label);
}

std::expected<void, std::string> AppHandle::close_window(std::string_view label) {
  if (auto checked = main_thread_only("a window"); !checked) return checked;
  return close_window_impl(label);
}

std::expected<void, std::string> AppHandle::create_tray(const TraySpec& spec, TrayMenuHandler on_menu) {
  if (auto checked = main_thread_only("the tray"); !checked) return checked;
  return create_tray_impl(spec, std::move(on_menu));
}

std::expected<void, std::string> AppHandle::update_tray_item(const TrayItem& item) {
  if (auto checked = main_thread_only("the tray"); !checked) return checked;
  return update_tray_item_impl(item);
}

std::expected<void, std::string> AppHandle::insert_tray_item(std::size_t position, const TrayItem& item) {
  if (auto checked = main_thread_only("the tray"); !checked) return checked;
  return insert_tray_item_impl(position, item);
}

std::expected<void, std::string> AppHandle::remove_tray_item(std::string_view id) {
  if (auto checked = main_thread_only("the tray"); !checked) return checked;
  return remove_tray_item_impl(id);
}

std::expected<void, std::string> AppHandle::set_tray_tooltip(std::string_view tooltip) {
  if (auto checked = main_thread_only("the tray"); !checked) return checked;
  return set_tray_tooltip_impl(tooltip);
}

void AppHandle::set_command_handler(CommandHandler handler) {
  // Shared so that a call already running the old handler keeps it alive after the swap.
  auto installed = std::make_shared<const CommandHandler>(std::move(handler));
  // The one replaced, if any, is let go after the lock.
  handler_.with_locked([&](std::shared_ptr<const CommandHandler>& current) { current.swap(installed); });
}

void AppHandle::set_close_handler(CloseHandler handler) {
  auto installed = std::make_shared<const CloseHandler>(std::move(handler));
  close_handler_.with_locked([&](std::shared_ptr<const CloseHandler>& current) { current.swap(installed); });
}

bool AppHandle::keep_on_close(std::string_view window) {
  // The copied pointer keeps the handler alive while it runs, even if another thread replaces it
  // meanwhile.
  auto handler = close_handler_.with_locked([](const std::shared_ptr<const CloseHandler>& current) { return current; });
  // With no handler, or with an empty function installed, the answer is false and the window
  // closes.
  return handler && *handler && (*handler)(window);
}

void AppHandle::request_exit(int code) {
  exit_flag_->store(true, std::memory_order_release);
  // Stored before `exit_requested_`, so whoever sees the request also finds a code. A later
  // request overwrites it: 3 and then 0 leaves 0.
  exit_code_.store(code);
  // Setting the mark and reading the handler are one step under the lock. An installation that
  // comes earlier is seen here; one that comes later sees the mark and runs its handler itself.
  auto handler = exit_handler_.with_locked([&](const std::shared_ptr<const std::function<void()>>& current) {
    exit_requested_.store(true);
    return current;
  });
  if (handler && *handler) (*handler)();
  exit_requested_impl();
}

void AppHandle::set_exit_request_handler(std::function<void()> handler) {
  auto installed = std::make_shared<const std::function<void()>>(std::move(handler));
  // The one replaced ends up here and is let go after the lock.
  auto replaced = installed;
  // After the swap `replaced` holds the old handler, while `installed` still points to the new one
  // for the call below.
  const bool requested = exit_handler_.with_locked([&](std::shared_ptr<const std::function<void()>>& current) {
    current.swap(replaced);
    return exit_requested_.load();
  });
  if (requested && *installed) (*installed)();
}

std::optional<int> AppHandle::exit_requested() const {
  // Reads the mark before the code, the reverse of the order in which `request_exit` writes them.
  if (!exit_requested_.load()) return std::nullopt;
  return exit_code_.load();
}

void AppHandle::handle_page_call(PageCall call, Reply reply) {
  if (auto shell = shell_command(call.name)) {
    const auto [group, command] = *shell;
    // Without an access check every shell command is refused, and the command handler is not asked
    // either.
    if (!access_ || !access_(call.window, group, command)) {
      reply.reject(fmt::format("{} is not allowed in the window {}", call.name, base::debug_text::quoted(call.window)));
      return;
    }
    // The views point into `call.name`, which the callee keeps alive.
    const std::string group_text(group), command_text(command);
    // The two copies are needed because `call` is moved: moving a short string can relocate its
    // characters and leave views into it dangling. The copies end with this function, so the
    // backend must not keep the views it is given.
    shell_command_impl(std::move(call), group_text, command_text, std::move(reply));
    return;
  }
  auto handler = handler_.with_locked([](const std::shared_ptr<const CommandHandler>& current) { return current; });
  // Covers both no handler and an empty one; the page gets an error instead of waiting for an
  // answer.
  if (!handler || !*handler) {
    reply.reject(command_not_found(call.name));
    return;
  }
  (*handler)(std::move(call), std::move(reply));
}

}  // namespace shell
