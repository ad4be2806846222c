#pragma once

// Running applications and application icons from the macOS shared
// workspace. Each call opens its own autorelease scope.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/apps.hpp"

namespace platform::macos::apps {

// The workspace's running applications in its order: regular ones only,
// classified as applications (not protected, not unknown) and not this program.
std::vector<platform::apps::RunningApp> running_apps();

// The PNG file of an application's icon, from the bitmap representation
// closest to 64 pixels wide (the narrowest at least 64 wide, else the widest).
std::optional<std::vector<std::uint8_t>> icon_png(std::string_view bundle_id);

}  // namespace platform::macos::apps
