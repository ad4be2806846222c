// Stand-in for the Mac's "open": "open -a <application>" starts an application
// that the world has (exit 0), which then runs in front on the simulated Mac,
// or says it cannot find it (exit 1); "open <address or file>" opens it (exit 0).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "world.hpp"

namespace {

struct App {
  std::string name;
  std::optional<std::string> bundle_id;
};

// Applications every Mac has, unless the world lists others.
const std::vector<App> STANDARD_APPS = {
    {"Finder", "com.apple.finder"},     {"Safari", "com.apple.Safari"},     {"Music", "com.apple.Music"},
    {"Mail", "com.apple.mail"},         {"Calendar", "com.apple.iCal"},     {"Notes", "com.apple.Notes"},
    {"Calculator", "com.apple.calculator"}, {"Terminal", "com.apple.Terminal"},
    {"System Settings", "com.apple.systempreferences"}};

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A name as open takes it: "Safari", "safari.app" or "/Applications/Safari.app".
bool names(const std::string& target, const std::string& app) {
  std::string wanted = lower(target);
  if (const auto slash = wanted.rfind('/'); slash != std::string::npos) wanted = wanted.substr(slash + 1);
  if (wanted.size() > 4 && wanted.ends_with(".app")) wanted.resize(wanted.size() - 4);
  return wanted == lower(app);
}

// The world's applications: names, or {"name", "bundleId"} objects.
std::vector<App> apps_of(const nlohmann::json& world) {
  if (!world.contains("apps") || !world["apps"].is_array()) return STANDARD_APPS;
  std::vector<App> apps;
  for (const auto& entry : world["apps"]) {
    if (entry.is_string()) {
      apps.push_back({entry.get<std::string>(), std::nullopt});
    } else if (entry.is_object() && entry.contains("name") && entry["name"].is_string()) {
      App app{entry["name"].get<std::string>(), std::nullopt};
      if (entry.contains("bundleId") && entry["bundleId"].is_string()) app.bundle_id = entry["bundleId"].get<std::string>();
      apps.push_back(std::move(app));
    }
  }
  return apps;
}

}  // namespace

int main(int argc, char** argv) {
  macos_tools::record_call("open", argc, argv);
  const auto world = macos_tools::world_of("open");
  macos_tools::delay(world);
  if (const auto status = macos_tools::forced_exit(world)) return *status;

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "-a") {
    for (const auto& app : apps_of(world)) {
      if (!names(args[1], app.name)) continue;
      nlohmann::json launched = {{"name", app.name}};
      if (app.bundle_id) launched["bundleId"] = *app.bundle_id;
      macos_tools::record_effect({{"launched", launched}});
      return 0;
    }
    std::fprintf(stderr, "Unable to find application named '%s'\n", args[1].c_str());
    return 1;
  }
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') return 0;
  std::fprintf(stderr, "Usage: open [-a <application>] <file or address>\n");
  return 1;
}
