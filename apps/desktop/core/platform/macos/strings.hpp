#pragma once

// Texts out of system strings, as the macOS services read them.

#include <optional>
#include <string>

#include "platform/macsys/types.hpp"

namespace platform::macos {

// The string's UTF-8 form with ill-formed sequences replaced by U+FFFD; none
// for a missing string or one without a UTF-8 form.
std::optional<std::string> utf8_text(macsys::CFStringRef string);

}  // namespace platform::macos
