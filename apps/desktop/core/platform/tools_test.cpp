#include "platform/tools.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "platform/hostsim/tool_world.hpp"
#include "platform/process.hpp"

namespace {

using platform::hostsim::Player;
using platform::hostsim::Tool;
using platform::hostsim::ToolWorld;
namespace process = platform::process;
namespace tools = platform::tools;

// Looks the tool up on each call, so an override alive at that moment takes effect. When the run
// yields no result, the test is marked failed and a Lost result with code -1 comes back, so
// callers can compare its fields without checking for an error first.
process::RunResult run_tool(std::string_view tool, std::vector<std::string> args,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  process::Command command;
  command.program = tools::program_for(tool);
  command.args = std::move(args);
  command.stdout_mode = process::Stdio::Pipe;
  command.stderr_mode = process::Stdio::Pipe;
  process::RunOptions options;
  options.time_limit = limit;
  auto result = process::run(command, options);
  EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().text);
  return result ? *result : process::RunResult{process::RunResult::Ending::Lost, -1, {}, {}};
}

TEST(ToolTable, PerlIsRealAndTheOthersAreTheStandInsBuiltBesideUs) {
  EXPECT_EQ(tools::program_for(tools::PERL), "/usr/bin/perl");
  const auto dir = tools::stand_in_dir();
  ASSERT_TRUE(dir.has_value());
  for (auto [tool, name] : {std::pair{tools::OSASCRIPT, "osascript"}, {tools::OPEN, "open"}, {tools::TCCUTIL, "tccutil"}}) {
    const std::string program = tools::program_for(tool);
    EXPECT_EQ(program, (*dir / name).string());
    // The name alone is not enough: the build must also have put an executable file there.
    EXPECT_EQ(access(program.c_str(), X_OK), 0) << program;
  }
  EXPECT_EQ(tools::program_for("/bin/true"), "/bin/true");
}

TEST(ToolTable, OverridesNestAndGoAway) {
  // Taken before any override exists, so the last check can show that the usual program comes
  // back.
  const std::string standard = tools::program_for(tools::OPEN);
  {
    tools::Override outer(tools::OPEN, "/bin/false");
    EXPECT_EQ(tools::program_for(tools::OPEN), "/bin/false");
    {
      tools::Override inner(tools::OPEN, "/bin/true");
      EXPECT_EQ(tools::program_for(tools::OPEN), "/bin/true");
      EXPECT_EQ(tools::program_for(tools::TCCUTIL), tools::program_for(tools::TCCUTIL));
    }
    EXPECT_EQ(tools::program_for(tools::OPEN), "/bin/false");
    // /bin/false ignores its arguments and exits with 1, which shows that the override reaches the
    // started process and not just the lookup.
    EXPECT_EQ(run_tool(tools::OPEN, {"-a", "Finder"}).code, 1);
  }
  EXPECT_EQ(tools::program_for(tools::OPEN), standard);
}

TEST(OpenStandIn, FindsApplicationsByNameAndOpensAddresses) {
  ToolWorld world;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Names match in any case and a full bundle path works too, while Spotify is not among the
  // applications the world starts with.
  const Case standard[] = {
      {{"-a", "Finder"}, 0},
      {{"-a", "safari"}, 0},
      {{"-a", "/Applications/Music.app"}, 0},
      {{"-a", "Spotify"}, 1},
      {{"x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"}, 0},
      {{}, 1},
  };
  for (const auto& c : standard) {
    EXPECT_EQ(run_tool(tools::OPEN, c.args).code, c.code) << (c.args.empty() ? "" : c.args.back());
  }
  EXPECT_EQ(run_tool(tools::OPEN, {"-a", "Nope"}).err, "Unable to find application named 'Nope'\n");

  // The new list replaces the old one: Finder opened before and now fails. A name with the .app
  // ending is also found.
  world.set_apps({"Spotify"});
  EXPECT_EQ(run_tool(tools::OPEN, {"-a", "Spotify.app"}).code, 0);
  EXPECT_EQ(run_tool(tools::OPEN, {"-a", "Finder"}).code, 1);
  // A set exit status outranks the lookup, since Spotify is still in the list.
  world.set_exit_status(Tool::Open, 7);
  EXPECT_EQ(run_tool(tools::OPEN, {"-a", "Spotify"}).code, 7);

  const auto calls = world.calls();
  // The six table cases plus four single runs, the one for 'Nope' included, make ten: failed runs
  // are recorded as well.
  ASSERT_EQ(calls.size(), std::size(standard) + 4);
  EXPECT_EQ(calls.front(), (std::vector<std::string>{"open", "-a", "Finder"}));
  EXPECT_EQ(calls.back(), (std::vector<std::string>{"open", "-a", "Spotify"}));
}

