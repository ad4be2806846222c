#pragma once

// What a page sends through its message handler, judged before it is read:
// copying a text out of the page's script engine (and converting it to UTF-8)
// costs as much as the text is long, so one longer than any call is refused
// by its length alone.

#include <cstddef>

#include <jsc/jsc.h>

namespace shell::gtk {

// Whether `value` is a text of at most `max_bytes` bytes as far as its length
// in the page tells: that length counts UTF-16 code units, each of which
// takes at least one byte in UTF-8, so a text past `max_bytes` units is past
// it in bytes too. A text within it may still be longer in UTF-8. Anything
// but a text is no call.
bool may_be_a_call(JSCValue* value, std::size_t max_bytes);

}  // namespace shell::gtk
