#include "platform/hostsim/tool_world.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fatal.hpp"
#include "platform/tools.hpp"

namespace platform::hostsim {
namespace {

const std::string STATE_VARIABLE(tools::STATE_VARIABLE);

const char* name_of(Tool tool) {
  switch (tool) {
    case Tool::Open: return "open";
    case Tool::Tccutil: return "tccutil";
    case Tool::Osascript: return "osascript";
    case Tool::MediaRemoteAdapter: return "mediaremote-adapter";
  }
  return "";
}

}  // namespace

ToolWorld::ToolWorld() {
  std::string pattern = (std::filesystem::temp_directory_path() / "morvel-tools-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) base::fatal("tool world folder");
  dir_ = pattern;
  if (const char* previous = std::getenv(STATE_VARIABLE.c_str())) previous_ = previous;
  // The first file is written before the variable is set, so a child that finds the folder also
  // finds a world in it.
  save();
  setenv(STATE_VARIABLE.c_str(), dir_.c_str(), 1);
}

ToolWorld::~ToolWorld() {
  if (previous_) {
    setenv(STATE_VARIABLE.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(STATE_VARIABLE.c_str());
  }
  // The error code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json& ToolWorld::part(Tool tool) {
  auto& entry = world_[name_of(tool)];
  // A name seen for the first time yields null here. It becomes an object because erasing a key
  // from null would throw, as when an exit status is cleared that was never set.
  if (!entry.is_object()) entry = nlohmann::json::object();
  return entry;
}

void ToolWorld::set_apps(const std::vector<std::string>& names) {
  part(Tool::Open)["apps"] = names;
  save();
}

void ToolWorld::set_apps(const std::vector<ToolApp>& apps) {
  auto list = nlohmann::json::array();
  for (const auto& app : apps) {
    nlohmann::json entry = {{"name", app.name}};
    if (app.bundle_id) entry["bundleId"] = *app.bundle_id;
    list.push_back(std::move(entry));
  }
  part(Tool::Open)["apps"] = std::move(list);
  save();
}

void ToolWorld::set_exit_status(Tool tool, std::optional<int> status) {
  if (status) {
    part(tool)["exitStatus"] = *status;
  } else {
    part(tool).erase("exitStatus");
  }
  save();
}

void ToolWorld::set_delay(Tool tool, std::chrono::milliseconds delay) {
  part(tool)["delayMs"] = static_cast<unsigned>(delay.count());
  save();
}

void ToolWorld::set_player(const std::string& bundle_id, const Player& player) {
  auto& players = world_["players"];
  // These two states are stored as a bare string, without title or artist; other states become an
  // object.
  if (player.state == "not-running" || player.state == "error") {
    players[bundle_id] = player.state;
  } else {
    players[bundle_id] = {{"state", player.state}, {"title", player.title}, {"artist", player.artist}};
  }
  save();
}

void ToolWorld::set_output(const std::string& text) {
  part(Tool::Osascript)["output"] = text;
  save();
}

std::vector<std::vector<std::string>> ToolWorld::calls() const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(dir_ / "calls.jsonl");
  std::string line;
  while (std::getline(in, line)) {
    const auto call = nlohmann::json::parse(line, nullptr, false);
    // With exceptions off, a line that does not parse gives a discarded value, which is no array
    // and is skipped.
    if (call.is_array()) calls.push_back(call.get<std::vector<std::string>>());
  }
  return calls;
}

void ToolWorld::save() const {
  // Written aside and renamed, so a tool running meanwhile reads a whole world.
  const auto temporary = dir_ / "world.json.new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << world_.dump();
  }
  // The inner block has closed the stream by now, so the text is flushed before the new name makes
  // it visible.
  std::filesystem::rename(temporary, dir_ / "world.json");
}

}  // namespace platform::hostsim