TEST(TccutilStandIn, ResetsOrFailsAsTheWorldSays) {
  ToolWorld world;
  auto result = run_tool(tools::TCCUTIL, {"reset", "Accessibility", "id.harvelt.morvel"});
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.out, "Successfully reset Accessibility approval status for id.harvelt.morvel\n");
  EXPECT_EQ(run_tool(tools::TCCUTIL, {"erase"}).code, 64);
  world.set_exit_status(Tool::Tccutil, 1);
  result = run_tool(tools::TCCUTIL, {"reset", "Accessibility", "id.harvelt.morvel"});
  EXPECT_EQ(result.code, 1);
  EXPECT_EQ(result.err, "tccutil: Failed to reset Accessibility approval status for id.harvelt.morvel.\n");
  // All three runs count, including the refused "erase" and the reset that failed.
  EXPECT_EQ(world.calls().size(), 3u);
}

// A poll of the two players in the form the media fallback builds it.
const std::string PLAYERS_SCRIPT = R"(set players to {{"Spotify", "com.spotify.client"}, {"Music", "com.apple.Music"}}
set out to ""
repeat with p in players
  -- ask each running player for its state, track and artist
end repeat
return out)";

TEST(OsascriptStandIn, AnswersThePlayersPollFromTheWorld) {
  ToolWorld world;
  // Joined as separate strings because a hex escape takes in every hex digit after it: "\x1fBand"
  // would read the B and a as part of the number.
  const std::string US = "\x1f", RS = "\x1e";
  auto result = run_tool(tools::OSASCRIPT, {"-e", PLAYERS_SCRIPT});
  EXPECT_TRUE(result.success());
  EXPECT_EQ(result.out, "Spotify" + US + "not-running" + RS + "Music" + US + "not-running" + RS + "\n");

  world.set_player("com.spotify.client", {"paused", "Song A", "Band A"});
  world.set_player("com.apple.Music", {"playing", "Song B", ""});
  // US separates fields and RS ends each player's record. The empty artist still gets its
  // separator, so the Music record ends in US and RS.
  EXPECT_EQ(run_tool(tools::OSASCRIPT, {"-e", PLAYERS_SCRIPT}).out,
            "Spotify" + US + "paused" + US + "Song A" + US + "Band A" + RS + "Music" + US + "playing" + US + "Song B" +
                US + RS + "\n");

  world.set_player("com.spotify.client", {"stopped", "ignored", "ignored"});
  world.set_player("com.apple.Music", {"error", "", ""});
  // A stopped player keeps two empty fields whatever track and artist were set, while one in error
  // answers with the word alone.
  EXPECT_EQ(run_tool(tools::OSASCRIPT, {"-e", PLAYERS_SCRIPT}).out,
            "Spotify" + US + "stopped" + US + US + RS + "Music" + US + "error" + RS + "\n");

  EXPECT_EQ(run_tool(tools::OSASCRIPT, {"-e", "display dialog \"hi\""}).code, 1);
  world.set_output("garbage");
  // The set output replaces the whole answer, without the newline that ends the others.
  EXPECT_EQ(run_tool(tools::OSASCRIPT, {"-e", PLAYERS_SCRIPT}).out, "garbage");
  world.set_exit_status(Tool::Osascript, 2);
  EXPECT_EQ(run_tool(tools::OSASCRIPT, {"-e", PLAYERS_SCRIPT}).code, 2);
}

TEST(OsascriptStandIn, ASlowAnswerRunsIntoTheCallersTimeLimit) {
  ToolWorld world;
  world.set_delay(Tool::Osascript, std::chrono::milliseconds(5000));
  // The answer would take 5000 ms against a limit of 200 ms, which leaves a slow machine ample
  // room.
  const auto result = run_tool(tools::OSASCRIPT, {"-e", PLAYERS_SCRIPT}, std::chrono::milliseconds(200));
  EXPECT_EQ(result.ending, process::RunResult::Ending::TimedOut);
}

}  // namespace
