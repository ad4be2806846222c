/*
 * Plays a shell entirely in memory, recording what it is told and handing back copies. Nothing
 * runs by itself: posted jobs wait in a queue until a caller runs them on its own thread, and page
 * calls and tray clicks are fed in by hand. One mutex covers the events, the failure switch and
 * the shell commands, another the job queue and the end of the loop. The window and tray methods
 * here take no lock, so calls to them must not overlap.
 */
#include "shell/recording.hpp"

#include <algorithm>
#include <utility>

namespace shell {
namespace {

std::string missing_window(std::string_view label) { return "no window is labelled " + std::string(label); }

}  // namespace

RecordingShell::RecordingShell(std::optional<std::filesystem::path> data_dir, AccessCheck access)
    : AppHandle(std::move(access)), data_dir_(std::move(data_dir)) {}

std::expected<void, std::string> RecordingShell::emit_impl(std::optional<std::string_view> window,
                                                           std::string_view event,
                                                           const nlohmann::ordered_json& payload) {
  std::lock_guard lock(events_mutex_);
  EmittedEvent emitted{window ? std::optional<std::string>(*window) : std::nullopt, std::string(event), payload};
  // Refused events go to a list of their own, so events() holds just those that got through. The
  // switch is read under the lock that guards its setting, so each emission sees one state of it.
  if (emissions_fail_) {
    refused_.push_back(std::move(emitted));
    return std::unexpected(std::string("the windows are gone"));
  }
  events_.push_back(std::move(emitted));
  return {};
}

std::expected<void, std::string> RecordingShell::post_to_main_impl(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    // Asked under the same lock that stop_main_loop holds while it marks the end and empties the
    // queue. A job is therefore either queued in time to be dropped there or refused here, and
    // none is left stranded.
    if (loop_ended()) return std::unexpected(std::string("the main event loop has ended"));
    jobs_.push_back(std::move(job));
  }
  job_posted_.notify_all();
  return {};
}

std::optional<std::filesystem::path> RecordingShell::app_data_dir_impl() const { return data_dir_; }

std::vector<EmittedEvent> RecordingShell::events() const {
  std::lock_guard lock(events_mutex_);
  return events_;
}

std::vector<EmittedEvent> RecordingShell::events_named(std::string_view name) const {
  std::lock_guard lock(events_mutex_);
  std::vector<EmittedEvent> named;
  for (const auto& event : events_) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

// The refused events stay; only those that got through are forgotten.
void RecordingShell::clear_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
}

std::vector<EmittedEvent> RecordingShell::refused_events() const {
  std::lock_guard lock(events_mutex_);
  return refused_;
}

void RecordingShell::set_emissions_fail(bool fail) {
  std::lock_guard lock(events_mutex_);
  emissions_fail_ = fail;
}

// Runs jobs in posting order until the queue is empty, those posted meanwhile included: with two
// queued and the first posting one more, it returns 3. A job that always posts another would keep
// it from returning.
std::size_t RecordingShell::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::move_only_function<void()> job;
    {
      std::lock_guard lock(jobs_mutex_);
      if (jobs_.empty()) return ran;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Run without the lock: a job may post another.
    job();
    ++ran;
  }
}

std::size_t RecordingShell::wait_and_run_posted(std::chrono::milliseconds timeout) {
  {
    std::unique_lock lock(jobs_mutex_);
    // The condition is tested before waiting, so a job already queued costs no wait, and again on
    // each wake-up. After a timeout the run below usually finds nothing and returns 0.
    job_posted_.wait_for(lock, timeout, [&] { return !jobs_.empty(); });
  }
  return run_posted();
}

std::size_t RecordingShell::pending_jobs() const {
  std::lock_guard lock(jobs_mutex_);
  return jobs_.size();
}

void RecordingShell::stop_main_loop() {
  // Declared outside the locked block so that it outlives the lock: destroying a job destroys what
  // it captured, and a destructor that called back into the queue would deadlock on the mutex.
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    mark_loop_ended();
    dropped.swap(jobs_);
  }
  // The dropped jobs are destroyed here, after the lock.
}

void RecordingShell::call_from_page(std::string window, std::string name, nlohmann::json args,
                                    std::move_only_function<void(Reply::Answer)> on_answer) {
  // Built first, while `name` still holds its text; the next line moves it into the call.
  Reply reply(name, std::move(on_answer));
  handle_page_call(PageCall{std::move(window), std::move(name), std::move(args)}, std::move(reply));
}

