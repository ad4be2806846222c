// What the README says a firmware update without the flashing tool shows,
// read out of the README and checked against the running companion: the
// window's text, the activity log's entry, the firmware status's message and
// the program's log line. The README's recipe test runs it too.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/logging.hpp"
#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

// The README of the sources this build was made from (its cache names them).
std::string readme() {
  std::ifstream cache(std::filesystem::path(MORVEL_BUILD_DIR) / "CMakeCache.txt");
  const std::string key = "CMAKE_HOME_DIRECTORY:INTERNAL=";
  std::string entry;
  while (std::getline(cache, entry) && !entry.starts_with(key)) {
  }
  if (!entry.starts_with(key)) return {};
  std::ifstream in(std::filesystem::path(entry.substr(key.size())) / "README.md");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The README's paragraph that starts with `opening`, its lines joined.
std::string paragraph(const std::string& text, const std::string& opening) {
  const auto start = text.find(opening);
  if (start == std::string::npos) return {};
  const auto end = text.find("\n\n", start);
  std::string found = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  for (auto& c : found) {
    if (c == '\n') c = ' ';
  }
  return found;
}

// Every match of the pattern's first group, in order.
std::vector<std::string> all(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern); it != std::sregex_iterator(); ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

class ReadmeWindow : public test_support::CompanionWindow {};

TEST_F(ReadmeWindow, AFirmwareUpdateWithoutTheToolShowsWhatTheReadmeSays) {
  const auto said = paragraph(readme(), "The flashing tool (`espflash`) is not included");
  // In order: the window's text, the activity log's, the firmware status's message.
  const auto quoted = all(said, std::regex(R"re("([^"]+)")re"));
  const auto logged = all(said, std::regex("`(firmware: [^`]+)`"));
  ASSERT_EQ(quoted.size(), 3U) << said;
  ASSERT_EQ(logged.size(), 1U) << said;

  base::logging::Capture log;
  remove_flash_tool();
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Device"));
  ASSERT_TRUE(press("tab", "Firmware"));
  ASSERT_TRUE(press("button", "Flash firmware")) << page_text();
  ASSERT_TRUE(press("button", "Flash now")) << page_text();
  const std::string line = R"(return document.querySelector("[data-firmware-line]")?.textContent ?? null;)";
  EXPECT_TRUE(until([&] { return js(line) == nlohmann::json(quoted[0]).dump(); })) << js(line);
  screenshot("readme-firmware-tool-missing");

  // The activity log's entry, as the page reads it, has no detail.
  const auto failed = nlohmann::json::parse(js(R"(
    const log = await window.__MORVEL__.invoke("get_activity_log", { limit: 256 });
    return log.filter((entry) => entry.type === "firmwareUpdateFailed");)"), nullptr, false);
  ASSERT_TRUE(failed.is_array() && failed.size() == 1) << failed.dump();
  EXPECT_EQ(failed[0]["summary"], quoted[1]) << failed.dump();
  EXPECT_TRUE(failed[0]["metadata"].empty()) << failed.dump();

  const auto status =
      nlohmann::json::parse(js(R"(return await window.__MORVEL__.invoke("get_firmware_status", {});)"), nullptr, false);
  EXPECT_EQ(status["failure"], "toolMissing") << status.dump();
  EXPECT_EQ(status["message"], quoted[2]) << status.dump();

  bool warned = false;
  for (const auto& record : log.records()) {
    warned |= record.level == base::logging::Level::Warn &&
              base::logging::format_line(record.target, record.message, record.fields) == logged[0];
  }
  EXPECT_TRUE(warned) << "no warning " << logged[0];
}

}  // namespace
}  // namespace shell::gtk
