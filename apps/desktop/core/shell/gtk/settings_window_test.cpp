// The Settings page in the running companion: launch at login written and
// removed as the program's autostart entry with the tray following, the
// activity log and a social reaction in developer mode against the device
// simulator, and the diagnostics copy landing on the real clipboard.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "runtime/tray.hpp"
#include "shell/gtk/companion_window_fixture.hpp"
#include "shell/gtk/page_view.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

class SettingsWindow : public test_support::CompanionWindow {
 protected:
  // The tray's launch-at-login item: unset while it is missing.
  std::optional<bool> tray_launch_checked() {
    for (const auto& item : shell().tray_items()) {
      if (item.id == runtime::lifecycle::LAUNCH_ITEM) return item.checked;
    }
    return std::nullopt;
  }

  // Whether some file of the web view's storage holds `text` (as UTF-8 or
  // UTF-16, as the storage may keep it).
  bool stored(std::string_view text) const {
    std::string wide;
    for (const char c : text) wide += std::string{c, '\0'};
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data_dir() / WEBSITE_DATA_FOLDER, error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes(std::istreambuf_iterator<char>(in), {});
      if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
    }
    return false;
  }

  std::string switch_state(std::string_view name) {
    return js(fmt::format(R"(return [...document.querySelectorAll("[role=switch]")]
        .find((el) => el.labels?.[0]?.textContent.startsWith({}))?.getAttribute("aria-checked") ?? "none";)",
                          nlohmann::json(name).dump()));
  }
};

TEST_F(SettingsWindow, TheStartupSwitchWritesAndRemovesTheAutostartEntryAndTheTrayFollows) {
  start_companion();
  ASSERT_TRUE(press("button", "Settings"));
  ASSERT_TRUE(shows("Start with macOS")) << page_text();
  ASSERT_FALSE(std::filesystem::exists(autostart_entry()));
  ASSERT_EQ(tray_launch_checked(), false);

  ASSERT_TRUE(press("switch", "Start with macOS"));
  ASSERT_TRUE(until([&] { return std::filesystem::exists(autostart_entry()); })) << page_text();
  EXPECT_TRUE(until([&] { return tray_launch_checked() == true; }));
  EXPECT_TRUE(until([&] { return switch_state("Start with macOS") == "\"true\""; }));
  screenshot("settings-startup-on");

  ASSERT_TRUE(press("switch", "Start with macOS"));
  ASSERT_TRUE(until([&] { return !std::filesystem::exists(autostart_entry()); })) << page_text();
  EXPECT_TRUE(until([&] { return tray_launch_checked() == false; }));

  // And from the tray, the page follows.
  ASSERT_TRUE(shell().click_tray_item(runtime::lifecycle::LAUNCH_ITEM));
  EXPECT_TRUE(until([&] { return switch_state("Start with macOS") == "\"true\""; })) << page_text();
  EXPECT_TRUE(std::filesystem::exists(autostart_entry()));
}

TEST_F(SettingsWindow, DeveloperModeShowsTheConnectionLiveAndGreetReachesTheDevice) {
  start_companion();
  ASSERT_TRUE(press("button", "Settings"));
  ASSERT_TRUE(press("tab", "Developer"));
  ASSERT_TRUE(press("switch", "Developer mode"));
  ASSERT_TRUE(shows("Live")) << page_text();

  plug_device();
  ASSERT_TRUE(shows("Handshake succeeded")) << page_text();
  EXPECT_TRUE(shows("Connection opened")) << page_text();
  (void)js(R"(document.querySelector("[data-activity-log] table")?.scrollIntoView(); return true;)");
  screenshot("settings-activity-live");

  ASSERT_TRUE(press("tab", "Social reactions"));
  ASSERT_TRUE(press("button", "Greet")) << page_text();
  EXPECT_TRUE(device().wait_for("event message PlayMascotAction action=0", WAIT));
  // The request shows in the log too.
  ASSERT_TRUE(press("tab", "Activity"));
  EXPECT_TRUE(shows("action greet")) << page_text();
}

TEST_F(SettingsWindow, CopyDiagnosticsPutsTheSummaryOnTheClipboard) {
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Settings"));
  ASSERT_TRUE(press("tab", "Diagnostics"));
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  gtk_clipboard_set_text(clipboard, "", 0);
  ASSERT_TRUE(press("button", "Copy diagnostics"));
  ASSERT_TRUE(shows("Copied")) << page_text();

  gchar* text = gtk_clipboard_wait_for_text(clipboard);
  ASSERT_NE(text, nullptr);
  const std::string written = text;
  g_free(text);
  const auto copied = nlohmann::json::parse(written, nullptr, false);
  ASSERT_TRUE(copied.is_object()) << written;
  EXPECT_EQ(copied["connection"]["state"], "connected");
  EXPECT_FALSE(copied["connection"].contains("generation"));
  EXPECT_FALSE(copied.contains("internals")) << "only in developer mode";
  EXPECT_TRUE(copied["versions"]["app"].is_string());
}

TEST_F(SettingsWindow, TheAppearanceAndDeveloperModeAreKeptAcrossARestart) {
  const auto dark_page = [&] { return js(R"(return document.documentElement.classList.contains("dark");)"); };
  const auto radio_state = [&](std::string_view name) {
    return js(fmt::format(R"(return [...document.querySelectorAll("[role=radio]")]
        .find((el) => el.textContent.trim() === {})?.getAttribute("aria-checked") ?? "none";)",
                          nlohmann::json(name).dump()));
  };

  start_companion();
  ASSERT_EQ(dark_page(), "false") << "the display's own scheme is light";
  ASSERT_TRUE(press("button", "Settings"));
  ASSERT_TRUE(press("radio", "Dark")) << page_text();
  ASSERT_TRUE(until([&] { return dark_page() == "true"; }));
  ASSERT_TRUE(press("tab", "Developer"));
  ASSERT_TRUE(press("switch", "Developer mode"));
  ASSERT_TRUE(until([&] { return switch_state("Developer mode") == "\"true\""; })) << page_text();

  // The program ends and starts again on the same home. WebKit's storage
  // helper outlives the shell in this process and writes the storage a moment
  // after the shell has gone, as it does when a program ends: the next start
  // comes once both are written.
  quit();
  EXPECT_TRUE(until([&] { return stored("morvel.theme") && stored("morvel.developerMode"); }))
      << "the storage was never written";
  start_companion();
  EXPECT_TRUE(until([&] { return dark_page() == "true"; })) << "the page came back light";
  ASSERT_TRUE(press("button", "Settings"));
  EXPECT_EQ(radio_state("Dark"), "\"true\"");
  ASSERT_TRUE(press("tab", "Developer"));
  EXPECT_TRUE(until([&] { return switch_state("Developer mode") == "\"true\""; })) << page_text();
  screenshot("settings-kept-after-restart");
}

}  // namespace
}  // namespace shell::gtk
