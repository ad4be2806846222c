#pragma once

// What a page sends through its message handler, judged before it is read:
// copying a text out of the page's script engine (and converting it to UTF-8)
// costs as much as the text is long, so one longer than any call is refused
// by its length alone.

#include <cstddef>

#include <glib.h>
#include <jsc/jsc.h>

namespace shell::gtk {

// Whether `value` is a text of at most `max_bytes` bytes as far as its length
// in the page tells: that length counts UTF-16 code units, each of which
// takes at least one byte in UTF-8, so a text past `max_bytes` units is past
// it in bytes too. A text within it may still be longer in UTF-8. Anything
// but a text is no call.
bool may_be_a_call(JSCValue* value, std::size_t max_bytes);

// The text of a message that may be a call, copied out of the page as UTF-8
// with its length, so that a NUL the page put in it stays part of it. Null
// when the engine cannot convert it (a lone surrogate has no UTF-8 form).
GBytes* copy_message_text(JSCValue* value);

// What this process has taken in from pages: every message judged by
// may_be_a_call and every byte copied by copy_message_text. Shows that a text
// was refused unread, or that a page never sent it.
struct MessageTally {
  std::size_t messages = 0;
  std::size_t bytes_copied = 0;
};
MessageTally message_tally();

}  // namespace shell::gtk
