/*
 * Tells a start at login by one argument equal to the whole flag; an empty list gives false.
 */
#include "runtime/window_lifecycle.hpp"

#include <algorithm>

#include "shell/autostart.hpp"

namespace runtime::window_lifecycle {

bool launched_at_login(std::span<const std::string> arguments) {
  return std::ranges::any_of(arguments, [](const std::string& argument) { return argument == shell::autostart::AUTOSTART_FLAG; });
}

}  // namespace runtime::window_lifecycle
