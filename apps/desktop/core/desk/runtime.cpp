/*
 * Turns knob detents into worker jobs and turns their outcome into feedback for the device, an
 * activity entry and the last action. A detent enters through `on_detent`, which queues it under
 * the open rotation's job id; what the worker refuses, or the foreground check stops, goes to
 * `detent_failed`. Application-volume steps are counted in `app_gestures`, and `end_app_gesture`
 * settles that entry once the counts meet. Both reporting paths share `last_action` and
 * `feedback`, while the `failed` flag and `failed_job` keep one rotation from being reported
 * twice.
 */
#include "desk/runtime.hpp"

#include <algorithm>
#include <utility>

#include "activity/detail.hpp"
#include "base/overloaded.hpp"
#include "desk/builtins.hpp"
#include "platform/foreground.hpp"

namespace desk {
namespace {

using actions::Action;
using actions::ActionCode;
using activity::ActivityKind;
using morvel_model::desk::ActionFeedback;
using morvel_model::desk::FeedbackKind;
using morvel_model::input::Direction;

constexpr std::uint8_t RESULT_ERROR = static_cast<std::uint8_t>(FeedbackKind::Error);

void record_desk_action(const runtime::device_task::Recorder& record, ActivityKind kind, ActionCode code) {
  record(activity::SessionActivity{kind, activity::ActivityDetail::DeskAction{static_cast<std::uint8_t>(code)}});
}

}  // namespace

// A permission problem wins over whatever the result says. Otherwise 1 and 2 count as confirmed, 4
// as failed, and 3 and 5 as unverified.
ActivityKind activity_for_result(std::uint8_t result, bool permission_required) {
  if (permission_required) return ActivityKind::DeskActionPermissionRequired;
  switch (static_cast<FeedbackKind>(result)) {
    case FeedbackKind::StateConfirmed:
    case FeedbackKind::ExecutionConfirmed:
      return ActivityKind::DeskActionConfirmed;
    case FeedbackKind::Error:
      return ActivityKind::DeskActionFailed;
    case FeedbackKind::Processing:
    case FeedbackKind::Unverified:
    case FeedbackKind::Quiet:
      return ActivityKind::DeskActionUnverified;
  }
  // Reached when the number matches no enumerator, since the cast from a plain byte checks
  // nothing.
  return ActivityKind::DeskActionUnverified;
}

DeskRuntime DeskRuntime::start(const platform::OsServices& services, actions::Launcher launch,
                               const base::clock::SteadyClock& clock) {
  actions::Timing timing = actions::Timing::system();
  // Deadlines are computed from `clock_` in `on_detent`, so the worker has to measure them on the
  // same clock. Only the address is stored here.
  timing.clock = &clock;
  return DeskRuntime(services,
                     actions::ActionWorker::spawn(actions::Platform::from(services, std::move(launch)), timing),
                     clock);
}

DeskRuntime::DeskRuntime(const platform::OsServices& services, actions::ActionWorker worker,
                         const base::clock::SteadyClock& clock)
    : context(profile::builtins_for(profile::HostOs::MacOs), platform::foreground::is_own_app),
      worker(std::move(worker)),
      mic(services.mic),
      clock_(clock) {}

void DeskRuntime::sample_mic() {
  auto devices = mic->devices();
  mic_devices = devices ? std::move(*devices) : std::vector<platform::MicDevice>{};
  mic_in_use = mic->in_use();
}

// The pointer goes into the vector, so it is good only until an entry is added or erased. Null
// means no application-volume rotation is tracked for the job, which is the normal case for
// shortcuts.
AppVolumeGesture* DeskRuntime::app_gesture(std::uint64_t job) {
  const auto found = std::ranges::find(app_gestures, job, &AppVolumeGesture::job);
  return found == app_gestures.end() ? nullptr : &*found;
}

bool DeskRuntime::on_detent(std::uint16_t gesture, Direction direction,
                            std::optional<std::chrono::milliseconds> budget,
                            const runtime::device_task::Recorder& record) {
  if (!knob || knob->gesture != gesture) return true;
  const std::uint64_t job = knob->job;
  std::visit(
      base::Overloaded{
          [](const KnobGesture::NoBinding&) {},
          [&](const KnobGesture::AppVolume& binding) {
            // Steps go to the worker as they come; the gesture's result is
            // reported when it ends, so they need no deadline.
            Action step = Action::AppVolumeStep{binding.app, direction == Direction::CounterClockwise};
            // Only accepted steps are counted. A refused one would never come back as finished,
            // and `end_app_gesture` would wait for it forever.
            if (!worker.queue(job, std::move(step), std::nullopt, std::nullopt)) {
              detent_failed(job, ActionCode::AppVolume, record);
            } else if (AppVolumeGesture* tracked = app_gesture(job)) {
              ++tracked->queued;
            }
          },
          [&](const KnobGesture::Shortcuts& binding) {
            // Keys meant for one application must not reach another, nor a
            // password prompt.
            if (!binding.usable || context.is_protected() || context.current_foreground() != knob->foreground) {
              detent_failed(job, ActionCode::Shortcut, record);
              return;
            }
            Action step = Action::Shortcut{direction == Direction::Clockwise ? binding.cw : binding.ccw};
            std::optional<base::clock::SteadyTime> deadline;
            // A budget of zero gives a deadline that has already been reached, and the step then
            // fails in the worker instead of sending its keys late.
            if (budget) deadline = clock_.now() + *budget;
            if (!worker.queue(job, std::move(step), deadline, std::nullopt)) {
              detent_failed(job, ActionCode::Shortcut, record);
            }
          },
      },
      knob->binding);
  return false;
}

void DeskRuntime::detent_failed(std::uint64_t job, ActionCode code, const runtime::device_task::Recorder& record) {
  // Marked before the early return, so the rotation's end stays silent even when this failure is a
  // repeat.
  if (AppVolumeGesture* tracked = app_gesture(job)) tracked->failed = true;
  if (failed_job == job) return;
  failed_job = job;
  last_action = LastAction{code, RESULT_ERROR, false};
  record_desk_action(record, ActivityKind::DeskActionFailed, code);
  feedback.push_back(ActionFeedback{actions::feedback_kind(code), FeedbackKind::Error});
}

// Each call marks the rotation as ended, so for a finished step it may be called only once the
// turn is over. An unknown or already settled job is ignored.
void DeskRuntime::end_app_gesture(std::uint64_t job, const runtime::device_task::Recorder& record) {
  AppVolumeGesture* tracked = app_gesture(job);
  if (tracked == nullptr) return;
  tracked->ended = true;
  if (tracked->finished < tracked->queued) return;  // the last step's completion comes back here

  // Copied because the erase below destroys the entry or moves another into its place.
  const AppVolumeGesture done = *tracked;
  std::erase_if(app_gestures, [job](const AppVolumeGesture& g) { return g.job == job; });
  if (done.result == AppVolumeGesture::NO_RESULT || done.failed) return;
  last_action = LastAction{ActionCode::AppVolume, done.result, false};
  record_desk_action(record, activity_for_result(done.result, false), ActionCode::AppVolume);
  feedback.push_back(
      ActionFeedback{actions::feedback_kind(ActionCode::AppVolume), static_cast<FeedbackKind>(done.result)});
}

}  // namespace desk
