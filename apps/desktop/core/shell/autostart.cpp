/*
 * Turns launch at login on and off by writing, reading and deleting one desktop entry file. The
 * entry's path comes from the environment and its command from the running executable; both are
 * fixed once the object is built, and it holds no other state. Asking or changing therefore goes
 * to the disk, so an edit made by another program shows in the next answer.
 */
#include "shell/autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <unistd.h>

#include "shell/paths.hpp"

namespace shell::autostart {
namespace {

namespace fs = std::filesystem;

// The view points into the process environment, so it must be used before that variable changes;
// entry_path_from copies it into a path at once.
std::optional<std::string_view> env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

std::optional<fs::path> running_executable() {
  std::error_code error;
  auto path = fs::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path;
}

}  // namespace

std::optional<fs::path> entry_path_from(std::optional<std::string_view> xdg_config_home,
                                        std::optional<std::string_view> home) {
  const std::string file = fmt::format("{}.desktop", paths::APP_IDENTIFIER);
  if (xdg_config_home && !xdg_config_home->empty() && xdg_config_home->front() == '/') {
    return fs::path(*xdg_config_home) / "autostart" / file;
  }
  if (home && !home->empty()) return fs::path(*home) / ".config" / "autostart" / file;
  return std::nullopt;
}

std::string exec_line(const fs::path& executable) {
  // Inside double quotes the command line needs `"`, `` ` ``, `$` and `\`
  // escaped with a backslash; the entry's string value then escapes every
  // backslash again, and "%" is written "%%" so it is no field code.
  std::string quoted = "\"";
  for (char c : executable.string()) {
    if (c == '\\') {
      // One backslash in the path becomes four: two for the quoting, each doubled for the string
      // value, so `a\b` is written `a\\\\b`.
      quoted += "\\\\\\\\";
      continue;
    }
    // These get two backslashes, which the string value reduces to the one that quoting needs: `$`
    // is written `\\$`.
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += "\"";
  return fmt::format("{} {}", quoted, AUTOSTART_FLAG);
}

LaunchAtLogin::LaunchAtLogin(fs::path entry_file, fs::path executable)
    : entry_file_(std::move(entry_file)), executable_(std::move(executable)) {}

std::optional<LaunchAtLogin> LaunchAtLogin::for_this_user() {
  auto entry = entry_path_from(env("XDG_CONFIG_HOME"), env("HOME"));
  auto executable = running_executable();
  if (!entry || !executable) return std::nullopt;
  return LaunchAtLogin(std::move(*entry), std::move(*executable));
}

std::string LaunchAtLogin::entry_text() const {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Morvel\n"
      "Comment=Companion of the Morvel desk device\n"
      "Exec={}\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      exec_line(executable_));
}

std::expected<bool, std::string> LaunchAtLogin::is_enabled() const {
  std::ifstream in(entry_file_);
  if (!in) {
    // Saved at once, since later calls may overwrite errno.
    const int open_error = errno;
    // Asked without throwing: the tray asks while the program starts, and an
    // entry that cannot even be looked at (a link loop) must not end it.
    std::error_code looked;
    const bool exists = fs::exists(entry_file_, looked);
    // ENOENT is a plain off. Another open error also counts as off when the lookup succeeds and
    // finds nothing, as when a parent of the path is a regular file (ENOTDIR); an entry that
    // exists or cannot be looked up is an error.
    if (open_error == ENOENT || (!looked && !exists)) return false;
    return std::unexpected(fmt::format("{} cannot be read: {}", entry_file_.string(), std::strerror(open_error)));
  }
  for (std::string line; std::getline(in, line);) {
    // One mark is enough, so the first match decides; enable() clears both by replacing the file.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

std::expected<void, std::string> LaunchAtLogin::enable() const {
  std::error_code error;
  fs::create_directories(entry_file_.parent_path(), error);
  if (error) return std::unexpected(fmt::format("{} cannot be made: {}", entry_file_.parent_path().string(), error.message()));
  // Written beside it and renamed over it, so the session never reads half an entry.
  const fs::path staged = entry_file_.string() + ".new";
  {
    std::ofstream out(staged, std::ios::trunc);
    out << entry_text();
    // Flushing pushes the buffered text out, so a failed open or write shows here, before the
    // rename can replace the old entry.
    if (!out.flush()) return std::unexpected(fmt::format("{} cannot be written", staged.string()));
  }
  fs::rename(staged, entry_file_, error);
  if (error) {
    fs::remove(staged, error);
    return std::unexpected(fmt::format("{} cannot be written", entry_file_.string()));
  }
  return {};
}

std::expected<void, std::string> LaunchAtLogin::disable() const {
  if (::unlink(entry_file_.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(fmt::format("{} cannot be removed: {}", entry_file_.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace shell::autostart
