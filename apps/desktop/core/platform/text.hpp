#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// ASCII-only lower-casing: letters A-Z become a-z, every other byte is kept.
std::string ascii_lower(std::string_view text);

}  // namespace platform::text
