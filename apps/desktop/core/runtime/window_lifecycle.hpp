#pragma once

// Whether the main window counts as shown, and whether this process was
// started at login (when the window stays hidden until the user asks for it).

#include <span>
#include <string>
#include <string_view>

namespace runtime::window_lifecycle {

inline constexpr std::string_view LIFECYCLE_LOCK = "lifecycle lock";

struct WindowLifecycle {
  // The main window has been shown and not hidden since. Start-up clears it
  // for a start at login; showing the main window sets it; a close request
  // of the main window clears it.
  bool visible = true;
};

// Whether any argument, the program's path included, is "--autostart".
bool launched_at_login(std::span<const std::string> arguments);

}  // namespace runtime::window_lifecycle
