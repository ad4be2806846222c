#include "platform/macos/media_view.hpp"

#include <utility>

namespace platform::macos::media {

using morvel_model::desk::MediaStatus;

std::optional<NowPlaying> now_playing(std::string title, std::string artist) {
  if (title.empty() && artist.empty()) return std::nullopt;
  return NowPlaying{std::move(title), std::move(artist)};
}

void publish(base::Locked<View>& view, std::optional<MediaStatus> status, std::optional<NowPlaying> record) {
  View next{status, std::move(record)};
  // The old view is dropped after the lock is released.
  view.with_locked([&](View& current) { std::swap(current, next); });
}

}  // namespace platform::macos::media
