// Stand-in for the Mac's "osascript", for the one script the companion runs:
// the poll of the media players. It finds the players the script walks (its
// list of {"name", "bundle id"} pairs) and answers for each, from the world,
// the record the script would build: name, state, title and artist separated
// by character 31 and ended by character 30; "not-running" for a player that
// is not running and "error" for one that could not be asked.

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "world.hpp"

namespace {

constexpr char UNIT = 31;
constexpr char RECORD = 30;

std::string text_field(const nlohmann::json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

std::string record_for(const std::string& name, const nlohmann::json& player) {
  if (player.is_string()) return name + UNIT + player.get<std::string>() + RECORD;
  if (!player.is_object()) return name + UNIT + "not-running" + RECORD;
  const std::string state = text_field(player, "state");
  if (state != "playing" && state != "paused") return name + UNIT + state + UNIT + UNIT + RECORD;
  return name + UNIT + state + UNIT + text_field(player, "title") + UNIT + text_field(player, "artist") + RECORD;
}

}  // namespace

int main(int argc, char** argv) {
  macos_tools::record_call("osascript", argc, argv);
  const auto world = macos_tools::world_of("osascript");
  macos_tools::delay(world);
  if (const auto status = macos_tools::forced_exit(world)) return *status;
  if (argc != 3 || std::string(argv[1]) != "-e") {
    std::fprintf(stderr, "usage: osascript -e statement\n");
    return 1;
  }
  if (world.contains("output") && world["output"].is_string()) {
    std::fputs(world["output"].get<std::string>().c_str(), stdout);
    return 0;
  }

  const std::string script = argv[2];
  const std::regex pair(R"re(\{\s*"([^"]*)"\s*,\s*"([^"]*)"\s*\})re");
  const nlohmann::json players = macos_tools::players();
  std::string result;
  bool any = false;
  for (auto it = std::sregex_iterator(script.begin(), script.end(), pair); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    const std::string id = (*it)[2];
    result += record_for(name, players.contains(id) ? players[id] : nlohmann::json());
    any = true;
  }
  if (!any) {
    std::fprintf(stderr, "execution error: this stand-in runs only the media players' poll (-2741)\n");
    return 1;
  }
  std::printf("%s\n", result.c_str());
  return 0;
}
