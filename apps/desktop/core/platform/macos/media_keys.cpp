#include "platform/macos/media_keys.hpp"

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
  if (!run->ended_by_itself()) return AdapterOutcome::Failed;
  return run->success() ? AdapterOutcome::Sent : AdapterOutcome::Fallback;
}

}  // namespace platform::macos::media_keys
