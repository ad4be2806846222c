/*
 * Every path ends in the single-entry overload, which records an entry in the log before emitting
 * it to the page.
 */
#include "runtime/device_activity.hpp"

#include <string>

#include "ipc/events.hpp"
#include "base/logging.hpp"

namespace runtime::device_task {

void record_observations(shell::AppHandle& app, activity::ActivityLog& log, activity::SessionActivity entry) {
  // The entry is moved away here, so what is emitted is the event the log returns.
  const auto event = log.record(std::move(entry));
  ipc::events::emit_activity_log(app, event);
}

void record_observations(shell::AppHandle& app, activity::ActivityLog& log,
                         std::vector<activity::SessionActivity> entries) {
  // Each entry is recorded and emitted before the next is touched; an empty vector does nothing.
  for (auto& entry : entries) record_observations(app, log, std::move(entry));
}

void record(shell::AppHandle& app, activity::ActivityLog& log, const device::fsm::ConnectionManager& manager,
            const DeviceClock& clock) {
  // State and failure count are read from the manager now, so the transition must already have
  // happened.
  base::logging::info(LOG_TARGET, "device connection changed",
                {{"connection", morvel_model::connection::debug_string(manager.state())},
                 {"retries", std::to_string(manager.failures())}});
  record_observations(app, log,
                      {activity::ActivityKind::ConnectionStateChanged,
                       activity::ActivityDetail::Connection{manager.state(), manager.failures(), clock.saturating_ms()}});
}

}  // namespace runtime::device_task
