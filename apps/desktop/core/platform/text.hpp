#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Trims Unicode white space (the ASCII blanks and controls \t \n \v \f \r, and the
// White_Space characters beyond ASCII such as U+00A0 and U+3000) from both ends
// of a UTF-8 text. Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

// ASCII-only lower-casing: letters A-Z become a-z, every other byte is kept.
std::string ascii_lower(std::string_view text);

}  // namespace platform::text
