#pragma once

// A shell without windows for tests: keeps every emitted event in the order
// it was sent and queues main-thread jobs until the test runs them, as the
// event loop would.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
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

class RecordingShell final : public AppHandle {
 public:
  explicit RecordingShell(std::optional<std::filesystem::path> data_dir = std::nullopt);

  std::expected<void, std::string> emit(std::string_view event,
                                        const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                           const nlohmann::ordered_json& payload) override;
  std::expected<void, std::string> post_to_main(std::move_only_function<void()> job) override;
  std::optional<std::filesystem::path> app_data_dir() const override;

  // Every event sent so far, oldest first.
  std::vector<EmittedEvent> events() const;
  // Those with this name, oldest first.
  std::vector<EmittedEvent> events_named(std::string_view name) const;
  void clear_events();

  // While set, every emission fails (as when the windows are gone) and
  // nothing is recorded.
  void set_emissions_fail(bool fail);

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

 private:
  std::expected<void, std::string> record(std::optional<std::string> window, std::string_view event,
                                          const nlohmann::ordered_json& payload);

  const std::optional<std::filesystem::path> data_dir_;

  mutable std::mutex events_mutex_;
  std::vector<EmittedEvent> events_;
  bool emissions_fail_ = false;

  mutable std::mutex jobs_mutex_;
  std::condition_variable job_posted_;
  std::deque<std::move_only_function<void()>> jobs_;
  bool loop_stopped_ = false;
};

}  // namespace shell
