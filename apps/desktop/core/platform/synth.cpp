#include "platform/synth.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include <fmt/format.h>

#include "base/channel.hpp"
#include "platform/key_events.hpp"

namespace platform::synth {
namespace {

enum Claim : std::uint8_t { WAITING = 0, TAKEN = 1, ABANDONED = 2 };

constexpr std::string_view NOT_CURRENT = "input is no longer current";
constexpr std::string_view NO_RESPONSE = "the app did not respond";
constexpr std::string_view CANCELLED = "input was cancelled";

// How long a waiter waits for the main thread before it looks at its clock
// again.
constexpr std::chrono::milliseconds WAIT_STEP{50};

using Answer = std::expected<void, ActionError>;

}  // namespace

KeyEventSynth::KeyEventSynth(std::optional<MainThreadRunner> runner, const base::clock::SteadyClock& clock,
                             base::clock::SteadyTime::duration wait_limit)
    : runner_(std::move(runner)), clock_(clock), wait_limit_(wait_limit) {}

std::expected<void, ActionError> KeyEventSynth::send_shortcut(const shortcut::Shortcut& shortcut,
                                                              const InputContext& context) const {
  if (shortcut.key.kind == shortcut::ShortcutKey::Kind::Function && !fixed_key_code(shortcut.key)) {
    return std::unexpected(ActionError::failed(fmt::format("F{} cannot be sent here", shortcut.key.number)));
  }
  return hand_over([shortcut](KeyConnection& connection) { return connection.type(shortcut); }, context);
}

std::expected<void, ActionError> KeyEventSynth::send_media_key(MediaKey key, const InputContext& context) const {
  return hand_over([key](KeyConnection& connection) { return connection.click_media_key(key); }, context);
}

std::expected<void, ActionError> KeyEventSynth::hand_over(Work work, const InputContext& context) const {
  const auto now = clock_.now();
  // A deadline already behind us: the main thread is not bothered at all.
  if (!context.current(now)) return std::unexpected(ActionError::failed(NOT_CURRENT));
  auto limit = now + wait_limit_;
  if (context.deadline && *context.deadline < limit) limit = *context.deadline;

  auto claim = std::make_shared<std::atomic<std::uint8_t>>(WAITING);
  auto [reply, answer] = base::channel::oneshot<Answer>();
  std::move_only_function<void()> job = [reply = std::move(reply), context = InputContext{context.still_wanted, limit},
                                         claim, work = std::move(work), &clock = clock_]() mutable {
    const auto run = [&]() -> Answer {
      if (!context.current(clock.now())) return std::unexpected(ActionError::failed(NOT_CURRENT));
      auto connection = KeyConnection::open();
      if (!connection) return std::unexpected(connection.error());
      // Making the connection takes time; the input may have gone stale meanwhile.
      if (!context.current(clock.now())) return std::unexpected(ActionError::failed(NOT_CURRENT));
      std::uint8_t expected = WAITING;
      if (!claim->compare_exchange_strong(expected, TAKEN)) return std::unexpected(ActionError::failed(CANCELLED));
      auto sent = work(*connection);
      if (!sent) return std::unexpected(ActionError::failed(sent.error()));
      return {};
    };
    // A waiter that has gone no longer hears the answer.
    (void)std::move(reply).send(run());
  };
  if (runner_) {
    (*runner_)(std::move(job));
  } else {
    job();
  }

  // The limit is on the synth's clock, which need not be the system's: the
  // answer is waited for a step at a time, and only the limit, the answer or
  // the job's drop (which closes the reply) ends the wait.
  const auto step = [&] { return std::clamp<base::clock::SteadyTime::duration>(limit - clock_.now(), {}, WAIT_STEP); };
  auto received = answer.recv_for(step());
  while (!received && received.error() == base::channel::RecvTimeoutError::Timeout && clock_.now() < limit) {
    received = answer.recv_for(step());
  }
  if (received) return std::move(*received);
  std::uint8_t expected = WAITING;
  if (claim->compare_exchange_strong(expected, ABANDONED)) return std::unexpected(ActionError::failed(NO_RESPONSE));
  return std::unexpected(ActionError::unconfirmed());
}

}  // namespace platform::synth
