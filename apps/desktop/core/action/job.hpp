#pragma once

// What travels between the device thread and the action worker: the queued
// job, the record of a job that ran, and the queue on which a waiting command
// gets the job's outcome.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "desk/actions.hpp"
#include "platform/services.hpp"

namespace desk::actions {

// The sending end a waiting command hands in with its job. The worker offers
// the outcome without waiting: a full or abandoned queue loses it.
using OutcomeSender = base::channel::BoundedSender<Outcome>;
using OutcomeReceiver = base::channel::Receiver<Outcome>;

// A command waits for exactly one outcome.
inline constexpr std::size_t OUTCOME_QUEUE_CAPACITY = 1;

inline std::pair<OutcomeSender, OutcomeReceiver> outcome_queue() {
  return base::channel::bounded<Outcome>(OUTCOME_QUEUE_CAPACITY);
}

// One queued job.
struct ActionJob {
  // Chosen by the caller; echoed in `Finished` and on the stale channel.
  std::uint64_t id = 0;
  // The worker's generation when the job was queued; a job of an older
  // generation is dropped unrun.
  std::uint64_t generation = 0;
  // The job must not start after this instant. Absent for test commands.
  std::optional<base::clock::SteadyTime> deadline;
  // The foreground read when the job was queued: shortcuts and macro steps
  // run only while it is still in front.
  platform::Foreground foreground;
  Action action;
  // Present only for a command waiting for the outcome. A job dropped unrun
  // drops the sender unanswered, so the command sees its queue closed.
  std::optional<OutcomeSender> reply;
};

// The record of a job that ran, collected by the device thread.
struct Finished {
  std::uint64_t id = 0;
  ActionCode kind = ActionCode::Volume;
  bool permission_required = false;
  // A `morvel_model::desk::FeedbackKind` number, 1 to 5.
  std::uint8_t result = 0;

  bool operator==(const Finished&) const = default;
};

}  // namespace desk::actions
