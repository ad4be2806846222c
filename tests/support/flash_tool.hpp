#pragma once

// The stand-in flashing tool, built for tests into a folder of its own. Tests
// reach it the way the program reaches the real tool: through the flash
// settings' executable, here a would-be program in that folder.

#include <filesystem>

#include "firmware/flash.hpp"

namespace test_support {

// The variable that names the stand-in's control file.
inline constexpr const char* FLASH_CONTROL_VARIABLE = "MORVEL_ESPFLASH_CONTROL";

// The folder holding the stand-in "espflash".
std::filesystem::path flash_tool_dir();

// Default flash settings, except that the tool is looked up in that folder.
firmware::FlashSettings stand_in_flash_settings();

}  // namespace test_support
