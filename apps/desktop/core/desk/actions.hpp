#pragma once

// The desk's host actions. Only what the shared state and the activity
// records need is here so far; the desk action model completes this module
// (the eleven kinds of `Action` with their parameters, slots, labels and the
// feedback kinds).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace desk::actions {

// Placeholder for the desk action model: a host action of one of eleven kinds.
struct Action {};

// The answer of one action job to the requester waiting for it.
struct Outcome {
  // The action failed because the system refused a permission it needs.
  bool permission_required = false;
  // Feedback code: 0 processing, 1 state confirmed, 2 execution confirmed,
  // 3 unverified, 4 error, 5 quiet form of unverified.
  std::uint8_t result = 0;

  bool operator==(const Outcome&) const = default;
};

// The action words, by action code 0 to 10.
inline constexpr std::array<std::string_view, 11> ACTION_WORDS{
    "volume", "playPause", "mute",      "micMute",   "shortcut", "launch",
    "previousTrack", "nextTrack", "appVolume", "appMute", "macro"};

constexpr std::optional<std::string_view> action_word(std::uint8_t code) {
  if (code >= ACTION_WORDS.size()) return std::nullopt;
  return ACTION_WORDS[code];
}

}  // namespace desk::actions
