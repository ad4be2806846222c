/*
 * Makes flash settings whose executable lookup joins the build-time folder with a program name,
 * without checking that it exists.
 */
#include "support/flash_tool.hpp"

namespace test_support {

std::filesystem::path flash_tool_dir() { return MORVEL_FLASH_TOOL_DIR; }

firmware::FlashSettings stand_in_flash_settings() {
  firmware::FlashSettings settings;
  settings.executable = [] { return std::optional<std::filesystem::path>(flash_tool_dir() / "morvel"); };
  return settings;
}

}  // namespace test_support
