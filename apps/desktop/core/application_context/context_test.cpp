/*
 * Compares the context that inner() assembles with literal expected values, one group of settings
 * per test, and tries the label patterns and the PNG decoder on input of their own. The context
 * tests read one shared instance, built by whichever of them runs first, so none may depend on
 * another having changed it. An ASSERT guards sizes and pointers that later lines index or
 * dereference; EXPECT is used where the test can go on and report more.
 */
#include "application_context/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace application_context {
namespace {

// The static is initialised on the first call only, so inner() runs once per process and
// references or pointers into the context stay comparable between calls.
const Context& context() {
  static const Context assembled = [] {
    auto made = inner();
    // ADD_FAILURE records the error and goes on, because the fatal FAIL works only in functions
    // returning void. The tests then compare against a default Context.
    if (!made) ADD_FAILURE() << made.error().message();
    return made ? std::move(*made) : Context{};
  }();
  return assembled;
}

TEST(Context, IdentityAndVersion) {
  const auto& package = context().package;
  EXPECT_EQ(package.product_name, "Morvel");
  EXPECT_EQ(updater::semver::text(package.version), "0.3.1");
  EXPECT_EQ(package.version, (updater::semver::Version{0, 3, 1, {}, {}}));
  EXPECT_EQ(package.identifier, "id.harvelt.morvel");
  EXPECT_EQ(package.package_name, "morvel-desktop");
  EXPECT_TRUE(package.authors.empty());
  // The size counts bytes, not characters.
  EXPECT_EQ(package.description.size(), 90u);
  EXPECT_EQ(package.description.find('\n'), std::string::npos);
}

TEST(Context, BuildSettings) {
  EXPECT_EQ(context().frontend_dist, "../dist");
  EXPECT_EQ(context().dev_server.scheme, "http");
  EXPECT_EQ(context().dev_server.host, "localhost");
  EXPECT_EQ(context().dev_server.port, 1420);
  // This holds only when no policy is set at all; a policy that is an empty string would fail.
  EXPECT_EQ(context().content_security_policy, std::nullopt);
}

TEST(Context, OneMainWindowCreatedHidden) {
  ASSERT_EQ(context().windows.size(), 1u);
  const WindowConfig* main = context().window("main");
  ASSERT_NE(main, nullptr);
  // Comparing addresses shows that the lookup points into the windows list itself and not at a
  // copy. The label "splash" has no window here, although the access rules grant it commands.
  EXPECT_EQ(main, &context().windows.front());
  EXPECT_EQ(context().window("splash"), nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Morvel");
  EXPECT_EQ(main->width, 400u);
  EXPECT_EQ(main->height, 480u);
  EXPECT_EQ(main->min_width, 360u);
  EXPECT_EQ(main->min_height, 420u);
  EXPECT_EQ(main->max_width, std::nullopt);
  EXPECT_EQ(main->max_height, std::nullopt);
  EXPECT_EQ(main->position, std::nullopt);
  EXPECT_FALSE(main->centered);
  EXPECT_FALSE(main->visible);
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable);
  EXPECT_TRUE(main->decorated && main->shadow);
  EXPECT_FALSE(main->transparent || main->fullscreen || main->maximized || main->always_on_top);
  EXPECT_FALSE(main->skip_taskbar);
}

// Labels are compared whole and with regard to case: "Main" and "main " get nothing, nor do an
// unknown or an empty label. For "splash" the rows allow four event commands, but not listen_any
// in the same group.
TEST(Context, AccessRulesByWindowLabel) {
  struct Row {
    std::string_view window, group, command;
    bool allowed;
  };
  const Row rows[] = {
      {"main", "event", "listen", true},      {"main", "window", "show", true},
      {"main", "app", "version", true},       {"main", "tray", "set_tooltip", true},
      {"main", "webview", "print", true},     {"main", "shell", "open", false},
      {"main", "updater", "check", false},    {"splash", "event", "listen", true},
      {"splash", "event", "unlisten", true},  {"splash", "event", "emit", true},
      {"splash", "event", "emit_to", true},   {"splash", "event", "listen_any", false},
      {"splash", "window", "show", false},    {"splash", "app", "version", false},
      {"Main", "event", "listen", false},     {"main ", "event", "listen", false},
      {"other", "event", "listen", false},    {"", "event", "listen", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(context().allows(row.window, row.group, row.command), row.allowed)
        << row.window << " " << row.group << "|" << row.command;
  }
}

// The star may stand for nothing, so "splash-" matches "splash-*", while "splash" lacks the dash.
// Without a star the whole label must be equal, which rules out "main2".
TEST(LabelPattern, ExactOrWildcardLabels) {
  auto exact = LabelPattern::compile("main");
  auto any_splash = LabelPattern::compile("splash-*");
  ASSERT_TRUE(exact && any_splash);
  EXPECT_TRUE(exact->matches("main"));
  EXPECT_FALSE(exact->matches("main2"));
  EXPECT_TRUE(any_splash->matches("splash-"));
  EXPECT_TRUE(any_splash->matches("splash-one"));
  EXPECT_FALSE(any_splash->matches("splash"));
  for (std::string_view bad : {"", "ma in", "main|x", "mäin"}) EXPECT_FALSE(LabelPattern::compile(bad)) << bad;
}

TEST(Context, UpdaterPluginSettings) {
  const auto& plugins = context().plugins;
  ASSERT_EQ(plugins.size(), 1u);
  const auto& updater = plugins.at("updater");
  // The value is const, so reading with [] cannot add a missing key; the keys read here have to
  // exist.
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_TRUE(updater["endpoints"][0].get<std::string>().starts_with("https://"));
  const auto pubkey = updater["pubkey"].get<std::string>();
  // 152 is a multiple of four, as padded base64 requires: 38 groups of four characters.
  EXPECT_EQ(pubkey.size(), 152u);
  EXPECT_EQ(pubkey.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(updater["requireSignedVersion"], true);
  // Equality covers the whole object, so a further key beside installMode would fail too.
  EXPECT_EQ(updater["windows"], nlohmann::ordered_json({{"installMode", "passive"}}));
  // The keys in their written order.
  std::vector<std::string> keys;
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_THAT(keys, testing::ElementsAre("endpoints", "pubkey", "requireSignedVersion", "windows"));
}

TEST(Context, BundleIconsToolAndDefaultIcon) {
  EXPECT_THAT(context().bundle.icons,
              testing::ElementsAre("icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns"));
  EXPECT_THAT(context().bundle.external_bin, testing::ElementsAre("binaries/espflash"));
  // Each listed path must lead to embedded bytes; a path outside the list answers with an empty
  // result, not an error.
  for (const auto& icon : context().bundle.icons) EXPECT_FALSE(bundle_icon(icon).empty()) << icon;
  EXPECT_TRUE(bundle_icon("icons/64x64.png").empty());

  const Icon& icon = context().default_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of four bytes each make 4096.
  EXPECT_EQ(icon.rgba.size(), 4096u);
  // Transparent corners, an opaque middle: the picture, not a blank.
  EXPECT_EQ(icon.rgba[3], 0);
  // Row 16, column 16 is pixel 528; times four plus three gives byte 2115, its alpha.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(Context, AssetsAndScriptHashes) {
  ASSERT_NE(context().assets, nullptr);
  EXPECT_EQ(context().assets, &assets::AssetTable::embedded());
  EXPECT_EQ(context().script_hashes.size(), 5u);
  EXPECT_TRUE(std::is_sorted(context().script_hashes.begin(), context().script_hashes.end()));
  for (const auto& hash : context().script_hashes) {
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
    // Eight characters for the opening quote and "sha256-", 44 for a 32-byte digest in base64
    // including its one "=", and one for the closing quote: 53.
    EXPECT_EQ(hash.size(), 8u + 44u + 1u) << hash;
  }
}

TEST(DecodePng, RefusesWhatIsNotAPng) {
  const std::vector<unsigned char> not_png{'G', 'I', 'F', '8', '9', 'a'};
  EXPECT_FALSE(decode_png(not_png));
  EXPECT_FALSE(decode_png({}));
  const auto real = bundle_icon("icons/32x32.png");
  // The first half still begins with a valid PNG signature, so the decoder has to notice that the
  // rest is missing.
  EXPECT_FALSE(decode_png(real.first(real.size() / 2)));
}

}  // namespace
}  // namespace application_context
