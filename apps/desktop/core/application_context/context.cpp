/*
 * Assembles the application's fixed configuration in memory and answers questions about it.
 * inner() runs the steps in order and stops at the first failure, so a caller gets either a full
 * Context or one ContextError, never a half-filled one. The access rules it stores are later read
 * by Context::allows, which relies on LabelPattern and its glob matcher. The default icon travels
 * from bundle_icon, which finds the embedded bytes, through decode_png into the Context.
 */
#include "application_context/context.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include <fmt/format.h>
#include <png.h>

#include "base/embedded_files.hpp"
#include "ipc/dto/app.hpp"

MORVEL_EMBEDDED_FILES(morvel_bundle_icons);

namespace application_context {
namespace {

constexpr std::string_view DEV_SERVER_URL = "http://localhost:1420";

// Role, form and length of the key are the update plug-in's: base64 of the
// key file's text (a comment line and the encoded Ed25519 key).
constexpr std::string_view UPDATER_PUBLIC_KEY =
    "TW9ydmVsIGFwcGxpY2F0aW9uIHVwZGF0ZSBrZXkgNUUyQTkxQzA3RDNCNEY2OCAoRWQyNTUxOSkKUldSZUtwSEFmVHRQYUVweDRjcjVzQjZk"
    "ZkxVYTk0cm1NUlJjbTBLYjhUOEEwOGJFbEs5UG4vdGEK";
constexpr std::string_view UPDATER_ENDPOINT = "https://updates.morvel.app/desktop/latest.json";

// The command groups whose default set the main window may call.
constexpr std::string_view MAIN_GROUPS[] = {"app", "image", "event", "menu", "path",
                                            "resources", "tray", "webview", "window"};
// The splash page only follows events.
constexpr std::string_view SPLASH_EVENT_COMMANDS[] = {"listen", "unlisten", "emit", "emit_to"};

// Plain ASCII ranges, so the result does not depend on the locale.
bool label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Glob match where "*" stands for any run of characters.
bool glob_matches(std::string_view pattern, std::string_view text) {
  // star remembers the last "*" and resume the text position its run currently ends at. On a
  // mismatch the run is made one character longer and matching restarts after the star. "a*c" on
  // "abcc" first pairs c with the third character, finds text left over, backs up and succeeds
  // with the fourth.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before equality, so a "*" in the pattern is a wildcard even where the text holds a
    // "*" too.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left at the end match an empty run; any other character left over means the text was too
  // short.
  return p == pattern.size();
}

std::expected<DevServer, std::string> parse_dev_server(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::unexpected(std::string(url));
  const std::string_view scheme = url.substr(0, scheme_end);
  const std::string_view rest = url.substr(scheme_end + 3);
  // The last colon separates the port, so a bracketed IPv6 host keeps its own colons. A colon at
  // position 0 would mean an empty host and is refused below.
  const auto colon = rest.rfind(':');
  if ((scheme != "http" && scheme != "https") || colon == std::string_view::npos || colon == 0) {
    return std::unexpected(std::string(url));
  }
  std::uint16_t port = 0;
  const std::string_view digits = rest.substr(colon + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // The whole rest must be a port from 1 to 65535: "70000" overflows the 16-bit type, "1420/"
  // leaves a character unread, and an empty text has no digits.
  if (error != std::errc() || end != digits.data() + digits.size() || port == 0) {
    return std::unexpected(std::string(url));
  }
  return DevServer{std::string(scheme), std::string(rest.substr(0, colon)), port};
}

WindowConfig main_window() {
  WindowConfig window;
  window.label = std::string(MAIN_WINDOW);
  window.page = "index.html";
  window.title = "Morvel";
  window.width = 400;
  window.height = 480;
  window.min_width = 360;
  window.min_height = 420;
  // Overrides the default of true, so the window is configured hidden. Fields not set here keep
  // the defaults of WindowConfig.
  window.visible = false;
  return window;
}

nlohmann::ordered_json plugin_table() {
  nlohmann::ordered_json updater;
  // The explicit array() keeps a single endpoint a JSON list.
  updater["endpoints"] = nlohmann::ordered_json::array({std::string(UPDATER_ENDPOINT)});
  updater["pubkey"] = std::string(UPDATER_PUBLIC_KEY);
  updater["requireSignedVersion"] = true;
  // A braced list of pairs that start with a string becomes a JSON object, here with one key.
  updater["windows"] = {{"installMode", "passive"}};
  nlohmann::ordered_json plugins;
  plugins["updater"] = std::move(updater);
  return plugins;
}

// Both labels compile without a "*", so each rule applies to exactly one window. The main window
// gets whole groups, the splash four single commands of "event". A refused label comes back as the
// error's detail.
std::expected<std::vector<AccessRule>, ContextError> access_rules() {
  auto main = LabelPattern::compile(MAIN_WINDOW);
  auto splash = LabelPattern::compile(SPLASH_WINDOW);
  if (!main) return std::unexpected(ContextError(ContextError::Kind::LabelPattern, main.error()));
  if (!splash) return std::unexpected(ContextError(ContextError::Kind::LabelPattern, splash.error()));
  AccessRule main_rule{*main, {}};
  for (auto group : MAIN_GROUPS) main_rule.permissions.push_back(Permission{std::string(group), std::nullopt});
  AccessRule splash_rule{*splash, {}};
  for (auto command : SPLASH_EVENT_COMMANDS) {
    splash_rule.permissions.push_back(Permission{"event", std::string(command)});
  }
  return std::vector<AccessRule>{std::move(main_rule), std::move(splash_rule)};
}

}  // namespace

// The detail is the refused text for the first three kinds, but libpng's message for Icon.
std::string ContextError::message() const {
  switch (kind_) {
    case Kind::Version:
      return fmt::format("the application version {} is not a semantic version", detail_);
    case Kind::DevServer:
      return fmt::format("the development server address {} is not valid", detail_);
    case Kind::LabelPattern:
      return fmt::format("the window label pattern {} is not valid", detail_);
    case Kind::Icon:
      return fmt::format("the default window icon cannot be made: {}", detail_);
  }
  return "the application context cannot be assembled";
}

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view pattern) {
  // The empty test is needed because all_of is true for an empty range.
  if (pattern.empty() || !std::all_of(pattern.begin(), pattern.end(), [](char c) { return label_char(c) || c == '*'; })) {
    return std::unexpected(std::string(pattern));
  }
  return LabelPattern(std::string(pattern));
}

bool LabelPattern::matches(std::string_view label) const { return glob_matches(text_, label); }

// The pointer leads into `windows` and holds only as long as that vector is not changed. With
// equal labels the first window wins.
const WindowConfig* Context::window(std::string_view label) const {
  const auto found = std::find_if(windows.begin(), windows.end(),
                                  [&](const WindowConfig& window) { return window.label == label; });
  return found == windows.end() ? nullptr : &*found;
}

// Rules only add rights: one matching permission is enough, and a label or group that no rule
// names is refused. So "splash" may call "listen" of "event", but nothing of "window".
bool Context::allows(std::string_view window_label, std::string_view group, std::string_view command) const {
  for (const auto& rule : access_rules) {
    if (!rule.windows.matches(window_label)) continue;
    for (const auto& permission : rule.permissions) {
      // A permission without a command accepts whatever command name is asked for in its group.
      if (permission.group == group && (!permission.command || *permission.command == command)) return true;
    }
  }
  return false;
}

std::span<const unsigned char> bundle_icon(std::string_view name) {
  for (std::size_t i = 0; i < morvel_bundle_icons_count; ++i) {
    if (morvel_bundle_icons[i].name_text() == name) return morvel_bundle_icons[i].bytes();
  }
  return {};
}

std::expected<Icon, std::string> decode_png(std::span<const unsigned char> png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  // The format must be set before the buffer is sized, since PNG_IMAGE_SIZE computes from it: a
  // 32x32 image takes 32 * 32 * 4 = 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  Icon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows, top row first. This call also releases libpng's
  // state, which is why the success path has no png_image_free.
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(message);
  }
  return icon;
}

