#pragma once

// The start-up figures the log reports at first paint, read from the texts
// the kernel gives about this process. A text that does not hold a figure
// (another kernel's layout, a field out of range) gives the reason instead.

#include <expected>
#include <string>
#include <string_view>

namespace runtime::process_figures {

// Milliseconds from the process's start to `boot_ms` (now, on the boot
// clock), from the one line of /proc/self/stat: the start time is its field
// 22, in clock ticks, `ticks_per_second` of them a second.
[[nodiscard]] std::expected<long, std::string> ms_since_start(std::string_view stat_line, long long boot_ms,
                                                              long ticks_per_second);

// Resident memory in KiB, from the text of /proc/self/status (its line
// "VmRSS:   1234 kB").
[[nodiscard]] std::expected<long, std::string> resident_kib(std::string_view status);

}  // namespace runtime::process_figures
