#pragma once

// The application-data directory: the folder named after the application's
// identifier in the user's data directory ($XDG_DATA_HOME, or
// $HOME/.local/share when that is not set).

#include <filesystem>
#include <optional>
#include <string_view>

namespace shell::paths {

// The application's identifier, which names its data folder.
inline constexpr std::string_view APP_IDENTIFIER = "id.harvelt.morvel";

// From the two variables' values (absent when unset). An empty or relative
// XDG_DATA_HOME does not count; with no usable XDG_DATA_HOME and no HOME
// there is no directory.
std::optional<std::filesystem::path> app_data_dir_from(std::optional<std::string_view> xdg_data_home,
                                                       std::optional<std::string_view> home);

// The same from this process's environment.
std::optional<std::filesystem::path> app_data_dir();

}  // namespace shell::paths
