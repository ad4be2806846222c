// The building blocks stand below everything else in the core: a file here may
// include the standard library, fmt, spdlog, ICU and other files of base/, nothing
// of the folders above it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(BaseIncludes, QuotedIncludesStayInsideBase) {
  const fs::path base_dir = fs::path(MORVEL_BASE_DIR);
  ASSERT_TRUE(fs::is_directory(base_dir)) << base_dir;
  std::vector<std::string> offenders;
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(base_dir)) {
    const auto extension = entry.path().extension();
    if (extension != ".hpp" && extension != ".cpp") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
      ++number;
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
      const auto quote = line.find('"', start);
      if (quote == std::string::npos) continue;  // <...>: standard library or a linked library
      if (line.compare(quote + 1, 5, "base/") != 0) {
        offenders.push_back(entry.path().filename().string() + ":" + std::to_string(number) + ": " + line);
      }
    }
  }
  EXPECT_GT(files, 10u);
  EXPECT_TRUE(offenders.empty()) << ::testing::PrintToString(offenders);
}

}  // namespace
