// The rules every shell keeps, seen through the recording shell.

#include "shell/app_handle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/recording.hpp"

namespace shell {
namespace {

using nlohmann::ordered_json;

TEST(AppHandle, RefusesBadEventNamesAndWindowLabelsUnsent) {
  RecordingShell shell;
  // Covers an empty name, a space, a newline at the very end, a quote and a letter outside ASCII.
  for (std::string_view name : {"", "desk status", "desk://status\n", "a\"b", "ä"}) {
    auto sent = shell.emit(name, nullptr);
    ASSERT_FALSE(sent) << name;
    EXPECT_THAT(sent.error(), testing::EndsWith("is not an event name"));
  }
  // "splash/1" and "main:" hold characters an event name may have but a label may not.
  for (std::string_view label : {"", "main window", "splash/1", "main:"}) {
    auto sent = shell.emit_to(label, "splash-close", nullptr);
    ASSERT_FALSE(sent) << label;
    EXPECT_THAT(sent.error(), testing::EndsWith("is not a window label"));
  }
  EXPECT_TRUE(shell.emit("activity-log://event", nullptr));
  EXPECT_TRUE(shell.emit_to("splash_2", "splash-phase", "looking"));
  // The nine refused sends left no trace; only the two good ones were recorded.
  EXPECT_EQ(shell.events().size(), 2u);
}

TEST(AppHandle, WindowsAndTrayChangeOnTheMainThreadOnly) {
  RecordingShell shell;
  application_context::WindowConfig config;
  config.label = "main";
  config.visible = false;
  // A failed ASSERT inside the lambda leaves only the lambda, so the join below is still reached.
  std::thread other([&] {
    auto opened = shell.open_window(config);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), "a window is changed on the main thread only");
    auto tray = shell.create_tray(TraySpec{}, nullptr);
    ASSERT_FALSE(tray);
    EXPECT_EQ(tray.error(), "the tray is changed on the main thread only");
  });
  other.join();
  // The refusal came before the backend was asked, so no window exists and the same config can be
  // opened below.
  EXPECT_FALSE(shell.window("main"));

  ASSERT_TRUE(shell.open_window(config));
  // An open window can be hidden: `visible` was false in the config.
  EXPECT_FALSE(shell.window_visible("main"));
  ASSERT_TRUE(shell.show_window("main"));
  EXPECT_TRUE(shell.window_visible("main"));
  EXPECT_FALSE(shell.open_window(config)) << "one window per label";
  ASSERT_TRUE(shell.close_window("main"));
  // Closing removes the window, so its label is unknown again and showing it fails.
  EXPECT_FALSE(shell.show_window("main"));
}

// Catches the answer to one page call. The optional stays empty until an answer comes, which tells
// a pending call from a refused one.
struct Answered {
  std::optional<Reply::Answer> answer;
  std::move_only_function<void(Reply::Answer)> sink() {
    // Captures `this`, so the object must stay in place for as long as the reply may still answer.
    return [this](Reply::Answer given) { answer = std::move(given); };
  }
};

