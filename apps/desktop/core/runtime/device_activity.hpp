#pragma once

// How the device thread reports: every activity entry goes into the shared log
// and out to the page at once, and each change of the connection state also
// gets a log line.

#include <string_view>
#include <vector>

#include "activity/log.hpp"
#include "device/fsm.hpp"
#include "runtime/device_clock.hpp"
#include "shell/app_handle.hpp"

namespace runtime::device_task {

inline constexpr std::string_view LOG_TARGET = "runtime::device_task";

// Records the entry and emits the recorded event as "activity-log://event".
void record_observations(shell::AppHandle& app, activity::ActivityLog& log, activity::SessionActivity entry);
// The same for each entry, in order.
void record_observations(shell::AppHandle& app, activity::ActivityLog& log,
                         std::vector<activity::SessionActivity> entries);

// The manager's state has changed: the log line "device connection changed"
// and a connectionStateChanged entry with the state, the failure count and
// the milliseconds since the epoch.
void record(shell::AppHandle& app, activity::ActivityLog& log, const device::fsm::ConnectionManager& manager,
            const DeviceClock& clock);

// Both ends bound once, for the parts of the thread that record as they go.
class Recorder {
 public:
  Recorder(shell::AppHandle& app, activity::ActivityLog& log) : app_(app), log_(log) {}

  void operator()(activity::ActivityKind kind) const { record_observations(app_, log_, {kind, std::nullopt}); }
  void operator()(activity::SessionActivity entry) const { record_observations(app_, log_, std::move(entry)); }
  void operator()(std::vector<activity::SessionActivity> entries) const {
    record_observations(app_, log_, std::move(entries));
  }

  shell::AppHandle& app() const { return app_; }
  activity::ActivityLog& log() const { return log_; }

 private:
  shell::AppHandle& app_;
  activity::ActivityLog& log_;
};

}  // namespace runtime::device_task
