#pragma once

// What the now-playing service knows, shared between its thread and callers.

#include <memory>
#include <optional>
#include <string>

#include "base/locked.hpp"
#include "morvel-model/desk.hpp"
#include "platform/services.hpp"

namespace platform::macos::media {

struct View {
  std::optional<morvel_model::desk::MediaStatus> status;
  std::optional<NowPlaying> now_playing;

  friend bool operator==(const View&, const View&) = default;
};

// The view's lock; a poisoned lock stops the program with its name.
inline constexpr const char* VIEW_LOCK = "media view mutex";
using SharedView = std::shared_ptr<base::Locked<View>>;

// A record of title and artist as the source gives them; none when both are empty.
std::optional<NowPlaying> now_playing(std::string title, std::string artist);

// Replaces both parts of the view.
void publish(base::Locked<View>& view, std::optional<morvel_model::desk::MediaStatus> status,
             std::optional<NowPlaying> now_playing);

}  // namespace platform::macos::media
