#pragma once

// Used on the device thread ("morvel-device") only; it takes no locks.
//
// The desk's side of a turn: device input through the input gate to the
// profile's actions, knob turns into volume writes, application-volume and
// shortcut rotations, the one pending action with its "processing" and
// "unverified" time-outs, the worker's results turned into feedback and
// activity entries, and the presentations that show volume changes on the
// device. Sending is left to the turn: this only fills the desk runtime's
// feedback list and the presentation list.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "action/gesture_value.hpp"
#include "action/job.hpp"
#include "base/clock.hpp"
#include "config/schema.hpp"
#include "desk/runtime.hpp"
#include "input/ingress.hpp"
#include "morvel-protocol/message.hpp"
#include "platform/services.hpp"
#include "runtime/device_activity.hpp"
#include "runtime/device_clock.hpp"

namespace runtime::device_task {

// Application-gesture job ids carry this bit, so their finished steps are
// told apart from presses.
inline constexpr std::uint64_t GESTURE_JOB_BIT = std::uint64_t{1} << 63;
// A pending action shows "processing" after this long without a result...
inline constexpr std::chrono::milliseconds PROCESSING_AFTER{500};
// ...and is given up as unverified after this long.
inline constexpr std::chrono::milliseconds UNVERIFIED_AFTER{1500};
// How often the foreground is read between presses.
inline constexpr std::chrono::milliseconds FOREGROUND_POLL{100};
// How long a volume presentation stays on the device.
inline constexpr std::uint16_t VOLUME_SHOWN_MS = 800;
// The result of a job that failed: the device's error feedback.
inline constexpr std::uint8_t RESULT_ERROR = static_cast<std::uint8_t>(morvel_model::desk::FeedbackKind::Error);

// The display settings the thread keeps from the configuration.
struct DisplayChoice {
  config::schema::View default_view = config::schema::View::Buddy;
  config::schema::SecondaryView double_press_view = config::schema::SecondaryView::of(config::schema::View::System);
  std::uint8_t brightness = 5;
};

// The action started last, waiting for its result.
struct PendingAction {
  Instant started;
  std::uint64_t job = 0;
  bool processing_sent = false;
  morvel_model::desk::ActionKind feedback_kind = morvel_model::desk::ActionKind::Volume;
  desk::actions::ActionCode code = desk::actions::ActionCode::Volume;
};

// The next display mode after a double press.
config::schema::View next_view(config::schema::View current, const DisplayChoice& display);

class DeskInput {
 public:
  // Everything referenced must outlive this object.
  DeskInput(DeviceClock& clock, Recorder recorder, desk::DeskRuntime& desk, input::InputIngress& ingress,
            const platform::OsServices& services, DisplayChoice& display);

  // The session's queued input, in arrival order. While the firmware is busy
  // it is thrown away. `clock_offset`: the device's milliseconds minus ours.
  void handle(std::vector<morvel_protocol::message::InputEvent> events, std::optional<std::uint32_t> clock_offset,
              bool firmware_busy);

  // The output volume service's change notices, then its availability.
  void take_volume_notices();

  // Starts a job for the action (presses and test actions): a job id, the
  // pending action, the worker's queue; a worker that has gone fails it at
  // once.
  void start_job(desk::actions::Action action, std::optional<Instant> deadline,
                 std::optional<desk::actions::OutcomeSender> reply);
  // A refused action: recorded as requested and failed, with error feedback,
  // and nothing reaches the worker. Answers the job id it took.
  std::uint64_t refuse(const desk::actions::Action& action);

  // Reads the foreground before an action, as a press does: the next poll
  // moves 100 ms on and an application waiting to settle is taken at once.
  void observe_foreground_now();

  // Stale ids, finished jobs, then the pending action's time-outs.
  void collect_jobs();

  // The session the desk followed is over: its pending action, feedback and
  // gestures go, queued jobs become stale.
  void drop_session();

  // The presentations built since the last call, in order.
  std::vector<morvel_protocol::message::Presentation> take_presentations();

  // When the foreground is next read; presses push it out.
  Instant next_foreground_poll() const { return next_foreground_poll_; }
  void set_next_foreground_poll(Instant at) { next_foreground_poll_ = at; }

  const std::optional<PendingAction>& pending() const { return pending_; }
  const action::gesture_value::GestureValue& volume_gesture() const { return volume_gesture_; }
  std::uint64_t job_counter() const { return job_counter_; }

 private:
  void handle_one(const morvel_protocol::message::InputEvent& event, std::optional<std::uint32_t> clock_offset);
  void start_rotation(const input::AcceptedInput& input);
  void end_knob();
  void press(const input::AcceptedInput& input, std::chrono::milliseconds remaining);
  void switch_display();
  void volume_handling(const input::AcceptedInput& input);
  void flush_volume();
  void on_volume_report(const action::gesture_value::VolumeReport& report);
  void present_volume(std::uint8_t percent, morvel_model::presentation::ValueSource source, bool at_limit);
  void present_failure();
  void external_volume(std::uint8_t percent);
  void on_finished(const desk::actions::Finished& finished);
  void gesture_step_finished(const desk::actions::Finished& finished);
  void gesture_step_failed(std::uint64_t job, desk::actions::ActionCode code, bool permission_required);
  void check_pending();
  void record_action(activity::ActivityKind kind, desk::actions::ActionCode code) const;

  DeviceClock& clock_;
  Recorder recorder_;
  desk::DeskRuntime& desk_;
  input::InputIngress& ingress_;
  const platform::OsServices& services_;
  DisplayChoice& display_;

  std::uint64_t job_counter_ = 0;
  std::uint64_t gesture_counter_ = 0;
  std::optional<PendingAction> pending_;
  action::gesture_value::GestureValue volume_gesture_;
  bool volume_failure_reported_ = false;
  bool volume_error_due_ = false;
  bool audio_available_ = false;
  std::uint32_t presentation_counter_ = 0;
  std::vector<morvel_protocol::message::Presentation> presentations_;
  Instant next_foreground_poll_;
};

}  // namespace runtime::device_task
