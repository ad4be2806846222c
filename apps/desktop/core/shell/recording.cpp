#include "shell/recording.hpp"

#include <utility>

namespace shell {

RecordingShell::RecordingShell(std::optional<std::filesystem::path> data_dir)
    : data_dir_(std::move(data_dir)) {}

std::expected<void, std::string> RecordingShell::emit(std::string_view event,
                                                      const nlohmann::ordered_json& payload) {
  return record(std::nullopt, event, payload);
}

std::expected<void, std::string> RecordingShell::emit_to(std::string_view window, std::string_view event,
                                                         const nlohmann::ordered_json& payload) {
  return record(std::string(window), event, payload);
}

std::expected<void, std::string> RecordingShell::record(std::optional<std::string> window,
                                                        std::string_view event,
                                                        const nlohmann::ordered_json& payload) {
  std::lock_guard lock(events_mutex_);
  if (emissions_fail_) return std::unexpected(std::string("the windows are gone"));
  events_.push_back(EmittedEvent{std::move(window), std::string(event), payload});
  return {};
}

std::expected<void, std::string> RecordingShell::post_to_main(std::move_only_function<void()> job) {
  {
    std::lock_guard lock(jobs_mutex_);
    if (loop_stopped_) return std::unexpected(std::string("the main event loop has ended"));
    jobs_.push_back(std::move(job));
  }
  job_posted_.notify_all();
  return {};
}

std::optional<std::filesystem::path> RecordingShell::app_data_dir() const { return data_dir_; }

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

void RecordingShell::clear_events() {
  std::lock_guard lock(events_mutex_);
  events_.clear();
}

void RecordingShell::set_emissions_fail(bool fail) {
  std::lock_guard lock(events_mutex_);
  emissions_fail_ = fail;
}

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
    job_posted_.wait_for(lock, timeout, [&] { return !jobs_.empty(); });
  }
  return run_posted();
}

std::size_t RecordingShell::pending_jobs() const {
  std::lock_guard lock(jobs_mutex_);
  return jobs_.size();
}

void RecordingShell::stop_main_loop() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    loop_stopped_ = true;
    dropped.swap(jobs_);
  }
}

}  // namespace shell
