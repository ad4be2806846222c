#pragma once

// Events the core sends to the web interface.

#include <string_view>

#include "activity/log.hpp"
#include "ipc/dto/activity.hpp"
#include "shell/app_handle.hpp"

namespace ipc::events {

inline constexpr std::string_view ACTIVITY_LOG_EVENT = "activity-log://event";

// One emission of an activity entry: the event's name and its record; the
// record goes out alone as the payload.
struct ActivityLogEmission {
  std::string_view name = ACTIVITY_LOG_EVENT;
  dto::ActivityEventDto payload;
};

ActivityLogEmission activity_log_emission(const activity::ActivityEvent& event);

// Sends the entry to every window. A send that fails is dropped: the entry is
// in the log already and the page reads it from there when it asks.
void emit_activity_log(shell::AppHandle& app, const activity::ActivityEvent& event);

}  // namespace ipc::events
