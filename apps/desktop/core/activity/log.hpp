#pragma once

// The activity log: the user-facing history of what the program did, a ring
// of the most recent entries shared by the device thread, the command
// handlers and the updater. Every entry gets a process-wide id and a UTC time
// stamp; recording returns a copy for the caller to emit to the page once the
// lock is released.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "activity/detail.hpp"
#include "activity/kind.hpp"
#include "base/clock.hpp"
#include "base/locked.hpp"

namespace activity {

struct ActivityEvent {
  std::uint64_t id = 0;
  std::string at;
  ActivityKind kind = ActivityKind::ConnectionAttempted;
  std::string summary;
  ActivityOutcome outcome = ActivityOutcome::Observed;
  ActivityCategory category = ActivityCategory::Connection;
  ActivitySeverity severity = ActivitySeverity::Info;
  std::optional<ActivityDetail> detail;

  bool operator==(const ActivityEvent&) const = default;
};

// An entry made where the log is out of reach (the session, the firmware
// workflow, the planner), recorded later by the device thread in order.
struct SessionActivity {
  ActivityKind kind = ActivityKind::ConnectionAttempted;
  std::optional<ActivityDetail> detail;

  bool operator==(const SessionActivity&) const = default;
};

// Where every entry's id comes from, across all logs of the process; the
// first entry gets 1.
inline std::atomic<std::uint64_t> NEXT_ACTIVITY_ID{1};

inline constexpr std::size_t ACTIVITY_LOG_CAPACITY = 256;
inline constexpr std::string_view ACTIVITY_LOG_LOCK = "activity log lock";

// The summary an entry of this kind gets with this detail.
std::string summary_for(ActivityKind kind, const std::optional<ActivityDetail>& detail);

class ActivityLog {
 public:
  // The clock gives the entries' time stamps and must outlive the log.
  explicit ActivityLog(std::size_t capacity,
                       const base::clock::WallClock& clock = base::clock::system_wall());

  // Appends an entry, dropping the oldest when the log is full, and returns a
  // copy of it. Stops the program when the process has run out of ids.
  ActivityEvent record(ActivityKind kind, std::optional<ActivityDetail> detail = std::nullopt);
  ActivityEvent record(SessionActivity entry) { return record(entry.kind, std::move(entry.detail)); }

  // Copies of the last n entries (all when fewer are held), oldest first.
  std::vector<ActivityEvent> recent(std::size_t n) const;

 private:
  struct Ring {
    std::size_t capacity;
    std::deque<ActivityEvent> events;
  };

  const base::clock::WallClock& clock_;
  base::Locked<Ring> ring_;
};

// Turns the device thread's requests into the entries to record for them.
class RuntimeActivityPlanner {
 public:
  struct StateRequest {
    morvel_model::state::SendableState state;
    bool mirrored = false;
  };
  struct PersonalityChange {
    morvel_model::mascot::MascotPersonality personality;
    bool self_play = false;
  };
  struct SocialAction {
    morvel_model::mascot::MascotAction action;
    morvel_model::mascot::MascotPersonality personality;
    std::uint32_t seed = 0;
    bool autonomous = false;
  };
  using Request = std::variant<StateRequest, PersonalityChange, SocialAction>;

  static std::vector<SessionActivity> requests(const Request& request);
};

}  // namespace activity
