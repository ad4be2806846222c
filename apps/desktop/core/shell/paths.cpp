/*
 * Picks the application-data directory from two optional strings, with a thin wrapper that feeds
 * in the process's environment; the directory is neither created nor looked for here.
 */
#include "shell/paths.hpp"

#include <cstdlib>

namespace shell::paths {
namespace {

// Keeps unset (nullopt) apart from set but empty. The view points into the environment's own
// storage, so it is meant for use at once.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

std::optional<std::filesystem::path> app_data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                       std::optional<std::string_view> home) {
  // The base directory rules treat a relative data home as not set.
  if (xdg_data_home && !xdg_data_home->empty() && xdg_data_home->front() == '/') {
    return std::filesystem::path(*xdg_data_home) / APP_IDENTIFIER;
  }
  if (home && !home->empty()) {
    return std::filesystem::path(*home) / ".local" / "share" / APP_IDENTIFIER;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> app_data_dir() {
  return app_data_dir_from(env("XDG_DATA_HOME"), env("HOME"));
}

}  // namespace shell::paths
