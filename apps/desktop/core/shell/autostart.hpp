#pragma once

// Launch at login through an XDG autostart entry: a desktop entry file in the
// user's autostart folder whose command starts this program with
// "--autostart", so it comes up with its window hidden.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace shell::autostart {

// The argument the entry's command adds.
inline constexpr std::string_view AUTOSTART_FLAG = "--autostart";

// "<config>/autostart/id.harvelt.morvel.desktop" where config is
// $XDG_CONFIG_HOME, or $HOME/.config when that is not set or not absolute;
// none without either.
std::optional<std::filesystem::path> entry_path_from(std::optional<std::string_view> xdg_config_home,
                                                     std::optional<std::string_view> home);

// The Exec value that runs `executable` with "--autostart", quoted as desktop
// entries require.
std::string exec_line(const std::filesystem::path& executable);

class LaunchAtLogin {
 public:
  LaunchAtLogin(std::filesystem::path entry_file, std::filesystem::path executable);

  // For this user and the running executable; none when the user has no
  // configuration folder.
  static std::optional<LaunchAtLogin> for_this_user();

  // On when the entry exists and is not marked hidden.
  [[nodiscard]] std::expected<bool, std::string> is_enabled() const;
  // Writes the entry (replacing it whole); the folder is made when missing.
  [[nodiscard]] std::expected<void, std::string> enable() const;
  // Removes the entry; one that is not there is already off.
  [[nodiscard]] std::expected<void, std::string> disable() const;

  const std::filesystem::path& entry_file() const { return entry_file_; }
  std::string entry_text() const;

 private:
  std::filesystem::path entry_file_;
  std::filesystem::path executable_;
};

}  // namespace shell::autostart
