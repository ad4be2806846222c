#pragma once

// The fallback when the adapter cannot be used: the players Spotify and Music
// are asked through an AppleScript what they play.

#include <string>
#include <string_view>
#include <vector>

#include "platform/macos/media_view.hpp"

namespace platform::macos::media {

struct Player {
  std::string name;
  std::string bundle_id;

  friend bool operator==(const Player&, const Player&) = default;
};

// The players the fallback asks, in the order it prefers them.
const std::vector<Player>& fallback_players();

// Field separators of the script's answer.
inline constexpr char UNIT_SEPARATOR = 31;
inline constexpr char RECORD_SEPARATOR = 30;

// The fallback players that run, by bundle id compared without ASCII case, in
// the fallback's order.
std::vector<Player> running_players(const std::vector<std::string>& running_ids);

// The AppleScript that asks each player, in order, for its state, title and
// artist, and answers one record per player: name, state, title, artist, each
// followed by character 31 but the last, the record ended by character 30. A
// player that cannot be asked answers name and "error", one that does not run
// name and "not-running".
std::string players_script(const std::vector<Player>& players);

// The script's answer as a view: the first player that plays, else the first
// that is paused, else nothing at all (a stopped player shows nothing).
View parse_players(std::string_view output);

}  // namespace platform::macos::media
