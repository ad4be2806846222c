#pragma once

// Runs one desk action on the host and grades what happened. Called on the
// action worker's thread ("morvel-actions"), which it blocks for the whole
// action: a macro's delays and the waits of synthesized input included.
//
// Actions answer a grade rather than plain success, as a `FeedbackKind`
// number: state confirmed (the new state was read back), execution confirmed
// (the command ran), quiet (input was delivered and nothing can be read back),
// unverified, or error; beside it a flag saying that a missing permission
// made the action fail.

#include <chrono>
#include <functional>
#include <optional>

#include "action/platform.hpp"
#include "base/clock.hpp"
#include "desk/actions.hpp"
#include "platform/services.hpp"

namespace desk::actions {

// True while the job that carries the action is still wanted: the worker's
// generation has not moved on since the job was queued.
using CurrencyCheck = std::function<bool()>;

// The clock actions read and the way they wait. Tests pass a manual clock
// whose sleep moves it on.
struct Timing {
  const base::clock::SteadyClock* clock = nullptr;
  std::function<void(std::chrono::nanoseconds)> sleep;

  // The process's steady clock and a real sleep.
  static Timing system();
};

// A macro's delay waits in slices of at most this, so that a job that stops
// being current ends within one slice.
inline constexpr std::chrono::milliseconds DELAY_SLICE{10};

// Whether the foreground read now is still the one a job was queued under:
// the same application by bundle identifier (names are not compared), or
// unknown both times. The protected state never counts as unchanged.
bool foreground_unchanged(const platform::Foreground& queued, const platform::Foreground& now);

// Runs the action while `current` holds and, if given, before the deadline.
// `foreground` is the one read when the job was queued. A macro runs its
// steps in order and answers the worst grade of its steps, stopping at the
// first error.
Outcome execute_while(const Action& action, const Platform& platform, const CurrencyCheck& current,
                      std::optional<base::clock::SteadyTime> deadline,
                      const platform::Foreground& foreground, const Timing& timing);

}  // namespace desk::actions
