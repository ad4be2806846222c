#include "shell/gtk/tray.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "application_context/context.hpp"
#include "support/temp_dir.hpp"

namespace shell::gtk {
namespace {

std::vector<std::string> describe(const std::vector<TrayItem>& items) {
  std::vector<std::string> lines;
  for (const auto& item : items) {
    std::string line = item.id + " " + item.text + (item.enabled ? "" : " (off)");
    if (item.checked) line += *item.checked ? " [x]" : " [ ]";
    lines.push_back(line);
  }
  return lines;
}

TEST(Tray, MenuWithPlainAndCheckItemsReportsClicksByItemId) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  morvel::test_support::TempDir icons;
  std::vector<std::string> clicked;
  TraySpec spec;
  spec.id = "morvel-test";
  spec.icon = application_context::bundle_icon("icons/32x32.png");
  spec.tooltip = "Morvel · Desktop 0.3.1";
  spec.items = {{"status", "Not connected", false, std::nullopt},
                {"open", "Open Morvel", true, std::nullopt},
                {"launch", "Launch at login", true, false},
                {"quit", "Quit", true, std::nullopt}};
  auto tray = Tray::create(spec, [&](const std::string& id) { clicked.push_back(id); }, icons.path());
  ASSERT_TRUE(tray) << tray.error();
  EXPECT_TRUE(std::filesystem::exists(icons.path() / "morvel-test-tray.png"));
  EXPECT_THAT(describe((*tray)->shown()), testing::ElementsAre("status Not connected (off)", "open Open Morvel",
                                                               "launch Launch at login [ ]", "quit Quit"));
  EXPECT_EQ((*tray)->tooltip(), "Morvel · Desktop 0.3.1");

  ASSERT_TRUE((*tray)->insert(1, {"update", "Update to v0.4.0…", true, std::nullopt}));
  ASSERT_TRUE((*tray)->update({"status", "Connected", false, std::nullopt}));
  ASSERT_TRUE((*tray)->update({"launch", "Launch at login", true, true}));
  EXPECT_FALSE((*tray)->update({"launch", "Launch at login", true, std::nullopt})) << "stays a check item";
  EXPECT_FALSE((*tray)->insert(1, {"open", "Again", true, std::nullopt})) << "ids are unique";
  EXPECT_FALSE((*tray)->insert(9, {"late", "Late", true, std::nullopt}));
  (*tray)->set_tooltip("Morvel · Desktop 0.3.1 · Firmware 0.1.4");
  EXPECT_THAT(describe((*tray)->shown()),
              testing::ElementsAre("status Connected (off)", "update Update to v0.4.0…", "open Open Morvel",
                                   "launch Launch at login [x]", "quit Quit"));
  EXPECT_EQ((*tray)->tooltip(), "Morvel · Desktop 0.3.1 · Firmware 0.1.4");
  EXPECT_TRUE(clicked.empty()) << "the program's own changes are no clicks";

  // A click on a check item reports it and leaves the mark to the program.
  ASSERT_TRUE((*tray)->click("launch"));
  ASSERT_TRUE((*tray)->click("update"));
  ASSERT_TRUE((*tray)->remove("update"));
  EXPECT_FALSE((*tray)->remove("update"));
  EXPECT_FALSE((*tray)->click("update"));
  ASSERT_TRUE((*tray)->click("quit"));
  EXPECT_THAT(clicked, testing::ElementsAre("launch", "update", "quit"));
  EXPECT_EQ((*tray)->shown().at(2).checked, true);
  EXPECT_EQ((*tray)->shown().size(), 4u);

  // Without a tray host on the bus the indicator falls back to a status icon
  // after a while: let that happen too.
  const gint64 until = g_get_monotonic_time() + 1500 * 1000;
  while (g_get_monotonic_time() < until) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(5000);
  }
}

TraySpec small_spec() {
  TraySpec spec;
  spec.id = "morvel-test";
  spec.icon = application_context::bundle_icon("icons/tray.png");
  spec.items = {{"quit", "Quit", true, std::nullopt}};
  return spec;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Tray, ALinkPlantedAtTheIconsNameIsReplacedNotWrittenThrough) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const TraySpec spec = small_spec();
  const std::string icon(reinterpret_cast<const char*>(spec.icon.data()), spec.icon.size());
  // Where the link points: another file of the user's, or a name not taken
  // yet that the link would make.
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "a link to a file" : "a link to a missing file");
    morvel::test_support::TempDir icons;
    morvel::test_support::TempDir elsewhere;
    const fs::path target = elsewhere.path() / "notes.txt";
    if (target_exists) std::ofstream(target) << "the user's own notes";
    fs::create_symlink(target, icons.path() / "morvel-test-tray.png");

    auto tray = Tray::create(spec, nullptr, icons.path());
    ASSERT_TRUE(tray) << tray.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(icons.path() / "morvel-test-tray.png")));
    EXPECT_EQ(file_text(icons.path() / "morvel-test-tray.png"), icon);
    if (target_exists) {
      EXPECT_EQ(file_text(target), "the user's own notes");
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    }
    // Only the icon is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(icons.path()), fs::directory_iterator()), 1);
  }
}

TEST(Tray, AnIconFolderOthersCanEnterIsRefused) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  morvel::test_support::TempDir home;
  const fs::path icons = home.path() / "icons";
  fs::create_directory(icons);
  fs::permissions(icons, fs::perms(0777));
  auto tray = Tray::create(small_spec(), nullptr, icons);
  ASSERT_FALSE(tray);
  EXPECT_THAT(tray.error(), testing::StartsWith("the tray icon's folder " + icons.string() + " is open to other users"));
  EXPECT_TRUE(fs::is_empty(icons));
}

}  // namespace
}  // namespace shell::gtk
