#pragma once

#include <string_view>

namespace base {

// The one way the program stops on a condition it does not continue from
// (poisoned lock, thread that cannot start, invalid built-in data, exhausted
// ids): logs the message at error level and aborts.
[[noreturn]] void fatal(std::string_view message);

}  // namespace base
