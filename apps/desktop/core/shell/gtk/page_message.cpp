/*
 * Judges a script value by type and length, copies texts out as bytes, and counts both steps in
 * process-wide atomics that message_tally reads.
 */
#include "shell/gtk/page_message.hpp"

#include <atomic>

#include <glib-object.h>

namespace shell::gtk {
namespace {

std::atomic<std::size_t> messages_judged{0};
std::atomic<std::size_t> bytes_copied{0};

}  // namespace

bool may_be_a_call(JSCValue* value, std::size_t max_bytes) {
  messages_judged.fetch_add(1, std::memory_order_relaxed);
  // Comes before the length, since an object such as {length: 1} would otherwise pass on its own
  // property.
  if (!jsc_value_is_string(value)) return false;
  // Read on a wrapper of the text, which is not copied for it.
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const bool within = jsc_value_is_number(length) && jsc_value_to_double(length) <= static_cast<double>(max_bytes);
  g_object_unref(length);
  return within;
}

GBytes* copy_message_text(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  if (bytes != nullptr) bytes_copied.fetch_add(g_bytes_get_size(bytes), std::memory_order_relaxed);
  return bytes;
}

MessageTally message_tally() {
  // Two separate loads, so while messages are arriving the pair need not describe one moment.
  return {.messages = messages_judged.load(std::memory_order_relaxed),
          .bytes_copied = bytes_copied.load(std::memory_order_relaxed)};
}

}  // namespace shell::gtk