// content_security_policy is left unset here, which stands for no policy.
std::expected<Context, ContextError> inner() {
  Context context;
  auto version = updater::semver::parse(ipc::dto::APP_VERSION);
  if (!version) return std::unexpected(ContextError(ContextError::Kind::Version, std::string(ipc::dto::APP_VERSION)));
  context.package = PackageInfo{
      .product_name = "Morvel",
      .version = std::move(*version),
      .identifier = "id.harvelt.morvel",
      .package_name = "morvel-desktop",
      .authors = {},
      .description = "The desktop native core of the Morvel companion; its host preview uses the shared renderer",
  };
  context.frontend_dist = "../dist";
  auto dev_server = parse_dev_server(DEV_SERVER_URL);
  if (!dev_server) return std::unexpected(ContextError(ContextError::Kind::DevServer, dev_server.error()));
  context.dev_server = std::move(*dev_server);
  context.windows.push_back(main_window());

  context.plugins = plugin_table();
  auto rules = access_rules();
  if (!rules) return std::unexpected(rules.error());
  context.access_rules = std::move(*rules);

  context.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns"};
  context.bundle.external_bin = {"binaries/espflash"};
  // Points at a static table that lives until the program ends, so copies of the Context may share
  // it.
  context.assets = &assets::AssetTable::embedded();
  for (auto hash : assets::script_hashes()) context.script_hashes.emplace_back(hash);

  // The icon list above must keep at least one ".png" name, because the iterator is used without a
  // test for the end. As listed, it picks "icons/32x32.png", so order decides the default icon.
  const auto first_png = std::find_if(context.bundle.icons.begin(), context.bundle.icons.end(),
                                      [](const std::string& name) { return name.ends_with(".png"); });
  // A name the bundle does not hold gives empty bytes, which libpng refuses, so it surfaces as an
  // Icon error.
  auto icon = decode_png(bundle_icon(*first_png));
  if (!icon) return std::unexpected(ContextError(ContextError::Kind::Icon, icon.error()));
  context.default_icon = std::move(*icon);
  return context;
}

}  // namespace application_context
