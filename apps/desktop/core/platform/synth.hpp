#pragma once

// Keyboard shortcuts and media keys as synthesized input events. Such events
// may only be made on the application's main thread, while the actions that
// want them run elsewhere: each request becomes a job handed to the
// main-thread runner, and the caller waits a bounded time for its answer.
//
// A job and its waiter settle who owns the input through a claim flag changed
// only by compare-and-exchange: either the main thread takes the job before
// the waiter gives up, or the waiter gives up first and the job sends nothing.
// Input is therefore never delivered after its waiter has answered.

#include <chrono>
#include <expected>
#include <optional>

#include "base/clock.hpp"
#include "platform/services.hpp"

namespace platform::synth {

class KeyConnection;

class KeyEventSynth final : public InputSynth {
 public:
  // The longest wait for the main thread.
  static constexpr std::chrono::seconds WAIT_LIMIT{2};

  // Without a runner, jobs run on the calling thread. The wait limit and the
  // input's deadline are kept on `clock`, which must outlive every job handed
  // to the runner. `wait_limit` is WAIT_LIMIT but for tests, which lengthen it
  // past their own patience so that a wait the limit ends cannot pass for one
  // that something else ended.
  explicit KeyEventSynth(std::optional<MainThreadRunner> runner,
                         const base::clock::SteadyClock& clock = base::clock::system_steady(),
                         base::clock::SteadyTime::duration wait_limit = WAIT_LIMIT);

  // Answers: PermissionRequired without the accessibility trust (never
  // prompted here); Failed "the app did not respond" when the main thread did
  // not take the job within the wait limit, or dropped it; Unconfirmed when it
  // took the job but did not answer in time; Failed "input is no longer
  // current" for input that stopped being wanted or whose deadline passed;
  // Failed with the event service's text when an event cannot be made.
  std::expected<void, ActionError> send_media_key(MediaKey key, const InputContext& context) const override;
  // An F-key number outside 1 to 20 fails at once with "F<n> cannot be sent
  // here", without involving the main thread.
  std::expected<void, ActionError> send_shortcut(const shortcut::Shortcut& shortcut,
                                                 const InputContext& context) const override;

 private:
  using Work = std::move_only_function<std::expected<void, std::string>(KeyConnection&)>;
  std::expected<void, ActionError> hand_over(Work work, const InputContext& context) const;

  std::optional<MainThreadRunner> runner_;
  const base::clock::SteadyClock& clock_;
  base::clock::SteadyTime::duration wait_limit_;
};

}  // namespace platform::synth
