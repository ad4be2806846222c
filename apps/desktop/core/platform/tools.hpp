#pragma once

// The system tools the macOS services run, by their macOS paths, and what runs
// for each on this machine: the real perl, and for the others stand-ins that
// the build places in the folder "macos-tools" beside the executable. Tests
// may put another program in place of any tool.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tools {

inline constexpr std::string_view PERL = "/usr/bin/perl";
inline constexpr std::string_view OSASCRIPT = "/usr/bin/osascript";
inline constexpr std::string_view OPEN = "/usr/bin/open";
inline constexpr std::string_view TCCUTIL = "/usr/bin/tccutil";

// The variable through which the stand-ins and the adapter find the state of
// the simulated Mac (its players, what each tool answers).
inline constexpr std::string_view STATE_VARIABLE = "MORVEL_MACOS_TOOLS_STATE";

// The environment of a child that is given nothing but PATH: "PATH=" + path,
// and on this machine also the state variable when it is set, since such a
// child can reach the simulated Mac only through it.
std::vector<std::string> path_only_environment(std::string_view path);

// The program to start for a tool. A path that is not in the table runs as given.
std::string program_for(std::string_view mac_path);

// The folder of the stand-ins; none when the running executable's own path
// cannot be read.
std::optional<std::filesystem::path> stand_in_dir();

// Runs `program` in place of the tool while it lives; the newest override of a
// tool wins, and the one before comes back when it goes.
class Override {
 public:
  Override(std::string_view mac_path, std::string program);
  ~Override();
  Override(const Override&) = delete;
  Override& operator=(const Override&) = delete;

 private:
  std::string mac_path_;
  std::uint64_t id_;
};

}  // namespace platform::tools
