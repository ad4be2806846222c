#include "platform/macos/players.hpp"

#include <string>

#include <gtest/gtest.h>

namespace platform::macos::media {
namespace {

using morvel_model::desk::MediaStatus;

const Player SPOTIFY{"Spotify", "com.spotify.client"};
const Player MUSIC{"Music", "com.apple.Music"};

TEST(FallbackPlayers, OnlyRunningPlayersAreAskedInTheirOwnOrder) {
  EXPECT_EQ(running_players({}), std::vector<Player>{});
  EXPECT_EQ(running_players({"com.apple.finder", "com.apple.safari"}), std::vector<Player>{});
  // Ids as the workspace lists them (lower case), in any order.
  EXPECT_EQ(running_players({"com.apple.music", "com.apple.finder", "com.spotify.client"}),
            (std::vector<Player>{SPOTIFY, MUSIC}));
  EXPECT_EQ(running_players({"COM.APPLE.MUSIC"}), std::vector<Player>{MUSIC});
}

TEST(FallbackPlayers, TheScriptWalksTheKeptPlayers) {
  const auto both = players_script({SPOTIFY, MUSIC});
  EXPECT_NE(both.find(R"(repeat with candidate in {{"Spotify", "com.spotify.client"}, {"Music", "com.apple.Music"}})"),
            std::string::npos);
  const auto one = players_script({MUSIC});
  EXPECT_NE(one.find(R"(repeat with candidate in {{"Music", "com.apple.Music"}})"), std::string::npos);
  EXPECT_EQ(one.find("Spotify"), std::string::npos);
  // The answer's separators and the words of the players that cannot answer.
  for (const char* part : {"character id 31", "character id 30", "\"error\"", "\"not-running\"",
                           "tell application id \\\"\" & bundleId & \"\\\""}) {
    EXPECT_NE(both.find(part), std::string::npos) << part;
  }
}

TEST(FallbackPlayers, TheAnswerPrefersPlayingThenPaused) {
  const std::string U(1, UNIT_SEPARATOR);
  const std::string R(1, RECORD_SEPARATOR);
  struct Case {
    std::string output;
    View view;
  };
  const Case cases[] = {
      {"Spotify" + U + "paused" + U + "A" + U + "Band A" + R + "Music" + U + "playing" + U + "B" + U + "Band B" + R + "\n",
       {MediaStatus::Playing, NowPlaying{"B", "Band B"}}},
      {"Spotify" + U + "paused" + U + "A" + U + "Band A" + R + "Music" + U + "paused" + U + "B" + U + R,
       {MediaStatus::Paused, NowPlaying{"A", "Band A"}}},
      // Stopped, failed or absent players show nothing, not stopped.
      {"Spotify" + U + "stopped" + U + U + R + "\n\n", {}},
      {"Spotify" + U + "error" + R + "Music" + U + "not-running" + R, {}},
      {"", {}},
      {"\n", {}},
      // Short records: a state alone is a track without texts; one field is skipped.
      {"Music" + U + "playing" + R, {MediaStatus::Playing, std::nullopt}},
      {"Music" + U + "playing" + U + "Only title", {MediaStatus::Playing, NowPlaying{"Only title", ""}}},
      {"playing" + R + "Music" + U + "paused" + U + "T" + U + "A", {MediaStatus::Paused, NowPlaying{"T", "A"}}},
      // Only newlines at the end are removed.
      {"Music" + U + "playing" + U + "T\n" + U + "A\n\n", {MediaStatus::Playing, NowPlaying{"T\n", "A"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_players(c.output), c.view) << c.output;
}

}  // namespace
}  // namespace platform::macos::media
