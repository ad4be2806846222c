/*
 * Builds activity entries and keeps the newest of them behind a lock. Recording looks up the
 * kind's fixed parts, draws an id from the counter shared by the whole process, stamps the time
 * and lets the detail reword the summary, then stores the entry and returns a copy. Reading copies
 * the tail out under the same lock. The planner touches no log: it only turns a request into
 * entries for someone to record.
 */
#include "activity/log.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "activity/timestamp.hpp"
#include "base/fatal.hpp"

namespace activity {
namespace {

// Takes the counter's value and moves the counter on by one. An exchange loop is used because the
// limit must be tested before the counter moves: a plain increment at the maximum would wrap to 0
// and ids would repeat. The last id handed out is the maximum less one.
std::uint64_t next_id() {
  std::uint64_t id = NEXT_ACTIVITY_ID.load();
  do {
    // Tested on every pass, because a failed exchange loads the counter's current value into id.
    if (id == std::numeric_limits<std::uint64_t>::max()) base::fatal("activity event id exhausted");
  } while (!NEXT_ACTIVITY_ID.compare_exchange_weak(id, id + 1));
  return id;
}

}  // namespace

// A detail of a type that the kind has no wording for makes get_if return null, and the fixed
// summary is used.
std::string summary_for(ActivityKind kind, const std::optional<ActivityDetail>& detail) {
  if (kind == ActivityKind::ConnectionStateChanged && detail) {
    if (const auto* connection = std::get_if<ActivityDetail::Connection>(&detail->value)) {
      return "Connection changed to " + std::string(morvel_model::connection::word(connection->state)) + ".";
    }
  }
  // Something was changed after all: the kind's own words would deny it.
  if (kind == ActivityKind::ConfigSaveFailed && detail) {
    if (const auto* kept = std::get_if<ActivityDetail::SettingsKept>(&detail->value)) {
      return "Settings could not be reset; your settings are kept in " + kept->file + ".";
    }
  }
  // The settings came back from a reset's copy, not from defaults.
  if (kind == ActivityKind::ConfigRecovered && detail) {
    if (const auto* restored = std::get_if<ActivityDetail::SettingsRestored>(&detail->value)) {
      return "Settings restored from " + restored->file + ", where a reset that could not finish kept them.";
    }
    if (const auto* kept = std::get_if<ActivityDetail::SettingsKept>(&detail->value)) {
      return "Settings opened from " + kept->file +
             ", where a reset that could not finish kept them; they could not be put back yet.";
    }
    if (const auto* aside = std::get_if<ActivityDetail::SettingsSetAside>(&detail->value)) {
      const std::string files = fmt::format("{}", fmt::join(aside->files, ", "));
      if (aside->files.size() == 1) {
        return "A copy of your settings that a reset left behind was set aside unused; it is kept in " + files + ".";
      }
      return "Copies of your settings that resets left behind were set aside unused; they are kept in " + files + ".";
    }
  }
  return std::string(kind_info(kind).summary);
}

ActivityLog::ActivityLog(std::size_t capacity, const base::clock::WallClock& clock)
    : clock_(clock), ring_(std::string(ACTIVITY_LOG_LOCK), Ring{capacity, {}}) {}

ActivityEvent ActivityLog::record(ActivityKind kind, std::optional<ActivityDetail> detail) {
  return ring_.with_locked([&](Ring& ring) {
    const KindInfo& info = kind_info(kind);
    ActivityEvent event;
    // Drawn under the lock so that the log's order and the ids' order agree.
    event.id = next_id();
    event.at = now_iso(clock_);
    event.kind = kind;
    event.summary = summary_for(kind, detail);
    event.outcome = info.outcome;
    event.category = info.category;
    event.severity = info.severity;
    // Moved only now, after summary_for has read it.
    event.detail = std::move(detail);
    // Room is made before appending, so the size stays within the capacity. The test for empty
    // covers a capacity of 0, where pop_front would otherwise run on an empty deque; such a log
    // holds one entry.
    if (!ring.events.empty() && ring.events.size() >= ring.capacity) ring.events.pop_front();
    ring.events.push_back(event);
    return event;
  });
}

std::vector<ActivityEvent> ActivityLog::recent(std::size_t n) const {
  return ring_.with_locked([&](const Ring& ring) {
    // Compared before subtracting, since the unsigned difference would wrap. With 256 held, n = 2
    // skips 254; with 3 held, n = 10 skips none.
    const std::size_t skip = ring.events.size() > n ? ring.events.size() - n : 0;
    return std::vector<ActivityEvent>(ring.events.begin() + static_cast<std::ptrdiff_t>(skip), ring.events.end());
  });
}

std::vector<SessionActivity> RuntimeActivityPlanner::requests(const Request& request) {
  using Mascot = ActivityDetail::Mascot;
  if (const auto* state = std::get_if<StateRequest>(&request)) {
    return {SessionActivity{
        state->mirrored ? ActivityKind::MirroredStateRequested : ActivityKind::StateRequested,
        Mascot{.state = state->state}}};
  }
  if (const auto* change = std::get_if<PersonalityChange>(&request)) {
    return {SessionActivity{ActivityKind::PersonalityConfigured, Mascot{.personality = change->personality}},
            SessionActivity{ActivityKind::SelfPlayConfigured, Mascot{.self_play = change->self_play}}};
  }
  // Only SocialAction is left at this point. A further alternative in Request needs its branch
  // above, or std::get throws.
  const auto& social = std::get<SocialAction>(request);
  return {SessionActivity{
      social.autonomous ? ActivityKind::AutonomousSocialActionRequested
                        : ActivityKind::ManualSocialActionRequested,
      Mascot{.personality = social.personality, .action = social.action, .seed = social.seed}}};
}

}  // namespace activity
