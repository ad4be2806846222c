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

namespace platform::tools {

inline constexpr std::string_view PERL = "/usr/bin/perl";
inline constexpr std::string_view OSASCRIPT = "/usr/bin/osascript";
inline constexpr std::string_view OPEN = "/usr/bin/open";
inline constexpr std::string_view TCCUTIL = "/usr/bin/tccutil";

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
