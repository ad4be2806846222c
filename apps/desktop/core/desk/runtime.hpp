#pragma once

// Used on the device thread ("morvel-device") only; it takes no locks. Its
// action worker runs on a thread of its own ("morvel-actions").
//
// `DeskRuntime` is the desk engine's state: the host services it acts
// through, the action worker, the profile context, the knob rotation in
// progress, the application-volume rotations whose steps are still running,
// the feedback waiting to go to the device, the microphones and the status
// publisher. The device loop owns one, drives it every turn and reads its
// members for the desk status; the operations here are the ones that settle
// knob detents and application-volume rotations.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "activity/kind.hpp"
#include "base/clock.hpp"
#include "action/platform.hpp"
#include "action/worker.hpp"
#include "desk/actions.hpp"
#include "desk/context.hpp"
#include "desk/status_publisher.hpp"
#include "morvel-model/desk.hpp"
#include "morvel-model/input.hpp"
#include "platform/services.hpp"
#include "runtime/device_activity.hpp"

namespace desk {

// One knob rotation that the system-volume gesture does not handle.
struct KnobGesture {
  // Detents are swallowed: a turn while held without a shortcut binding.
  struct NoBinding {
    bool operator==(const NoBinding&) const = default;
  };
  struct Shortcuts {
    platform::shortcut::Shortcut cw;
    platform::shortcut::Shortcut ccw;
    // False when the rotation began on a protected screen: every detent fails.
    bool usable = true;
    bool operator==(const Shortcuts&) const = default;
  };
  struct AppVolume {
    std::string app;
    bool operator==(const AppVolume&) const = default;
  };
  using Binding = std::variant<NoBinding, Shortcuts, AppVolume>;

  // What was in front when the rotation started (the pending candidate if
  // there was one): shortcut detents stop once that changes.
  platform::Foreground foreground;
  Binding binding;
  // Every action of the rotation runs under this job id.
  std::uint64_t job = 0;
  std::uint16_t gesture = 0;

  bool operator==(const KnobGesture&) const = default;
};

// The bookkeeping of one application-volume rotation, whose result is
// reported once, after it has ended and all its steps have finished.
struct AppVolumeGesture {
  // No step has finished yet.
  static constexpr std::uint8_t NO_RESULT = 255;

  std::uint64_t job = 0;
  std::uint32_t queued = 0;
  std::uint32_t finished = 0;
  // The worst result of the finished steps (kept by the device loop).
  std::uint8_t result = NO_RESULT;
  bool ended = false;
  // A step failed and that was reported: nothing more is reported.
  bool failed = false;

  bool operator==(const AppVolumeGesture&) const = default;
};

// The last action result, as the desk status shows it.
struct LastAction {
  actions::ActionCode code = actions::ActionCode::Volume;
  // A `FeedbackKind` number.
  std::uint8_t result = 0;
  bool permission_required = false;

  bool operator==(const LastAction&) const = default;
};

// The activity entry for a finished action: its permission problem, else its
// result code (confirmed, unverified or failed).
activity::ActivityKind activity_for_result(std::uint8_t result, bool permission_required);

class DeskRuntime {
 public:
  // Starts the action worker on the services with the launcher, and loads
  // the built-in profiles. `clock` gives the deadlines of the actions and is
  // the worker's clock too; it must outlive the runtime.
  static DeskRuntime start(const platform::OsServices& services, actions::Launcher launch,
                           const base::clock::SteadyClock& clock);

  // The same over a worker already made (tests hand in one without a thread).
  DeskRuntime(const platform::OsServices& services, actions::ActionWorker worker,
              const base::clock::SteadyClock& clock);

  // Reads the microphones and whether one is in use again. A device list
  // that cannot be read counts as empty.
  void sample_mic();

  // One detent of the open rotation `gesture`: runs the knob gesture's
  // binding, or reports its failure once per gesture. Answers true when the
  // detent is not for the open knob gesture, for the caller to hand to the
  // system-volume gesture. `budget`: the time left for a step of a turn
  // while held; none for a plain turn.
  bool on_detent(std::uint16_t gesture, morvel_model::input::Direction direction,
                 std::optional<std::chrono::milliseconds> budget, const runtime::device_task::Recorder& record);

  // The application-volume rotation of `job` has ended, or one more of its
  // steps has finished: once it has ended and every queued step is done, its
  // combined result is reported once, unless a failure was reported already.
  void end_app_gesture(std::uint64_t job, const runtime::device_task::Recorder& record);

  profile::Context context;
  actions::ActionWorker worker;
  std::shared_ptr<platform::MicBackend> mic;
  std::optional<KnobGesture> knob;
  std::vector<AppVolumeGesture> app_gestures;
  // Sent to the device and cleared by the device loop.
  std::vector<morvel_model::desk::ActionFeedback> feedback;
  // The job whose failure was reported last: one report per gesture.
  std::optional<std::uint64_t> failed_job;
  // None until an action has finished or failed.
  std::optional<LastAction> last_action;
  std::vector<platform::MicDevice> mic_devices;
  // Whether another program records; unknown until read.
  std::optional<bool> mic_in_use;
  StatusPublisher publisher;

 private:
  AppVolumeGesture* app_gesture(std::uint64_t job);
  // A detent of the knob gesture `job` could not run.
  void detent_failed(std::uint64_t job, actions::ActionCode code, const runtime::device_task::Recorder& record);

  const base::clock::SteadyClock& clock_;
};

}  // namespace desk
