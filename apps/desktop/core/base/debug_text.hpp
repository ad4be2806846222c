#pragma once

#include <string>
#include <string_view>

namespace base::debug_text {

// The text in double quotes, with quotes, backslashes and control characters
// escaped ("\"", "\\", "\n", "\u{1b}"), so that a stop message or log line
// shows exactly which text was at fault even when it holds odd bytes.
std::string quoted(std::string_view text);

}  // namespace base::debug_text
