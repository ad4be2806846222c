// Stand-in for the Mac's "open": "open -a <application>" starts an application
// that the world has (exit 0) or says it cannot find it (exit 1); "open
// <address or file>" opens it (exit 0).

#include <cstdio>
#include <string>
#include <vector>

#include "world.hpp"

namespace {

// Applications every Mac has, unless the world lists others.
const std::vector<std::string> STANDARD_APPS = {"Finder", "Safari", "Music", "Mail", "Calendar", "Notes",
                                                "Calculator", "Terminal", "System Settings"};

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

}  // namespace

int main(int argc, char** argv) {
  macos_tools::record_call("open", argc, argv);
  const auto world = macos_tools::world_of("open");
  macos_tools::delay(world);
  if (const auto status = macos_tools::forced_exit(world)) return *status;

  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "-a") {
    std::vector<std::string> apps = STANDARD_APPS;
    if (world.contains("apps") && world["apps"].is_array()) apps = world["apps"].get<std::vector<std::string>>();
    for (const auto& app : apps) {
      if (names(args[1], app)) return 0;
    }
    std::fprintf(stderr, "Unable to find application named '%s'\n", args[1].c_str());
    return 1;
  }
  if (args.size() == 1 && !args[0].empty() && args[0][0] != '-') return 0;
  std::fprintf(stderr, "Usage: open [-a <application>] <file or address>\n");
  return 1;
}