TEST(AppHandle, ShellCommandsRunOnlyWhereTheAccessRulesAllowThem) {
  RecordingShell shell(std::nullopt, [](std::string_view window, std::string_view group, std::string_view command) {
    // "main" may call everything, "splash" only the listen command of the event group.
    return window == "main" || (window == "splash" && group == "event" && command == "listen");
  });
  // An empty `refused` means the call must succeed; otherwise it holds the exact error text.
  struct Row {
    std::string window, name;
    std::optional<std::string> refused;
  };
  // The last row has no bar, so its command is empty and does not match "listen", although the
  // group does.
  const Row rows[] = {
      {"main", "plugin:window|show", std::nullopt},
      {"splash", "plugin:event|listen", std::nullopt},
      {"splash", "plugin:window|show", "plugin:window|show is not allowed in the window \"splash\""},
      {"splash", "plugin:event|emit", "plugin:event|emit is not allowed in the window \"splash\""},
      {"splash", "plugin:event", "plugin:event is not allowed in the window \"splash\""},
  };
  for (const auto& row : rows) {
    Answered answered;
    shell.call_from_page(row.window, row.name, nlohmann::json::object(), answered.sink());
    ASSERT_TRUE(answered.answer) << row.name;
    if (row.refused) {
      ASSERT_FALSE(*answered.answer) << row.name;
      EXPECT_EQ(answered.answer->error(), *row.refused);
    } else {
      EXPECT_TRUE(*answered.answer) << row.name;
    }
  }
  // Of the five calls only the two allowed ones reached the backend, in the order they were made.
  EXPECT_THAT(shell.shell_commands(), testing::ElementsAre("main plugin:window|show", "splash plugin:event|listen"));

  // Built without an access check, so even "main" is refused a command it was allowed above.
  RecordingShell closed;
  Answered answered;
  closed.call_from_page("main", "plugin:event|listen", nlohmann::json::object(), answered.sink());
  EXPECT_EQ(answered.answer->error(), "plugin:event|listen is not allowed in the window \"main\"");
}

TEST(AppHandle, ProgramCommandsGoToTheHandlerFromEveryWindow) {
  RecordingShell shell;
  Answered before;
  // No handler is installed yet, and the call is still answered, with an error.
  shell.call_from_page("main", "get_config", nlohmann::json::object(), before.sink());
  EXPECT_EQ(before.answer->error(), "command get_config not found");

  std::vector<std::string> seen;
  // Holds a reply beyond the handler's return, as a command that finishes later would.
  std::optional<Reply> kept;
  // Four outcomes chosen by name: answered later, rejected, dropped unanswered and resolved at
  // once.
  shell.set_command_handler([&](PageCall call, Reply reply) {
    seen.push_back(call.window + " " + call.name + " " + call.args.dump());
    if (call.name == "later") {
      kept.emplace(std::move(reply));
    } else if (call.name == "fails") {
      reply.reject("unknown display mode: \u201cwide\u201d");
    } else if (call.name == "forgets") {
      // Let go unanswered.
    } else {
      reply.resolve(ordered_json{{"ok", true}});
    }
  });
  Answered ok, fails, forgets, later;
  shell.call_from_page("splash", "get_app_info", nlohmann::json::object(), ok.sink());
  shell.call_from_page("main", "fails", nlohmann::json{{"mode", "wide"}}, fails.sink());
  shell.call_from_page("main", "forgets", nlohmann::json::object(), forgets.sink());
  shell.call_from_page("main", "later", nlohmann::json::object(), later.sink());
  EXPECT_EQ(ok.answer->value().dump(), R"({"ok":true})");
  EXPECT_EQ(fails.answer->error(), "unknown display mode: \u201cwide\u201d");
  // Dropping the reply unanswered gives the page an error, so its call does not hang.
  EXPECT_EQ(forgets.answer->error(), "forgets ended without an answer");
  EXPECT_FALSE(later.answer);
  // A reply may be resolved from another thread; the join makes the answer safe to read on the
  // next line.
  std::thread([&] { kept->resolve(7); }).join();
  EXPECT_EQ(later.answer->value(), 7);
  // Destroying a reply that was already answered must not replace the 7 with the error for a
  // dropped one.
  kept.reset();
  EXPECT_EQ(later.answer->value(), 7) << "an answered reply answers once";
  EXPECT_THAT(seen, testing::ElementsAre("splash get_app_info {}", R"(main fails {"mode":"wide"})",
                                         "main forgets {}", "main later {}"));
}

