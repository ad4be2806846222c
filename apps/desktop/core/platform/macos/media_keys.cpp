/*
 * Turns a media key into one bounded run of the adapter and decides who answers for the key.
 * MacInputSynth checks that the input is current, works out the time left and asks the adapter;
 * the three-way outcome then settles whether the key synthesizer is asked at all. The fallback is
 * reserved for outcomes that count the key as not delivered, so one press does not act twice.
 */
#include "platform/macos/media_keys.hpp"

#include <algorithm>
#include <string>

#include "platform/macos/adapter.hpp"
#include "platform/process.hpp"

namespace platform::macos::media_keys {
namespace {

constexpr std::chrono::milliseconds SEND_CHECK{10};

}  // namespace

std::uint8_t adapter_code(MediaKey key) {
  switch (key) {
    case MediaKey::PlayPause: return 2;
    case MediaKey::PreviousTrack: return 5;
    case MediaKey::NextTrack: return 4;
  }
  // Reached only by a value outside the three enumerators, which is then sent as play/pause.
  return 2;
}

AdapterOutcome PerlAdapter::send(MediaKey key, std::chrono::milliseconds limit) const {
  const auto dir = media::adapter_dir();
  if (!dir) return AdapterOutcome::Fallback;
  const auto command = media::adapter_command(*dir, {}, {"send", std::to_string(adapter_code(key))});
  process::RunOptions options;
  options.time_limit = limit;
  options.poll_interval = SEND_CHECK;
  options.term_grace = media::Reaped::GRACE;
  const auto run = process::run(command, options);
  if (!run) return AdapterOutcome::Fallback;
  // Comes before the exit status is looked at: a child that was cut off may already have passed
  // the key on, so it must not lead to Fallback.
  if (!run->ended_by_itself()) return AdapterOutcome::Failed;
  return run->success() ? AdapterOutcome::Sent : AdapterOutcome::Fallback;
}

MacInputSynth::MacInputSynth(std::shared_ptr<InputSynth> inner, std::shared_ptr<AdapterSend> adapter,
                             const base::clock::SteadyClock& clock)
    : inner_(std::move(inner)), adapter_(std::move(adapter)), clock_(clock) {}

std::expected<void, ActionError> MacInputSynth::send_media_key(MediaKey key, const InputContext& context) const {
  // One reading serves both the check and the subtraction below, so no time slips in between them.
  // The cast drops fractions: 640.9 ms left becomes a limit of 640 ms.
  const auto now = clock_.now();
  if (!context.current(now)) return std::unexpected(ActionError::failed("input is no longer current"));
  auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::milliseconds(ADAPTER_LIMIT));
  if (context.deadline) {
    limit = std::min(limit, std::chrono::duration_cast<std::chrono::milliseconds>(*context.deadline - now));
  }
  switch (adapter_->send(key, limit)) {
    case AdapterOutcome::Sent: return {};
    case AdapterOutcome::Failed: return std::unexpected(ActionError::unconfirmed());
    case AdapterOutcome::Fallback: return inner_->send_media_key(key, context);
  }
  return inner_->send_media_key(key, context);
}

std::expected<void, ActionError> MacInputSynth::send_shortcut(const shortcut::Shortcut& shortcut,
                                                              const InputContext& context) const {
  return inner_->send_shortcut(shortcut, context);
}

}  // namespace platform::macos::media_keys
