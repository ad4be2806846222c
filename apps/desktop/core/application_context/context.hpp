#pragma once

// The fixed description of the application that the program is built with:
// who it is, its one configured window, which of the shell's own commands
// each window may call, the update plug-in's settings, the bundle's icons and
// tools, and the web interface. `inner()` assembles it once at start-up;
// nothing in it is read from disk or changes afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "application_context/assets.hpp"
#include "updater/semver.hpp"

namespace application_context {

struct PackageInfo {
  std::string product_name;
  updater::semver::Version version;
  std::string identifier;
  std::string package_name;
  std::vector<std::string> authors;
  std::string description;
};

// A window as the shell creates it. Sizes are logical pixels.
struct WindowConfig {
  std::string label;
  // The page, a path of the asset table without its leading "/", with an
  // optional query.
  std::string page;
  std::string title;
  std::uint32_t width = 800;
  std::uint32_t height = 600;
  std::optional<std::uint32_t> min_width;
  std::optional<std::uint32_t> min_height;
  std::optional<std::uint32_t> max_width;
  std::optional<std::uint32_t> max_height;
  // None: the system places it.
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  bool centered = false;
  bool visible = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorated = true;
  bool shadow = true;
  bool transparent = false;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  // Skipped by the window manager's task list (the splash).
  bool skip_taskbar = false;
};

// A window label pattern: the label itself, or with "*" standing for any run
// of characters.
class LabelPattern {
 public:
  // Refuses an empty pattern and any character outside letters, digits,
  // "-", "_" and "*".
  [[nodiscard]] static std::expected<LabelPattern, std::string> compile(std::string_view pattern);

  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit LabelPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// Leave to call one of the shell's own commands ("plugin:<group>|<command>"):
// every command of the group's default set, or one named command.
struct Permission {
  std::string group;
  std::optional<std::string> command;

  bool operator==(const Permission&) const = default;
};

struct AccessRule {
  LabelPattern windows;
  std::vector<Permission> permissions;
};

struct DevServer {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

struct BundleSettings {
  std::vector<std::string> icons;
  std::vector<std::string> external_bin;
};

// An RGBA image, four bytes a pixel, rows top to bottom.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class ContextError {
 public:
  enum class Kind { Version, DevServer, LabelPattern, Icon };

  ContextError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  Kind kind_;
  std::string detail_;
};

struct Context {
  PackageInfo package;
  // The web build's output folder, relative to the native core's folder.
  std::string frontend_dist;
  // Where a development build would load the main page from. This shell
  // always serves the built-in pages; the address is kept for completeness.
  DevServer dev_server;
  std::vector<WindowConfig> windows;
  // None: no content-security policy, neither built nor in development.
  std::optional<std::string> content_security_policy;
  std::vector<AccessRule> access_rules;
  // Plug-in settings by plug-in key.
  nlohmann::ordered_json plugins;
  BundleSettings bundle;
  const assets::AssetTable* assets = nullptr;
  std::vector<std::string> script_hashes;
  Icon default_icon;

  // The configured window with this label; null when there is none.
  const WindowConfig* window(std::string_view label) const;

  // Whether the window with this label may call the shell's command
  // `command` of `group`. The program's own commands are not subject to it.
  bool allows(std::string_view window_label, std::string_view group, std::string_view command) const;
};

// The window label of the main window, and of the splash that start-up makes.
inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view SPLASH_WINDOW = "splash";

// Assembles the context: identity and configuration (parsing the version
// and the development server address), the plug-in table, the access rules
// (compiling the window patterns), the asset table and script hashes, the
// default window icon.
[[nodiscard]] std::expected<Context, ContextError> inner();

// The bytes of a bundle icon ("icons/32x32.png", …); empty for a name the
// bundle does not hold.
std::span<const unsigned char> bundle_icon(std::string_view name);

// Decodes a PNG into RGBA.
[[nodiscard]] std::expected<Icon, std::string> decode_png(std::span<const unsigned char> png);

}  // namespace application_context
