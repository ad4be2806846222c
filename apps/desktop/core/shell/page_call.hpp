#pragma once

// Reading a page's call from the text the page sent: one JSON object naming
// the command ("cmd") and giving its argument object ("args").

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/command.hpp"

namespace shell {

// No record the page sends comes near this; a call nested deeper is refused
// before anything builds or walks it, since copying and freeing a JSON value
// recurse once per level.
inline constexpr std::size_t MAX_PAGE_CALL_DEPTH = 64;

// The answer to a call nested deeper than that.
std::string too_deep_page_call();

// No real call comes near this either: the most a page sends is one settings
// record, and the whole settings file is at most 256 KiB. A longer call is
// refused before anything looks at its text.
inline constexpr std::size_t MAX_PAGE_CALL_BYTES = 1024 * 1024;

// The answer to a text that is no call: not JSON, without a command name or
// an argument object, or longer than any call.
std::string malformed_page_call();

// How deeply arrays and objects nest in `text`, counted outside strings; the
// count stops as soon as it passes `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

// The call from window `window`, or the error text the page gets back.
std::expected<PageCall, std::string> read_page_call(std::string window, std::string_view text);

}  // namespace shell
