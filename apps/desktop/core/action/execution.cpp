/*
 * Refuses an action whose job is stale or late, then hands it by kind to a helper that talks to a
 * platform service and turns the service's answer into an Outcome. Input and launches are graded
 * from the send alone, through delivered, while mutes and volumes are read, written and judged by
 * the value the write returns. A macro comes back into execute_while for its action steps, without
 * the deadline, and the grades of those steps are merged by severity. Nothing is kept between
 * calls; what may change during a run is asked again through the currency check and the foreground
 * service.
 */
#include "action/execution.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "base/overloaded.hpp"
#include "morvel-model/desk.hpp"

namespace desk::actions {
namespace {

using morvel_model::desk::FeedbackKind;
using platform::ActionError;
using platform::BackendError;
using base::clock::SteadyTime;

constexpr Outcome graded(FeedbackKind kind, bool permission_required = false) {
  return Outcome{permission_required, static_cast<std::uint8_t>(kind)};
}

constexpr Outcome FAILED = graded(FeedbackKind::Error);
constexpr Outcome UNVERIFIED = graded(FeedbackKind::Unverified);
constexpr Outcome STATE_CONFIRMED = graded(FeedbackKind::StateConfirmed);
constexpr Outcome EXECUTION_CONFIRMED = graded(FeedbackKind::ExecutionConfirmed);
constexpr Outcome QUIET = graded(FeedbackKind::Quiet);

constexpr std::uint8_t code(FeedbackKind kind) { return static_cast<std::uint8_t>(kind); }

// Lower is worse; a macro keeps the worst grade of its steps.
int severity(std::uint8_t result) {
  // The result codes do not sort by badness themselves: the tests pin Error at 4 and Quiet at 5.
  // This ranking is therefore the one to extend when a kind is added, since an unlisted kind falls
  // through to 0 and ranks as an error.
  switch (static_cast<FeedbackKind>(result)) {
    case FeedbackKind::Error: return 0;
    case FeedbackKind::Processing:
    case FeedbackKind::Unverified: return 1;
    case FeedbackKind::Quiet: return 2;
    case FeedbackKind::ExecutionConfirmed: return 3;
    case FeedbackKind::StateConfirmed: return 4;
  }
  return 0;
}

Outcome input_failure(const ActionError& error) {
  switch (error.kind()) {
    // The one case that raises the permission flag; the other failures leave it false.
    case ActionError::Kind::PermissionRequired: return graded(FeedbackKind::Error, true);
    case ActionError::Kind::Unconfirmed: return UNVERIFIED;
    case ActionError::Kind::Failed: return FAILED;
  }
  return FAILED;
}

// A write that failed: unverified when it was made but not read back.
Outcome write_failure(const BackendError& error) {
  return error.kind() == BackendError::Kind::Unconfirmed ? UNVERIFIED : FAILED;
}

// Success has no value to inspect here, so the caller names the grade it earns: QUIET for input,
// EXECUTION_CONFIRMED for a launch.
Outcome delivered(const std::expected<void, ActionError>& sent, Outcome success) {
  return sent ? success : input_failure(sent.error());
}

// Flips a mute and confirms the flip by the state read back.
template <class Read, class Write>
Outcome toggle_mute(Read read, Write write) {
  auto old = read();
  // Without the old state there is nothing to flip, so a failed read ends before any write.
  if (!old) return FAILED;
  auto read_back = write(!*old);
  if (!read_back) return write_failure(read_back.error());
  // The write answers the state it read back. With old false, true is written; reading false again
  // means that the flip did not take.
  return *read_back == *old ? FAILED : STATE_CONFIRMED;
}

// The test of a volume knob binding: moves the volume by one step and puts
// it back, so the user sees the binding work and keeps their volume.
template <class Read, class Write>
Outcome nudge_volume(Read read, Write write) {
  auto first = read();
  if (!first) return FAILED;
  // The cap at 98 keeps the target within 100: 50 gives 52 and 99 gives 100. The sum is made as
  // int before it is narrowed.
  std::uint8_t target = static_cast<std::uint8_t>(std::min<int>(*first, 98) + 2);
  // At 100 the capped step lands on 100 again, which would test nothing, so the nudge goes down to
  // 98 instead.
  if (target == *first) target = static_cast<std::uint8_t>(*first - 2);
  auto nudged = write(target);
  // An unconfirmed nudge may have changed the volume, so it must still be followed by the restore;
  // any other failure returns before it.
  const bool nudge_unconfirmed =
      !nudged && nudged.error().kind() == BackendError::Kind::Unconfirmed;
  if (!nudged && !nudge_unconfirmed) return FAILED;
  auto restored = write(*first);
  if (!restored) return write_failure(restored.error());
  if (*restored != *first) return FAILED;
  // Even a confirmed restore does not prove that the nudge worked, so its doubt decides the grade.
  return nudge_unconfirmed ? UNVERIFIED : STATE_CONFIRMED;
}

bool can_mute(const platform::MicDevice& device) { return device.mute != platform::MicMute::CannotMute; }

// A device that cannot be muted and may be recording keeps the microphone live.
bool records_unmuted(const platform::MicDevice& device) {
  // capturing is optional, and an empty optional differs from false, so a device whose capture
  // state is unknown counts as recording.
  return !can_mute(device) && device.capturing != false;
}

// Mute when anything may still be heard; unmute only when every device that
// counts is known to be muted.
bool mute_is_target(const std::vector<platform::MicDevice>& devices) {
  if (devices.empty()) return true;
  for (const platform::MicDevice& device : devices) {
    if (device.mute == platform::MicMute::Live || records_unmuted(device)) return true;
  }
  // No device is live or recording unmuted from here on. Muted with unknown still mutes, muted
  // with an idle device that cannot mute unmutes, and idle devices that cannot mute alone give
  // mute, which toggle_mic then grades as an error.
  const bool any_unknown = std::ranges::any_of(
      devices, [](const platform::MicDevice& d) { return d.mute == platform::MicMute::Unknown; });
  const bool any_muted = std::ranges::any_of(
      devices, [](const platform::MicDevice& d) { return d.mute == platform::MicMute::Muted; });
  return any_unknown || !any_muted;
}

Outcome toggle_mic(const platform::MicBackend& mic) {
  if (!mic.availability().is_available()) return FAILED;
  auto devices = mic.devices();
  if (!devices) return FAILED;
  const bool mute = mute_is_target(*devices);
  auto after = mic.set_mute(mute);
  if (!after) return write_failure(after.error());
  // any_of over an empty list is false, so without this check an unmute answered with no devices
  // would pass as confirmed.
  if (after->empty()) return FAILED;
  using platform::MicMute;
  auto any = [&](auto predicate) { return std::ranges::any_of(*after, predicate); };
  if (mute) {
    // Certain failures are tested before unknown states, so a live device gives an error even when
    // another one is unknown.
    if (any([](const platform::MicDevice& d) { return d.mute == MicMute::Live || records_unmuted(d); })) {
      return FAILED;
    }
    // Silence alone is not success: some device must have been mutable. An unknown state counts as
    // mutable here and is graded below.
    if (std::ranges::none_of(*after, can_mute)) return FAILED;
  } else if (any([](const platform::MicDevice& d) { return d.mute == MicMute::Muted; })) {
    return FAILED;
  }
  if (any([](const platform::MicDevice& d) { return d.mute == MicMute::Unknown; })) return UNVERIFIED;
  return STATE_CONFIRMED;
}

Outcome step_app_volume(const platform::AppVolumeBackend& apps, const Action::AppVolumeStep& step) {
  if (!apps.availability().is_available()) return FAILED;
  auto current = apps.read(step.app);
  if (!current) return FAILED;
  // Worked out as int so that 1 stepped down becomes -1 and clamps to 0 instead of wrapping round.
  const int moved = step.down ? *current - 2 : *current + 2;
  const auto target = static_cast<std::uint8_t>(std::clamp(moved, 0, 100));
  // Already at the limit, as 100 stepped up is clamped back to 100: the wanted state holds, and no
  // write is made.
  if (target == *current) return STATE_CONFIRMED;
  auto read_back = apps.set(step.app, target);
  if (!read_back) return write_failure(read_back.error());
  return *read_back == target ? STATE_CONFIRMED : FAILED;
}

Outcome test_volume(const Platform& platform, const Action::Volume& volume) {
  if (!volume.app) {
    const platform::VolumeBackend& system = *platform.volume;
    if (!system.availability().is_available()) return FAILED;
    return nudge_volume([&] { return system.read(); }, [&](std::uint8_t p) { return system.set(p); });
  }
  const platform::AppVolumeBackend& apps = *platform.app_volume;
  const std::string& app = *volume.app;
  if (!apps.availability().is_available()) return FAILED;
  return nudge_volume([&] { return apps.read(app); }, [&](std::uint8_t p) { return apps.set(app, p); });
}

platform::InputContext media_context(const CurrencyCheck& current, std::optional<SteadyTime> deadline) {
  return platform::InputContext{current, deadline};
}

// A shortcut goes only to the application it was meant for.
platform::InputContext shortcut_context(const Platform& platform, const CurrencyCheck& current,
                                        std::optional<SteadyTime> deadline,
                                        const platform::Foreground& queued) {
  // The check runs later, inside the synthesizer, so it holds its own copies of the queued
  // foreground and the currency check and reads the present foreground on each call.
  auto still_wanted = [foreground = platform.foreground, queued, current] {
    return foreground_unchanged(queued, foreground->foreground()) && current();
  };
  return platform::InputContext{std::move(still_wanted), deadline};
}

// Says whether an unverified step stops the macro. An unconfirmed shortcut keeps the later steps
// from running; an unconfirmed mute lets them run and only lowers the final grade. A kind not
// listed here lets the macro go on.
bool ends_macro_when_unverified(const Action& action) {
  switch (action.kind()) {
    case Action::Kind::PlayPause:
    case Action::Kind::Previous:
    case Action::Kind::Next:
    case Action::Kind::Shortcut: return true;
    case Action::Kind::Mute:
    case Action::Kind::MicMute:
    case Action::Kind::Launch:
    case Action::Kind::AppMute:
    case Action::Kind::AppVolumeStep:
    case Action::Kind::Volume:
    case Action::Kind::Macro: return false;
  }
  return false;
}

// Waits out a delay step while the job stays current.
bool wait_while_current(std::chrono::nanoseconds delay, const CurrencyCheck& current,
                        const Timing& timing) {
  const SteadyTime end = timing.clock->now() + delay;
  if (!current()) return false;
  for (SteadyTime now = timing.clock->now(); now < end; now = timing.clock->now()) {
    // A delay of 25 ms sleeps 10, 10 and 5 ms if each sleep is exact. The clock is read again
    // after each slice, so oversleeping shortens the rest instead of adding up.
    timing.sleep(std::min<std::chrono::nanoseconds>(end - now, DELAY_SLICE));
    if (!current()) return false;
  }
  return true;
}

Outcome run_macro(const Macro& macro, const Platform& platform, const CurrencyCheck& current,
                  const platform::Foreground& queued, const Timing& timing) {
  std::optional<Outcome> running;
  bool first = true;
  for (const Step& step : macro.steps) {
    // The first step needs no check, because execute_while made it just before calling here.
    if (!first && !current()) return FAILED;
    first = false;

    if (auto delay = step.as_delay()) {
      // The job's deadline is for starting it; a macro's own delays are
      // meant to be waited out.
      if (!wait_while_current(*delay, current, timing)) return FAILED;
      continue;
    }

    const Action& action = *step.as_action();
    // Refused only when reached, so the steps before a nested macro have already run.
    if (action.kind() == Action::Kind::Macro) return FAILED;
    if (action.kind() == Action::Kind::Shortcut || action.kind() == Action::Kind::Launch) {
      // For a launch this is the only foreground check, and it applies only inside a macro; a
      // shortcut is checked again by its own context.
      if (!foreground_unchanged(queued, platform.foreground->foreground())) return FAILED;
    }
    const Outcome outcome = execute_while(action, platform, current, std::nullopt, queued, timing);
    // Returned whole, so the permission flag of the failed step reaches the caller.
    if (outcome.result == code(FeedbackKind::Error)) return outcome;
    if (outcome.result == code(FeedbackKind::Unverified) && ends_macro_when_unverified(action)) {
      return outcome;
    }
    // Ties keep the earlier outcome. Quiet followed by StateConfirmed stays Quiet, as 4 is not
    // below 2.
    if (!running || severity(outcome.result) < severity(running->result)) running = outcome;
  }
  // A macro that is empty or holds only delays has no grade to give and answers an error.
  return running.value_or(FAILED);
}

}  // namespace

// sleep_for may wait longer than asked, which wait_while_current allows for by reading the clock
// after each sleep.
Timing Timing::system() {
  return Timing{&base::clock::system_steady(),
                [](std::chrono::nanoseconds pause) { std::this_thread::sleep_for(pause); }};
}

bool foreground_unchanged(const platform::Foreground& queued, const platform::Foreground& now) {
  using Kind = platform::Foreground::Kind;
  switch (queued.kind()) {
    case Kind::App: return now.kind() == Kind::App && now.id() == queued.id();
    case Kind::Unknown: return now.kind() == Kind::Unknown;
    case Kind::Protected: return false;
  }
  return false;
}

Outcome execute_while(const Action& action, const Platform& platform, const CurrencyCheck& current,
                      std::optional<SteadyTime> deadline, const platform::Foreground& foreground,
                      const Timing& timing) {
  if (!current()) return FAILED;
  // The clock is read only when a deadline is given, so macro steps, which get none, skip this
  // test.
  if (deadline && timing.clock->now() >= *deadline) return FAILED;

  const platform::InputSynth& synth = *platform.synth;
  // Every alternative of the action needs a handler here, and each must return Outcome, or the
  // visit does not compile.
  return std::visit(
      base::Overloaded{
          [&](const Action::PlayPause&) {
            return delivered(synth.send_media_key(platform::MediaKey::PlayPause, media_context(current, deadline)), QUIET);
          },
          [&](const Action::Previous&) {
            return delivered(synth.send_media_key(platform::MediaKey::PreviousTrack, media_context(current, deadline)), QUIET);
          },
          [&](const Action::Next&) {
            return delivered(synth.send_media_key(platform::MediaKey::NextTrack, media_context(current, deadline)), QUIET);
          },
          [&](const Action::Shortcut& shortcut) {
            return delivered(synth.send_shortcut(shortcut.shortcut,
                                                 shortcut_context(platform, current, deadline, foreground)),
                             QUIET);
          },
          [&](const Action::Launch& launch) { return delivered(platform.launch(launch.target), EXECUTION_CONFIRMED); },
          [&](const Action::Mute&) {
            // Availability is not asked for the system mute; a service that cannot answer shows up
            // as a failed read or write.
            const platform::VolumeBackend& volume = *platform.volume;
            return toggle_mute([&] { return volume.read_mute(); }, [&](bool muted) { return volume.set_mute(muted); });
          },
          [&](const Action::AppMute& mute) {
            const platform::AppVolumeBackend& apps = *platform.app_volume;
            if (!apps.availability().is_available()) return FAILED;
            return toggle_mute([&] { return apps.read_mute(mute.app); },
                               [&](bool muted) { return apps.set_mute(mute.app, muted); });
          },
          [&](const Action::MicMute&) { return toggle_mic(*platform.mic); },
          [&](const Action::AppVolumeStep& step) { return step_app_volume(*platform.app_volume, step); },
          [&](const Action::Volume& volume) { return test_volume(platform, volume); },
          [&](const Action::Macro& macro) { return run_macro(macro.macro(), platform, current, foreground, timing); },
      },
      action.value());
}

}  // namespace desk::actions
