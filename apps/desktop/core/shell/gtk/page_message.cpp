#include "shell/gtk/page_message.hpp"

#include <glib-object.h>

namespace shell::gtk {

bool may_be_a_call(JSCValue* value, std::size_t max_bytes) {
  if (!jsc_value_is_string(value)) return false;
  // Read on a wrapper of the text, which is not copied for it.
  JSCValue* length = jsc_value_object_get_property(value, "length");
  const bool within = jsc_value_is_number(length) && jsc_value_to_double(length) <= static_cast<double>(max_bytes);
  g_object_unref(length);
  return within;
}

}  // namespace shell::gtk