TEST(AppHandle, TrayMenuKeepsItsItemsInOrder) {
  RecordingShell shell;
  std::vector<std::string> clicked;
  TraySpec spec;
  spec.id = "morvel";
  spec.tooltip = "Morvel · Desktop 0.3.1";
  // The last value of each item is its check mark: none for a plain item, false for one that can
  // be ticked but is not.
  spec.items = {{"status", "Not connected", false, std::nullopt},
                {"open", "Open Morvel", true, std::nullopt},
                {"launch", "Launch at login", true, false},
                {"quit", "Quit", true, std::nullopt}};
  ASSERT_TRUE(shell.create_tray(spec, [&](const std::string& id) { clicked.push_back(id); }));
  EXPECT_FALSE(shell.create_tray(TraySpec{}, nullptr)) << "one tray";
  // Position 1 lies between "status" and "open", so "launch" moves from index 2 to 3.
  ASSERT_TRUE(shell.insert_tray_item(1, {"update", "Update…", true, std::nullopt}));
  // Items are found by id, so the shifted position does not matter.
  ASSERT_TRUE(shell.update_tray_item({"launch", "Launch at login", true, true}));
  ASSERT_TRUE(shell.remove_tray_item("update"));
  // The id is gone after the first removal, so a second one is refused rather than ignored.
  EXPECT_FALSE(shell.remove_tray_item("update"));
  EXPECT_FALSE(shell.update_tray_item({"nothing", "x", true, std::nullopt}));
  // Only four items are left, so position 9 lies past the end and is refused, not moved to the
  // end.
  EXPECT_FALSE(shell.insert_tray_item(9, {"late", "x", true, std::nullopt}));
  ASSERT_TRUE(shell.set_tray_tooltip("Morvel · Desktop 0.3.1 · Firmware 0.1.4"));
  shell.click_tray_item("quit");

  std::vector<std::string> ids;
  for (const auto& item : shell.tray_items()) ids.push_back(item.id);
  EXPECT_THAT(ids, testing::ElementsAre("status", "open", "launch", "quit"));
  // Index 2 is "launch" again once "update" is gone, and it kept the tick set while it stood at
  // index 3.
  EXPECT_EQ(shell.tray_items()[2].checked, true);
  EXPECT_EQ(shell.tray_tooltip(), "Morvel · Desktop 0.3.1 · Firmware 0.1.4");
  EXPECT_THAT(clicked, testing::ElementsAre("quit"));
}

TEST(AppHandle, AnExitRequestKeepsItsCode) {
  RecordingShell shell;
  // No value, rather than 0, because 0 is itself a code an exit can be requested with.
  EXPECT_EQ(shell.exit_code(), std::nullopt);
  std::thread([&] { shell.request_exit(3); }).join();
  EXPECT_EQ(shell.exit_code(), 3);
}

// The handler runs within the request, on the requesting thread, for every
// request; one installed once an exit was asked for runs at once, so a stop
// asked for early is not lost. A replaced handler runs no more.
TEST(AppHandle, EveryExitRequestRunsTheHandlerOnTheRequestingThread) {
  RecordingShell shell;
  std::vector<std::pair<std::string, std::thread::id>> ran;
  const auto handler = [&](std::string name) {
    // `name` is copied because the parameter ends when the outer lambda returns; `ran` is taken by
    // reference so every handler writes to one list.
    return [&ran, name] { ran.emplace_back(name, std::this_thread::get_id()); };
  };
  shell.set_exit_request_handler(handler("first"));
  EXPECT_TRUE(ran.empty()) << "nothing was asked for yet";

  std::thread::id requester;
  std::thread([&] {
    requester = std::this_thread::get_id();
    shell.request_exit(0);
  }).join();
  // The thread has been joined, so both `ran` and `requester` can be read here without a lock.
  EXPECT_THAT(ran, testing::ElementsAre(std::pair{std::string("first"), requester}));

  ran.clear();
  // The request made above still counts, so this installation runs the new handler at once, on the
  // installing thread.
  shell.set_exit_request_handler(handler("second"));
  EXPECT_THAT(ran, testing::ElementsAre(std::pair{std::string("second"), std::this_thread::get_id()}))
      << "installed after a request";
  shell.request_exit(0);
  // One run from the installation and one from the second request; "first" would have made it
  // three had it still been installed.
  EXPECT_EQ(ran.size(), 2U);
  EXPECT_EQ(ran.back().first, "second");
}

}  // namespace
}  // namespace shell
