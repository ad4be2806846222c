/*
 * Checks the path and the command line as pure functions, then takes an entry through its life on
 * real files: written, read back, marked off, removed, and refused by the file system. Entry paths
 * are passed in directly, so HOME and XDG_CONFIG_HOME play no part. Comparing is_enabled() with a
 * bool checks success and value together, while testing its result bare tells only whether there
 * was an error.
 */
#include "shell/autostart.hpp"

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace shell::autostart {
namespace {

TEST(Autostart, EntryPathFollowsTheConfigFolder) {
  EXPECT_EQ(entry_path_from("/cfg", "/home/ada"), std::filesystem::path("/cfg/autostart/id.harvelt.morvel.desktop"));
  EXPECT_EQ(entry_path_from(std::nullopt, "/home/ada"),
            std::filesystem::path("/home/ada/.config/autostart/id.harvelt.morvel.desktop"));
  EXPECT_EQ(entry_path_from("relative", "/home/ada"),
            std::filesystem::path("/home/ada/.config/autostart/id.harvelt.morvel.desktop"));
  // An empty variable counts as unset, so without a home there is no path.
  EXPECT_EQ(entry_path_from("", std::nullopt), std::nullopt);
  EXPECT_EQ(entry_path_from(std::nullopt, std::nullopt), std::nullopt);
}

TEST(Autostart, ExecLineQuotesThePathAndAddsTheFlag) {
  EXPECT_EQ(exec_line("/opt/morvel/morvel"), "\"/opt/morvel/morvel\" --autostart");
  EXPECT_EQ(exec_line("/opt/My Apps/morvel"), "\"/opt/My Apps/morvel\" --autostart");
  EXPECT_EQ(exec_line("/opt/100%/m"), "\"/opt/100%%/m\" --autostart");
  EXPECT_EQ(exec_line("/opt/a\"b$c`d/m"), R"("/opt/a\\"b\\$c\\`d/m" --autostart)");
  // The raw string shows the entry's own text: one backslash in the path, four in the file.
  EXPECT_EQ(exec_line("/opt/a\\b/m"), R"("/opt/a\\\\b/m" --autostart)");
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  morvel::test_support::TempDir home;
  const auto entry = home.path() / "config" / "autostart" / "id.harvelt.morvel.desktop";
  LaunchAtLogin launch(entry, "/usr/local/bin/morvel");
  // The folders config and autostart do not exist yet: the open fails with ENOENT, which is off
  // and no error, and enable() must make both.
  ASSERT_EQ(launch.is_enabled(), false);
  ASSERT_TRUE(launch.enable());
  EXPECT_EQ(launch.is_enabled(), true);
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(text, testing::StartsWith("[Desktop Entry]\nType=Application\nName=Morvel\n"));
  EXPECT_THAT(text, testing::HasSubstr("\nExec=\"/usr/local/bin/morvel\" --autostart\n"));
  EXPECT_FALSE(std::filesystem::exists(entry.string() + ".new"));

  ASSERT_TRUE(launch.enable()) << "enabling twice rewrites the same entry";
  ASSERT_TRUE(launch.disable());
  EXPECT_EQ(launch.is_enabled(), false);
  EXPECT_TRUE(launch.disable()) << "an entry that is gone is already off";
}

TEST(Autostart, AnEntryMarkedHiddenCountsAsOff) {
  morvel::test_support::TempDir home;
  const auto entry = home.path() / "id.harvelt.morvel.desktop";
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    // The temporary stream closes at the end of this statement, so the text is written out before
    // is_enabled() opens the file; the second round truncates the first.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nExec=morvel --autostart\n" << line << "\n";
    EXPECT_EQ(LaunchAtLogin(entry, "/bin/morvel").is_enabled(), false) << line;
  }
}

TEST(Autostart, AnEntryThatCannotBeReadIsAnError) {
  morvel::test_support::TempDir home;
  // A link to itself: neither opened nor looked at, whoever runs the test.
  const auto entry = home.path() / "id.harvelt.morvel.desktop";
  std::filesystem::create_symlink(entry, entry);
  const auto enabled = LaunchAtLogin(entry, "/bin/morvel").is_enabled();
  ASSERT_FALSE(enabled);
  // The reason is that of the failed open (ELOOP), saved before the lookup that follows it.
  EXPECT_EQ(enabled.error(), entry.string() + " cannot be read: Too many levels of symbolic links");
}

TEST(Autostart, AFolderThatCannotBeMadeIsAnError) {
  morvel::test_support::TempDir home;
  std::ofstream(home.path() / "blocker") << "a file where the folder would go";
  // The folder's path runs through a regular file, so create_directories fails and enable()
  // returns before it stages anything.
  LaunchAtLogin launch(home.path() / "blocker" / "autostart" / "x.desktop", "/bin/morvel");
  auto enabled = launch.enable();
  ASSERT_FALSE(enabled);
  EXPECT_THAT(enabled.error(), testing::HasSubstr("cannot be made"));
}

}  // namespace
}  // namespace shell::autostart