void RecordingShell::shell_command_impl(PageCall call, std::string_view, std::string_view, Reply reply) {
  {
    std::lock_guard lock(events_mutex_);
    // Window "main" calling "quit" is kept as "main quit". The lock ends before the reply is
    // resolved, so an answer handler may read shell_commands() without deadlock.
    shell_commands_.push_back(call.window + " " + call.name);
  }
  reply.resolve(nullptr);
}

std::vector<std::string> RecordingShell::shell_commands() const {
  std::lock_guard lock(events_mutex_);
  return shell_commands_;
}

std::expected<void, std::string> RecordingShell::open_window_impl(const application_context::WindowConfig& config) {
  if (windows_.contains(config.label)) return std::unexpected("a window is already labelled " + config.label);
  // The visibility starts as configured and then changes on its own; the stored config keeps the
  // starting value.
  windows_.emplace(config.label, RecordedWindow{config, config.visible});
  return {};
}

std::expected<void, std::string> RecordingShell::set_visible(std::string_view label, bool visible) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::unexpected(missing_window(label));
  found->second.visible = visible;
  return {};
}

std::expected<void, std::string> RecordingShell::show_window_impl(std::string_view label) {
  return set_visible(label, true);
}

std::expected<void, std::string> RecordingShell::hide_window_impl(std::string_view label) {
  return set_visible(label, false);
}

std::expected<void, std::string> RecordingShell::close_window_impl(std::string_view label) {
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::unexpected(missing_window(label));
  windows_.erase(found);
  return {};
}

// An unknown label counts as not visible, whereas showing, hiding or closing it is an error.
bool RecordingShell::window_visible_impl(std::string_view label) const {
  auto found = windows_.find(label);
  return found != windows_.end() && found->second.visible;
}

std::optional<RecordedWindow> RecordingShell::window(std::string_view label) const {
  auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  return found->second;
}

std::expected<void, std::string> RecordingShell::create_tray_impl(const TraySpec& spec, TrayMenuHandler on_menu) {
  // A second tray is refused before anything is assigned, so the first one keeps its items and its
  // menu handler.
  if (tray_) return std::unexpected(std::string("the tray exists already"));
  tray_ = spec;
  on_menu_ = std::move(on_menu);
  return {};
}

std::expected<void, std::string> RecordingShell::update_tray_item_impl(const TrayItem& item) {
  if (!tray_) return std::unexpected(std::string("there is no tray"));
  // Items are matched by id, and the one found is replaced whole at its place in the menu.
  auto found = std::find_if(tray_->items.begin(), tray_->items.end(),
                            [&](const TrayItem& held) { return held.id == item.id; });
  if (found == tray_->items.end()) return std::unexpected("the tray menu holds no item " + item.id);
  *found = item;
  return {};
}

std::expected<void, std::string> RecordingShell::insert_tray_item_impl(std::size_t position, const TrayItem& item) {
  if (!tray_) return std::unexpected(std::string("there is no tray"));
  // A position equal to the size appends: with three items, 3 is accepted and 4 refused. The check
  // must precede the iterator arithmetic, which is undefined past the end.
  if (position > tray_->items.size()) return std::unexpected(std::string("the position is past the menu's end"));
  tray_->items.insert(tray_->items.begin() + static_cast<std::ptrdiff_t>(position), item);
  return {};
}

std::expected<void, std::string> RecordingShell::remove_tray_item_impl(std::string_view id) {
  if (!tray_) return std::unexpected(std::string("there is no tray"));
  auto found =
      std::find_if(tray_->items.begin(), tray_->items.end(), [&](const TrayItem& held) { return held.id == id; });
  if (found == tray_->items.end()) return std::unexpected("the tray menu holds no item " + std::string(id));
  tray_->items.erase(found);
  return {};
}

std::expected<void, std::string> RecordingShell::set_tray_tooltip_impl(std::string_view tooltip) {
  if (!tray_) return std::unexpected(std::string("there is no tray"));
  tray_->tooltip = tooltip;
  return {};
}

// No tray and a tray with an empty menu look alike here.
std::vector<TrayItem> RecordingShell::tray_items() const { return tray_ ? tray_->items : std::vector<TrayItem>{}; }

std::string RecordingShell::tray_tooltip() const { return tray_ ? tray_->tooltip : std::string(); }

// Passes the id on without looking it up among the items; before a tray is created there is no
// handler and the click does nothing.
void RecordingShell::click_tray_item(const std::string& id) {
  if (on_menu_) on_menu_(id);
}

}  // namespace shell
