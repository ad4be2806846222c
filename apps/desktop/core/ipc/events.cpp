#include "ipc/events.hpp"

namespace ipc::events {

ActivityLogEmission activity_log_emission(const activity::ActivityEvent& event) {
  return ActivityLogEmission{ACTIVITY_LOG_EVENT, dto::activity_event(event)};
}

void emit_activity_log(shell::AppHandle& app, const activity::ActivityEvent& event) {
  auto emission = activity_log_emission(event);
  (void)app.emit(emission.name, dto::to_json(emission.payload));
}

}  // namespace ipc::events
