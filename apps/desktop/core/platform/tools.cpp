#include "platform/tools.hpp"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <vector>

namespace platform::tools {
namespace {

struct Entry {
  std::string mac_path;
  std::uint64_t id;
  std::string program;
};

// Guards both the list and next_id.
std::mutex overrides_mutex;
std::vector<Entry> overrides;  // newest last
std::uint64_t next_id = 1;

}  // namespace

std::optional<std::filesystem::path> stand_in_dir() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path() / "macos-tools";
}

std::vector<std::string> path_only_environment(std::string_view path) {
  std::vector<std::string> env{"PATH=" + std::string(path)};
  const std::string name(STATE_VARIABLE);
  // A variable set to the empty string counts as unset.
  if (const char* state = std::getenv(name.c_str()); state != nullptr && *state != '\0') {
    env.push_back(name + "=" + state);
  }
  return env;
}

std::string program_for(std::string_view mac_path) {
  {
    // The lock covers only the list search and ends before the file system is read.
    std::lock_guard lock(overrides_mutex);
    for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
      if (it->mac_path == mac_path) return it->program;
    }
  }
  if (mac_path == OSASCRIPT || mac_path == OPEN || mac_path == TCCUTIL) {
    const auto dir = stand_in_dir();
    const std::string name(std::filesystem::path(mac_path).filename().string());
    // Without a folder the missing program fails to start, as a missing tool would.
    return dir ? (*dir / name).string() : name;
  }
  return std::string(mac_path);
}

Override::Override(std::string_view mac_path, std::string program) : mac_path_(mac_path) {
  std::lock_guard lock(overrides_mutex);
  id_ = next_id++;
  overrides.push_back({mac_path_, id_, std::move(program)});
}

Override::~Override() {
  std::lock_guard lock(overrides_mutex);
  // Matching by id rather than path lets overrides of the same tool end in any order, each
  // removing only its own entry.
  std::erase_if(overrides, [&](const Entry& e) { return e.id == id_; });
}

}  // namespace platform::tools
