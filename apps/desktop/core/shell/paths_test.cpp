/*
 * Runs a table of variable values through the function that takes them as arguments, so the
 * environment of the test process plays no part.
 */
#include "shell/paths.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AppDataDir, ComesFromTheDataHomeThenHomeElseNone) {
  struct Case {
    std::optional<std::string_view> xdg;
    std::optional<std::string_view> home;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/data", "/u/ann", "/data/id.harvelt.morvel"},
      {std::nullopt, "/u/ann", "/u/ann/.local/share/id.harvelt.morvel"},
      {"", "/u/ann", "/u/ann/.local/share/id.harvelt.morvel"},
      {"relative/data", "/u/ann", "/u/ann/.local/share/id.harvelt.morvel"},
      {"/data", std::nullopt, "/data/id.harvelt.morvel"},
      {std::nullopt, std::nullopt, std::nullopt},
      {"", "", std::nullopt},
      {"relative", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = shell::paths::app_data_dir_from(c.xdg, c.home);
    // Compared as optional strings: a case without a directory must give nullopt, and an empty
    // path would not pass for it.
    std::optional<std::string> got;
    if (dir) got = dir->string();
    EXPECT_EQ(got, c.expected) << "XDG_DATA_HOME=" << c.xdg.value_or("<unset>")
                               << " HOME=" << c.home.value_or("<unset>");
  }
}

}  // namespace
