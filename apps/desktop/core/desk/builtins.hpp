#pragma once

// The fourteen profiles the desk ships with: the base of every effective
// configuration, and the whole configuration while there are no settings.

#include <string_view>
#include <vector>

#include "desk/host_os.hpp"
#include "desk/profile.hpp"
#include "platform/shortcut.hpp"

namespace desk::profile {

// The built-in profiles in id order (General first). Windows gets its own
// shortcut forms; every other platform gets the macOS ones.
std::vector<Profile> builtins_for(HostOs os);

// A shortcut of the built-in table. The table is part of the program, so a
// text the grammar refuses stops the program instead of being reported.
platform::shortcut::Shortcut builtin_shortcut(std::string_view text);

}  // namespace desk::profile
