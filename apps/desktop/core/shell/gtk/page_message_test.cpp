#include "shell/gtk/page_message.hpp"

#include <string>

#include <glib-object.h>
#include <gtest/gtest.h>

namespace shell::gtk {
namespace {

// Values made by a script engine of their own, as a page's message arrives.
class PageMessage : public testing::Test {
 protected:
  void TearDown() override { g_object_unref(context_); }

  bool may_be_a_call(const std::string& script, std::size_t max_bytes) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
    const bool judged = gtk::may_be_a_call(value, max_bytes);
    g_object_unref(value);
    return judged;
  }

  JSCContext* context_ = jsc_context_new();
};

TEST_F(PageMessage, ATextIsJudgedByItsLengthInThePage) {
  struct Row {
    const char* script;
    bool may_be;
  };
  const Row rows[] = {
      {"'x'.repeat(16)", true},
      {"''", true},
      {"'x'.repeat(17)", false},
      // Sixteen units, 48 bytes in UTF-8: left for the reader of the bytes.
      {"'\\u20AC'.repeat(16)", true},
      // Two units, however the page writes them.
      {"'\\u{1F600}'.repeat(8)", true},
      {"'\\u{1F600}'.repeat(9)", false},
      // Not a text at all, whatever its length or text form says.
      {"42", false},
      {"({length: 1, toString() { return '{}'; }})", false},
      {"['{}']", false},
      {"new String('{}')", false},
      {"null", false},
      {"undefined", false},
  };
  for (const Row& row : rows) EXPECT_EQ(may_be_a_call(row.script, 16), row.may_be) << row.script;
}

}  // namespace
}  // namespace shell::gtk
