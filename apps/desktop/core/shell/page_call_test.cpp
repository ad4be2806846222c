#include "shell/page_call.hpp"

#include <string>

#include <gtest/gtest.h>

#include "support/guarded_text.hpp"

namespace shell {
namespace {

// A call whose "args" holds `levels` nested arrays.
std::string nested_call(std::size_t levels) {
  return R"({"cmd":"save_macro","args":{"spec":)" + std::string(levels, '[') + std::string(levels, ']') + "}}";
}

TEST(PageCall, ACallNestedDeeperThanAnyRecordIsRefusedBeforeItIsRead) {
  // The call's own object and "args" are two levels of it.
  const std::size_t room = MAX_PAGE_CALL_DEPTH - 2;
  struct Case {
    std::size_t levels;
    bool read;
  };
  // The deepest that fits in a call's length: each level takes two bytes.
  const std::size_t deepest = (MAX_PAGE_CALL_BYTES - nested_call(0).size()) / 2;
  for (const Case& test : {Case{room, true}, Case{room + 1, false}, Case{100'000, false}, Case{deepest, false}}) {
    SCOPED_TRACE(test.levels);
    const auto call = read_page_call("main", nested_call(test.levels));
    if (test.read) {
      ASSERT_TRUE(call.has_value()) << call.error();
      EXPECT_EQ(call->name, "save_macro");
    } else {
      ASSERT_FALSE(call.has_value());
      EXPECT_EQ(call.error(), "a page call may nest at most 64 levels deep");
    }
  }
}

TEST(PageCall, ACallLongerThanAnyCallIsRefusedBeforeItIsRead) {
  const std::string call = R"({"cmd":"get_app_info","args":{}})";
  // Blanks are allowed around a JSON value.
  const auto padded = [&](std::size_t bytes) { return call + std::string(bytes - call.size(), ' '); };
  ASSERT_TRUE(read_page_call("main", padded(MAX_PAGE_CALL_BYTES)).has_value());
  // Megabytes of which only the first and last page can be read: looking for
  // a NUL, the nesting or the JSON in it would fault on the pages between.
  const morvel::test_support::GuardedText huge(2048, ' ');
  const std::string one_byte_more = padded(MAX_PAGE_CALL_BYTES + 1);
  for (const std::string_view text : {std::string_view(one_byte_more), huge.text()}) {
    SCOPED_TRACE(text.size());
    const auto refused = read_page_call("main", text);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "a page call must name a command and give an argument object");
  }
}

TEST(PageCall, BracketsInsideTextDoNotCountAsNesting) {
  struct Case {
    std::string text;
    std::size_t depth;
  };
  const std::string many(1000, '[');
  for (const Case& test : {
           Case{R"({"a":"[[[[{{{{"})", 1},
           Case{R"({"a":"\"[[[[","b":[1]})", 2},
           Case{R"({"a":"\\","b":[[1]]})", 3},
           Case{R"(["]]]]",[["x"]]])", 3},
           Case{"\"" + many + "\"", 0},
       }) {
    SCOPED_TRACE(test.text);
    EXPECT_EQ(nesting_depth(test.text, 2000), test.depth);
  }
  // Deep text in a string is read like any other text.
  const auto call = read_page_call("main", R"({"cmd":"rename_profile","args":{"name":")" + many + "\"}}");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->args["name"], many);
}

TEST(PageCall, TheWindowNameAndArgumentsComeThroughWhole) {
  const auto call = read_page_call(
      "settings", R"({"cmd":"save_macro","args":{"spec":{"id":"m","name":"M","steps":[{"kind":"action","action":{"kind":"playPause"}},{"kind":"delay","ms":50}]}}})");
  ASSERT_TRUE(call.has_value()) << call.error();
  EXPECT_EQ(call->window, "settings");
  EXPECT_EQ(call->name, "save_macro");
  EXPECT_EQ(call->args["spec"]["steps"][0]["action"]["kind"], "playPause");
  EXPECT_EQ(call->args["spec"]["steps"][1]["ms"], 50);
}

TEST(PageCall, WhatIsNotACallIsRefused) {
  using namespace std::string_literals;
  for (const std::string& text : {""s, "[]"s, R"({"cmd":1,"args":{}})"s, R"({"cmd":"x"})"s, R"({"cmd":"x","args":[]})"s,
                                 R"({"cmd":"x","args":{})"s,
                                 // A raw NUL, after the call or inside its text, however whole the call before it.
                                 "{\"cmd\":\"get_app_info\",\"args\":{}}\0junk"s,
                                 "{\"cmd\":\"get_app_info\",\"args\":{}}\0"s,
                                 "{\"cmd\":\"get_app_info\",\"args\":{\"a\":\"x\0y\"}}"s}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto call = read_page_call("main", text);
    ASSERT_FALSE(call.has_value());
    EXPECT_EQ(call.error(), "a page call must name a command and give an argument object");
  }
}

}  // namespace
}  // namespace shell
