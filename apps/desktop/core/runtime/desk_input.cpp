/*
 * Turns device input into desk actions, knob gestures and volume steps, and turns the worker's
 * results back into feedback and activity entries. handle passes each event through the input gate
 * and the time budget, then handle_one dispatches it by kind. Presses become numbered jobs for the
 * worker, and collect_jobs later matches the finished ids against pending_ or an
 * application-volume gesture. Output is only queued here: feedback goes to desk_.feedback, and
 * volume presentations wait in presentations_ until take_presentations empties it.
 */
#include "runtime/desk_input.hpp"

#include <algorithm>
#include <utility>

#include "activity/detail.hpp"
#include "base/overloaded.hpp"

namespace runtime::device_task {

namespace actions = desk::actions;
using activity::ActivityKind;
using config::schema::View;
using input::InputKind;
using morvel_model::desk::ActionFeedback;
using morvel_model::desk::ActionKind;
using morvel_model::desk::FeedbackKind;
using morvel_model::input::Direction;
using morvel_model::presentation::PrimaryState;
using morvel_model::presentation::ValueDisplay;
using morvel_model::presentation::ValueSource;

namespace {

// What a finished record says when the job ran without anything to report.
constexpr std::uint8_t NO_RESULT = 255;

// How bad a result is; lower is worse. An error outranks everything, a
// processing or unverified result outranks a quiet one, confirmations are
// the best.
int severity(std::uint8_t result) {
  // Indexed by the raw result byte, so the table depends on the numeric order of the result codes:
  // result 4 ranks 0, the worst, and result 1 ranks 4. Bytes past the end, NO_RESULT (255) among
  // them, rank 5, so any ranked result counts as worse than they do.
  static constexpr int RANK[] = {1, 4, 3, 1, 0, 2};
  return result < std::size(RANK) ? RANK[result] : 5;
}

// Zero is clockwise; every other detail value counts as counter-clockwise.
Direction direction_of(const input::AcceptedInput& input) {
  return input.detail == 0 ? Direction::Clockwise : Direction::CounterClockwise;
}

// Picks the inputs that begin something and so need a fresh foreground reading. Steps and ends are
// left out because they belong to a turn whose binding was fixed when it started.
bool press_like(InputKind kind) {
  switch (kind) {
    case InputKind::RotationStart:
    case InputKind::HeldRotationStart:
    case InputKind::KnobPress:
    case InputKind::KnobHold:
    case InputKind::KnobDoublePress:
    case InputKind::ButtonPress:
    case InputKind::ButtonHold:
      return true;
    case InputKind::RotationStep:
    case InputKind::HeldRotationStep:
    case InputKind::RotationEnd:
      return false;
  }
  return false;
}

}  // namespace

// With a double-press view configured this toggles: for default Buddy and double-press System,
// Buddy gives System, and System or any third view gives Buddy. If both settings name the same
// view, the default view maps to itself and switch_display treats that as no change.
View next_view(View current, const DisplayChoice& display) {
  if (auto view = display.double_press_view.view()) {
    return current == display.default_view ? *view : display.default_view;
  }
  // Without such a view the modes are walked in numeric order, and the modulo wraps the last one
  // to 0. This needs the View values to run without gaps from 0 and to match the entries of
  // VIEW_WORDS.
  return static_cast<View>((static_cast<std::uint8_t>(current) + 1) % config::schema::VIEW_WORDS.size());
}

// The availability is read once here so that take_volume_notices has a state to compare with: an
// output already missing at construction is not recorded as lost. The first foreground poll is due
// immediately.
DeskInput::DeskInput(DeviceClock& clock, Recorder recorder, desk::DeskRuntime& desk, input::InputIngress& ingress,
                     const platform::OsServices& services, DisplayChoice& display)
    : clock_(clock),
      recorder_(recorder),
      desk_(desk),
      ingress_(ingress),
      services_(services),
      display_(display),
      audio_available_(services.volume->availability().is_available()),
      next_foreground_poll_(clock.now()) {}

void DeskInput::record_action(ActivityKind kind, actions::ActionCode code) const {
  recorder_(activity::SessionActivity{kind, activity::ActivityDetail::DeskAction{static_cast<std::uint8_t>(code)}});
}

// ---- device input ----------------------------------------------------------

void DeskInput::handle(std::vector<morvel_protocol::message::InputEvent> events,
                       std::optional<std::uint32_t> clock_offset, bool firmware_busy) {
  // Leaves before the gate, so the dropped events never reach ingress_.accept, and no volume flush
  // happens for this batch.
  if (firmware_busy) return;
  for (const auto& event : events) handle_one(event, clock_offset);
  // Plain detents in the loop are only added to the volume gesture. Flushing after the loop lets
  // several detents of one batch be applied together.
  flush_volume();
  // The flag is raised by on_volume_report while the batch is handled. Waiting until here places
  // the error feedback after any feedback from presses in the same batch, and gives at most one
  // per batch.
  if (volume_error_due_) {
    volume_error_due_ = false;
    desk_.feedback.push_back(ActionFeedback{ActionKind::Volume, FeedbackKind::Error});
  }
}

void DeskInput::handle_one(const morvel_protocol::message::InputEvent& event,
                           std::optional<std::uint32_t> clock_offset) {
  auto accepted = ingress_.accept(event);
  if (!accepted) {
    recorder_(input::rejection_activity(accepted.error()));
    return;
  }
  const input::AcceptedInput input = *accepted;
  // The time an event spent under way counts against it: what is left of its budget becomes the
  // deadline of the job or held step it causes, and an event with nothing left is recorded as
  // stale and dropped.
  const auto age = input::input_age_ms(clock_offset, clock_.wrapping_ms(), event.device_ms);
  const auto remaining = input::time_budget(input.kind, age);
  if (!remaining) {
    recorder_(ActivityKind::InputStale);
    return;
  }

  // Must come before the dispatch, because start_rotation and press read the profile from
  // desk_.context. Otherwise they would act on the application seen at the last poll.
  if (press_like(input.kind)) observe_foreground_now();

  switch (input.kind) {
    case InputKind::RotationStep:
      // A true answer from on_detent leaves the detent to the system volume. A plain step is then
      // only collected for the next flush, while a held step goes through volume_handling at once
      // and also hands on_detent its remaining time.
      if (desk_.on_detent(input.gesture, direction_of(input), std::nullopt, recorder_)) {
        volume_gesture_.step(input.gesture, direction_of(input));
      }
      return;
    case InputKind::HeldRotationStep:
      if (desk_.on_detent(input.gesture, direction_of(input), *remaining, recorder_)) volume_handling(input);
      return;
    case InputKind::RotationEnd:
      // The ids are compared so that a late end from an earlier turn cannot close the current knob
      // gesture. System volume turns leave desk_.knob empty, so their ends take the other branch.
      if (desk_.knob && desk_.knob->gesture == input.gesture) {
        end_knob();
      } else {
        volume_handling(input);
      }
      return;
    case InputKind::RotationStart:
    case InputKind::HeldRotationStart:
      start_rotation(input);
      return;
    case InputKind::KnobDoublePress:
      switch_display();
      return;
    case InputKind::KnobPress:
    case InputKind::KnobHold:
    case InputKind::ButtonPress:
    case InputKind::ButtonHold:
      press(input, *remaining);
      return;
  }
}

void DeskInput::observe_foreground_now() {
  const Instant now = clock_.now();
  next_foreground_poll_ = later(now, FOREGROUND_POLL);
  desk_.context.observe_before_action(services_.foreground->foreground(), now);
}

// Does nothing without an active knob gesture, so start_rotation can call it unconditionally. The
// job id is copied first because the reset destroys the gesture that holds it.
void DeskInput::end_knob() {
  if (!desk_.knob) return;
  const std::uint64_t job = desk_.knob->job;
  desk_.knob.reset();
  desk_.end_app_gesture(job, recorder_);
}

// Fixes the binding for the whole turn, so a change of foreground midway does not redirect later
// detents. A gesture still open, for example because its end never arrived, is closed first. A
// plain turn bound to the system volume goes to volume_gesture_ and leaves desk_.knob empty; a
// held turn bound to anything but shortcuts is stored with NoBinding.
void DeskInput::start_rotation(const input::AcceptedInput& input) {
  end_knob();
  const auto& profile = desk_.context.current();
  const bool held = input.kind == InputKind::HeldRotationStart;

  desk::KnobGesture::Binding binding = desk::KnobGesture::NoBinding{};
  const desk::profile::RotateBinding* rotate = held ? (profile.held_rotate ? &*profile.held_rotate : nullptr)
                                                    : &profile.rotate;
  if (rotate) {
    if (const auto* shortcuts = rotate->get_if<desk::profile::RotateBinding::Shortcuts>()) {
      // Protection is sampled here, once, and kept with the gesture.
      binding = desk::KnobGesture::Shortcuts{shortcuts->cw, shortcuts->ccw, !desk_.context.is_protected()};
    } else if (const auto* app = rotate->get_if<desk::profile::RotateBinding::AppVolume>(); app && !held) {
      binding = desk::KnobGesture::AppVolume{app->app};
    } else if (!held) {
      // The system volume is the volume gesture's, not a knob gesture's.
      volume_handling(input);
      return;
    }
  }

  // The first gesture gets 0x8000000000000001 while the first press gets 1, so the two counters
  // can run independently without their ids colliding.
  const std::uint64_t job = ++gesture_counter_ | GESTURE_JOB_BIT;
  // Only application-volume turns get an entry for collecting step results. Shortcut steps carry a
  // gesture id too, but gesture_step_finished handles them without looking one up.
  if (std::holds_alternative<desk::KnobGesture::AppVolume>(binding)) {
    desk_.app_gestures.push_back(desk::AppVolumeGesture{.job = job});
  }
  desk_.knob = desk::KnobGesture{desk_.context.current_foreground(), std::move(binding), job, input.gesture};
}

// Carries out what the profile says for this input. The remaining budget is turned into an
// absolute deadline here, so waiting in the worker's queue uses it up as well.
void DeskInput::press(const input::AcceptedInput& input, std::chrono::milliseconds remaining) {
  const auto verdict = desk_.context.resolve(input);
  std::visit(base::Overloaded{
                 [](const desk::profile::SlotVerdict::Unbound&) {},
                 [&](const desk::profile::SlotVerdict::Run& run) {
                   start_job(run.action, later(clock_.now(), remaining), std::nullopt);
                 },
                 [&](const desk::profile::SlotVerdict::Blocked& blocked) { (void)refuse(blocked.action); },
                 [&](const desk::profile::SlotVerdict::Pin&) { desk_.context.pin_step(); },
             },
             verdict.value());
}

// Changes the mode in the status that the publisher sends next. The casts through the underlying
// byte require View and DeskMode to number their modes alike.
void DeskInput::switch_display() {
  auto& mode = desk_.publisher.next().mode;
  const View current = static_cast<View>(static_cast<std::uint8_t>(mode));
  const View next = next_view(current, display_);
  if (next == current) return;
  mode = static_cast<morvel_model::desk::DeskMode>(static_cast<std::uint8_t>(next));
  recorder_(ActivityKind::DisplayModeChanged);
}

// ---- jobs ------------------------------------------------------------------

void DeskInput::start_job(actions::Action action, std::optional<Instant> deadline,
                          std::optional<actions::OutcomeSender> reply) {
  // Ids start at 1 and are shared with refuse, so each press or refusal has its own.
  const std::uint64_t job = ++job_counter_;
  const actions::ActionCode code = action.code();
  // Replaces any earlier pending action. The older job still runs and its result still reaches
  // last_action and the activity record, but it no longer produces feedback. The feedback kind and
  // code have to be taken before the action is moved into the queue.
  pending_ = PendingAction{clock_.now(), job, false, action.feedback_kind(), code};
  record_action(ActivityKind::DeskActionRequested, code);
  if (desk_.worker.queue(job, std::move(action), deadline, std::move(reply))) return;

  desk_.last_action = desk::LastAction{code, RESULT_ERROR, false};
  record_action(ActivityKind::DeskActionFailed, code);
  if (pending_ && pending_->job == job) {
    desk_.feedback.push_back(ActionFeedback{pending_->feedback_kind, FeedbackKind::Error});
    pending_.reset();
  }
}

// Setting and then clearing pending_ means that an earlier action still waiting loses its claim to
// feedback, just as it would if a new job had started.
std::uint64_t DeskInput::refuse(const actions::Action& action) {
  const std::uint64_t job = ++job_counter_;
  const actions::ActionCode code = action.code();
  pending_ = PendingAction{clock_.now(), job, false, action.feedback_kind(), code};
  record_action(ActivityKind::DeskActionRequested, code);
  desk_.last_action = desk::LastAction{code, RESULT_ERROR, false};
  record_action(ActivityKind::DeskActionFailed, code);
  pending_.reset();
  desk_.feedback.push_back(ActionFeedback{action.feedback_kind(), FeedbackKind::Error});
  return job;
}

// The order matters: waiting results are taken before the time-outs are checked. A job whose
// result is collected 1600 ms after its start shows that result, not Unverified, provided no
// earlier turn had already given it up. Stale jobs are recorded but give no feedback.
void DeskInput::collect_jobs() {
  while (auto stale = desk_.worker.try_stale()) {
    if (pending_ && pending_->job == *stale) pending_.reset();
    recorder_(ActivityKind::InputStale);
  }
  while (auto finished = desk_.worker.try_finished()) on_finished(*finished);
  check_pending();
}

void DeskInput::on_finished(const actions::Finished& finished) {
  // Gesture steps never touch pending_, so a turn of the knob cannot answer for a press.
  if (finished.id & GESTURE_JOB_BIT) {
    gesture_step_finished(finished);
    return;
  }
  // Reads the microphones again straight away, so the new state need not wait for the next host
  // sample.
  if (finished.kind == actions::ActionCode::MicMute) desk_.sample_mic();
  desk_.last_action = desk::LastAction{finished.kind, finished.result, finished.permission_required};
  record_action(desk::activity_for_result(finished.result, finished.permission_required), finished.kind);
  // Only the action started last gets feedback. A result that arrives after check_pending has
  // given up still updates last_action and the activity record, but shows nothing more.
  if (pending_ && pending_->job == finished.id) {
    const ActionKind kind = pending_->feedback_kind;
    pending_.reset();
    // NO_RESULT is not a feedback kind and has to be filtered out before the cast.
    if (finished.result != NO_RESULT) {
      desk_.feedback.push_back(ActionFeedback{kind, static_cast<FeedbackKind>(finished.result)});
    }
  }
}

void DeskInput::gesture_step_finished(const actions::Finished& finished) {
  if (finished.kind != actions::ActionCode::AppVolume) {
    // A shortcut step: only its failure is news.
    if (finished.result == RESULT_ERROR) {
      gesture_step_failed(finished.id, finished.kind, finished.permission_required);
    }
    return;
  }
  const auto found = std::ranges::find(desk_.app_gestures, finished.id, &desk::AppVolumeGesture::job);
  // The entry may be gone already, for instance after drop_session cleared the list; the late
  // result is then ignored.
  if (found == desk_.app_gestures.end()) return;
  ++found->finished;
  // Keeps the worst result of the turn. After results 1, 4, 1 the gesture holds 4, because rank 0
  // beats rank 4 and the last 1 cannot win it back; equal ranks keep the earlier result.
  if (found->result == desk::AppVolumeGesture::NO_RESULT || severity(finished.result) < severity(found->result)) {
    found->result = finished.result;
  }
  if (finished.result == RESULT_ERROR) gesture_step_failed(finished.id, finished.kind, finished.permission_required);
  // Settles the gesture once it has ended and this was its last step.
  const auto again = std::ranges::find(desk_.app_gestures, finished.id, &desk::AppVolumeGesture::job);
  if (again != desk_.app_gestures.end() && again->ended) desk_.end_app_gesture(finished.id, recorder_);
}

// Reports a failing turn once: if five steps of one gesture fail in a row, the first sets
// last_action, the activity entry and the feedback, and the other four stop at the failed_job
// check. The failed mark is set before that check.
void DeskInput::gesture_step_failed(std::uint64_t job, actions::ActionCode code, bool permission_required) {
  const auto found = std::ranges::find(desk_.app_gestures, job, &desk::AppVolumeGesture::job);
  if (found != desk_.app_gestures.end()) found->failed = true;
  if (desk_.failed_job == job) return;
  desk_.failed_job = job;
  desk_.last_action = desk::LastAction{code, RESULT_ERROR, permission_required};
  record_action(permission_required ? ActivityKind::DeskActionPermissionRequired : ActivityKind::DeskActionFailed,
                code);
  desk_.feedback.push_back(ActionFeedback{actions::feedback_kind(code), FeedbackKind::Error});
}

// For an action started at 0 ms, a turn at 600 ms sends Processing, one at 1000 ms sends nothing,
// and one at 1500 ms sends Unverified and clears pending_. The longer limit is tested first, so a
// late turn skips Processing altogether. The job itself is not cancelled here.
void DeskInput::check_pending() {
  if (!pending_) return;
  const auto waited = clock_.now() - pending_->started;
  if (waited >= UNVERIFIED_AFTER) {
    record_action(ActivityKind::DeskActionUnverified, pending_->code);
    desk_.feedback.push_back(ActionFeedback{pending_->feedback_kind, FeedbackKind::Unverified});
    pending_.reset();
  } else if (waited >= PROCESSING_AFTER && !pending_->processing_sent) {
    desk_.feedback.push_back(ActionFeedback{pending_->feedback_kind, FeedbackKind::Processing});
    pending_->processing_sent = true;
  }
}

// The knob is reset directly rather than through end_knob, so open gestures are discarded without
// being settled. The job counters keep running, which stops a result from the old session from
// matching an action of the next one.
void DeskInput::drop_session() {
  pending_.reset();
  desk_.feedback.clear();
  desk_.knob.reset();
  desk_.app_gestures.clear();
  desk_.worker.raise_generation();
  ingress_.forget();
}

// ---- volume ----------------------------------------------------------------

void DeskInput::volume_handling(const input::AcceptedInput& input) {
  flush_volume();
  if (auto report = volume_gesture_.on_input(input, *services_.volume)) on_volume_report(*report);
}

void DeskInput::flush_volume() {
  if (auto report = volume_gesture_.flush(*services_.volume)) on_volume_report(*report);
}

void DeskInput::on_volume_report(const action::gesture_value::VolumeReport& report) {
  if (!report.failed) {
    volume_failure_reported_ = false;
    present_volume(report.percent, report.source, report.at_limit);
    return;
  }
  // Only the first failure in a run is recorded and raises error feedback, though each one is
  // presented. A successful write or an outside volume change arms the report again.
  if (!volume_failure_reported_) {
    volume_failure_reported_ = true;
    volume_error_due_ = true;
    recorder_(ActivityKind::VolumeWriteFailed);
  }
  present_failure();
}

void DeskInput::present_volume(std::uint8_t percent, ValueSource source, bool at_limit) {
  // The counter stops at its maximum instead of wrapping to 0, so the numbers never go backwards.
  presentation_counter_ = presentation_counter_ == UINT32_MAX ? UINT32_MAX : presentation_counter_ + 1;
  presentations_.push_back(morvel_protocol::message::Presentation{
      0, presentation_counter_, PrimaryState::Normal, ValueDisplay{percent, source, at_limit}, VOLUME_SHOWN_MS});
}

// Draws on the same counter as present_volume, so both kinds form one sequence.
void DeskInput::present_failure() {
  presentation_counter_ = presentation_counter_ == UINT32_MAX ? UINT32_MAX : presentation_counter_ + 1;
  presentations_.push_back(
      morvel_protocol::message::Presentation{0, presentation_counter_, PrimaryState::WriteFailed, std::nullopt, 0});
}

void DeskInput::external_volume(std::uint8_t percent) {
  volume_failure_reported_ = false;
  present_volume(percent, ValueSource::ReadBack, false);
}

// Each notice updates the next status, but not each one is presented. Own writes are skipped
// because the gesture's report already shows them, and outside changes are not shown during a
// gesture. A changed output is recorded and presented even then.
void DeskInput::take_volume_notices() {
  auto& status = desk_.publisher.next();
  while (auto change = services_.volume->try_recv_change()) {
    status.volume = change->volume;
    status.muted = change->muted;
    switch (change->origin) {
      case platform::VolumeOrigin::OwnWrite:
        break;
      case platform::VolumeOrigin::External:
        if (volume_gesture_.gesture()) break;
        volume_gesture_.on_volume_change(*change);
        external_volume(change->volume);
        break;
      case platform::VolumeOrigin::OutputChanged:
        recorder_(ActivityKind::AudioEndpointChanged);
        volume_gesture_.on_volume_change(*change);
        external_volume(change->volume);
        break;
    }
  }
  // Compared with the previous call, so a loss is recorded once, when availability goes from true
  // to false.
  const bool available = services_.volume->availability().is_available();
  if (audio_available_ && !available) recorder_(ActivityKind::AudioEndpointLost);
  audio_available_ = available;
}

std::vector<morvel_protocol::message::Presentation> DeskInput::take_presentations() {
  return std::exchange(presentations_, {});
}

}  // namespace runtime::device_task
