/*
 * Asks media players over AppleScript what they are playing and boils the answers down to one
 * View. running_players narrows the fixed list to those that run, players_script writes the
 * script, and parse_players reads its output; running the script is left to the caller. Script and
 * parser share a format, fields parted by character 31 and records ended by character 30, so a
 * change to one needs the other.
 */
#include "platform/macos/players.hpp"

#include <optional>

#include <fmt/format.h>

#include "platform/text.hpp"

namespace platform::macos::media {
namespace {

using morvel_model::desk::MediaStatus;

// The players' list is spliced in where {players} stands; each player's bundle
// id is spliced into the inner script, so it is compiled against that
// player's own dictionary only when the player runs.
constexpr std::string_view SCRIPT = R"(set separator to character id 31
set terminator to character id 30
set answer to ""
repeat with candidate in {{{players}}}
	set playerName to item 1 of candidate
	set bundleId to item 2 of candidate
	if application id bundleId is running then
		try
			set reply to run script "tell application id \"" & bundleId & "\"
	set playerState to (player state as text)
	if playerState is not \"playing\" and playerState is not \"paused\" then return {{playerState, \"\", \"\"}}
	return {{playerState, (name of current track) as text, (artist of current track) as text}}
end tell"
			set answer to answer & playerName & separator & (item 1 of reply) & separator & (item 2 of reply) & separator & (item 3 of reply) & terminator
		on error
			set answer to answer & playerName & separator & "error" & terminator
		end try
	else
		set answer to answer & playerName & separator & "not-running" & terminator
	end if
end repeat
return answer)";

// Empty pieces are kept: "a|b|" split at the bar gives "a", "b" and "". The pieces point into the
// text, which has to outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

}  // namespace

const std::vector<Player>& fallback_players() {
  static const std::vector<Player> players = {{"Spotify", "com.spotify.client"}, {"Music", "com.apple.Music"}};
  return players;
}

std::vector<Player> running_players(const std::vector<std::string>& running_ids) {
  std::vector<Player> kept;
  for (const Player& player : fallback_players()) {
    const std::string wanted = text::ascii_lower(player.bundle_id);
    for (const std::string& id : running_ids) {
      if (text::ascii_lower(id) == wanted) {
        kept.push_back(player);
        // A bundle id that is running twice still gives one entry.
        break;
      }
    }
  }
  return kept;
}

std::string players_script(const std::vector<Player>& players) {
  std::string list;
  for (const Player& player : players) {
    if (!list.empty()) list += ", ";
    // Doubled braces come out single, so an entry reads {"Music", "com.apple.Music"}, an
    // AppleScript list.
    list += fmt::format("{{\"{}\", \"{}\"}}", player.name, player.bundle_id);
  }
  return fmt::format(fmt::runtime(SCRIPT), fmt::arg("players", list));
}

// A playing player wins at once; otherwise the first paused one is kept. Spotify paused and Music
// playing gives Music.
View parse_players(std::string_view output) {
  while (output.ends_with('\n')) output.remove_suffix(1);
  std::optional<View> paused;
  for (const std::string_view piece : split(output, RECORD_SEPARATOR)) {
    const auto fields = split(piece, UNIT_SEPARATOR);
    // Drops the empty piece after the last terminator.
    if (fields.size() < 2) continue;
    const bool playing = fields[1] == "playing";
    // Skips "error", "not-running" and states such as "stopped".
    if (!playing && fields[1] != "paused") continue;
    View view{playing ? MediaStatus::Playing : MediaStatus::Paused,
              now_playing(std::string(fields.size() > 2 ? fields[2] : std::string_view()),
                          std::string(fields.size() > 3 ? fields[3] : std::string_view()))};
    if (playing) return view;
    if (!paused) paused = std::move(view);
  }
  return paused.value_or(View{});
}

}  // namespace platform::macos::media
