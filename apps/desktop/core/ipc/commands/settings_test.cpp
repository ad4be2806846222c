/*
 * Drives the settings commands by name through the dispatch and checks all the places a change may
 * reach: the file on disk, the store's settings and revision, the shell's events, the activity log
 * and the commands sent to the device thread. The fixture opens a store on its own folder through
 * a file layer that can be told to fail. Tests clear the recorded events, make a call and then
 * hand over to expect_saved, expect_failure_logged or expect_unchanged. Event counts are exact, so
 * events left from an earlier call would break them. Some tests drop and reopen the desk, because
 * a prepared file matters only when the store is opened.
 */
#include "ipc/commands/settings.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "config/faulty_files.hpp"
#include "config/store_test_fixture.hpp"
#include "ipc/commands/dispatch_fixture.hpp"
#include "ipc/events.hpp"

namespace {

using config::schema::ConfigFile;
using config::schema::ProfileId;
using ipc::commands::testing::DeviceCommand;
using ipc::commands::testing::DispatchFixture;
using nlohmann::json;

// The log's summary of a failed change. The page gets the particular reason instead, so tests
// compare the two texts separately.
constexpr std::string_view SAVE_FAILED = "Settings could not be saved; nothing changed.";

// Builds a macro of one action step. The name is fixed, so tests tell macros apart by id alone.
json macro(std::string id, json action) {
  return json{{"id", std::move(id)},
              {"name", "Greet"},
              {"steps", json::array({json{{"kind", "action"}, {"action", std::move(action)}}})}};
}

json shortcuts(std::string cw, std::string ccw) {
  return json{{"kind", "shortcuts"}, {"cw", std::move(cw)}, {"ccw", std::move(ccw)}, {"label", "Zoom"}};
}

// The settings commands through the real dispatch, on a settings folder of
// the test's own behind the fault-injecting file layer. The folder starts
// with a saved file holding a custom profile ("custom-1", for
// com.example.editor), the macro "greet" bound to General's first button and
// the unbound macro "spare".
class SettingsCommands : public config::testing::StoreFolder {
 protected:
  void SetUp() override {
    // The base prepares the folder, which has to exist before open() can put a store on it.
    StoreFolder::SetUp();
    desk.emplace(true, open(files));
    // The order counts: binding "greet" is refused as an unknown macro unless that macro has been
    // saved before. The profile added here takes the id "custom-1".
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"save_macro", json{{"spec", macro("greet", json{{"kind", "playPause"}})}}},
             {"save_macro", json{{"spec", macro("spare", json{{"kind", "nextTrack"}})}}},
             {"add_custom_profile", json{{"appId", "com.example.editor"}, {"name", "Editor"}}},
             {"set_binding", json{{"profile", "general"},
                                  {"control", "button1Press"},
                                  {"slot", json{{"action", json{{"kind", "macro"}, {"id", "greet"}}}}}}},
         }) {
      auto answer = desk->call(name, args);
      ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error();
    }
    // Drops what the preparation emitted and sent, so that a test counts only its own events and
    // commands.
    desk->shell.clear_events();
    (void)desk->sent();
  }

  // Read under the lock like the settings themselves. Each saved change raises it by one, and the
  // page sees it as "revision".
  std::uint64_t generation() const {
    return desk->app->config->with_locked([](const auto& store) { return store.generation(); });
  }
  ConfigFile current() const {
    return desk->app->config->with_locked([](const auto& store) { return store.file(); });
  }
  config::ResolvedConfigHandle resolved() const {
    return desk->app->config->with_locked([](const auto& store) { return store.resolved(); });
  }
  // The settings file as written, read back.
  ConfigFile on_disk() const {
    // Text that is not JSON throws here; JSON that is no valid settings file records a failure and
    // gives defaults, so the caller's checks still run.
    auto read = ConfigFile::from_json(json::parse(get("config.json")));
    EXPECT_TRUE(read.has_value());
    return read ? *read : ConfigFile{};
  }
  // Counts at most 1000 entries, so comparing two results shows a new entry only while the log is
  // shorter than that.
  std::size_t log_size() const { return desk->app->activity->recent(1000).size(); }

  // What must hold after a command that changed nothing: the same file, the
  // same settings and revision, nothing sent to the device thread.
  struct Before {
    // The raw bytes are kept beside the parsed settings, so a rewrite with equal settings but
    // another layout would show up too.
    std::string bytes;
    ConfigFile file;
    std::uint64_t generation;
  };
  Before before() const { return Before{get("config.json"), current(), generation()}; }
  // The log event is left out on purpose: a refused edit emits one and a refused argument does
  // not, so the callers check that themselves. Reading sent() also empties it.
  void expect_unchanged(const Before& was) {
    EXPECT_EQ(get("config.json"), was.bytes);
    EXPECT_EQ(current(), was.file);
    EXPECT_EQ(generation(), was.generation);
    EXPECT_TRUE(desk->sent().empty());
    EXPECT_TRUE(desk->shell.events_named(ipc::events::CONFIG_CHANGED_EVENT).empty());
  }
  // The one event a logged failure leaves.
  void expect_failure_logged() {
    auto events = desk->shell.events();
    // Exactly one event means that no configuration change was announced beside the log entry.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, ipc::events::ACTIVITY_LOG_EVENT);
    EXPECT_EQ(events[0].payload["type"], "configSaveFailed");
    EXPECT_EQ(events[0].payload["summary"], SAVE_FAILED);
    // The entry has to be in the stored log as well as in the event, with the same text.
    EXPECT_EQ(desk->app->activity->recent(1).back().summary, SAVE_FAILED);
  }
  // The events and the device command of one saved change, the record
  // emitted being the page's answer unless the command answers another.
  void expect_saved(const ipc::commands::Answer& answer, std::string_view summary, std::uint64_t revision,
                    bool answers_config = true) {
    auto events = desk->shell.events();
    // Needs the events cleared just before the command. The log entry comes first and the new
    // configuration second, and this order is part of the check.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, ipc::events::ACTIVITY_LOG_EVENT);
    EXPECT_EQ(events[0].payload["summary"], summary);
    EXPECT_EQ(events[1].name, ipc::events::CONFIG_CHANGED_EVENT);
    // The change is not addressed to one particular window.
    EXPECT_FALSE(events[1].window.has_value());
    EXPECT_EQ(events[1].payload["revision"], revision);
    // The onboarding commands answer their flags instead of the record, so there the event cannot
    // be compared with the answer.
    if (answers_config) {
      EXPECT_EQ(events[1].payload, *answer);
    }
    EXPECT_EQ(generation(), revision);

    auto sent = desk->sent();
    // One change sends one command to the device thread, and it carries the resolved settings that
    // the store now holds.
    ASSERT_EQ(sent.size(), 1u);
    auto* changed = std::get_if<DeviceCommand::ConfigChanged>(&sent[0].value);
    ASSERT_NE(changed, nullptr);
    EXPECT_EQ(changed->config, resolved());
    // What was written must read back as the settings in memory, so neither can run ahead of the
    // other.
    EXPECT_EQ(on_disk(), current());
  }

  // Declared before the desk so that it is destroyed after it: the store inside the desk works
  // through this object.
  config::testing::FaultyFiles files;
  std::optional<DispatchFixture> desk;
};

// Walks through the commands one after another on the same store and checks the full trail of
// each, then its effect in the file.
TEST_F(SettingsCommands, EachCommandSavesItsChangeTellsTheDeviceAndThePageInOrder) {
  struct Case {
    std::string command;
    json args;
    std::function<void(const ConfigFile&)> holds;
  };
  // at() throws without an override for General. The "greet" binding made in SetUp keeps that
  // override present, even after its rotation is cleared again.
  const auto& general = [](const ConfigFile& file) -> const config::schema::ProfileOverride& {
    return file.profiles.at(ProfileId::General);
  };
  // The cases depend on their order. "custom-2" is added, renamed, put in the pin cycle and
  // deleted, and the brightness of 1 set near the end is what the display case expects to find
  // kept.
  const std::vector<Case> cases{
      {"set_binding",
       json{{"profile", "code"}, {"control", "hold"}, {"slot", json{{"action", json{{"kind", "micMute"}}}, {"label", "Mic"}}}},
       [](const ConfigFile& file) {
         const auto& hold = file.profiles.at(ProfileId::Code).hold;
         // A fatal assertion returns from the lambda, so the optional is not read when it is
         // empty.
         ASSERT_TRUE(hold.has_value());
         EXPECT_EQ(hold->label, "Mic");
       }},
      {"set_binding", json{{"profile", "code"}, {"control", "hold"}, {"slot", nullptr}},
       [](const ConfigFile& file) { EXPECT_FALSE(file.profiles.contains(ProfileId::Code)); }},
      {"set_rotate", json{{"profile", "general"}, {"rotate", shortcuts("Meta+Right", "Meta+Left")}},
       [&](const ConfigFile& file) { EXPECT_EQ(general(file).rotate->kind(), "shortcuts"); }},
      {"set_rotate", json{{"profile", "general"}},
       [&](const ConfigFile& file) { EXPECT_FALSE(general(file).rotate.has_value()); }},
      {"set_held_rotate", json{{"profile", "custom-1"}, {"rotate", shortcuts("Meta+]", "Meta+[")}},
       [](const ConfigFile& file) { EXPECT_TRUE(file.custom_profiles[0].bindings.held_rotate.has_value()); }},
      // Removing the held rotation is no clearing edit, custom profile or not.
      {"set_held_rotate", json{{"profile", "custom-1"}, {"rotate", nullptr}},
       [](const ConfigFile& file) { EXPECT_FALSE(file.custom_profiles[0].bindings.held_rotate.has_value()); }},
      {"assign_app", json{{"profile", "custom-1"}, {"appId", "com.example.notes"}},
       [](const ConfigFile& file) {
         // A newly assigned application goes to the end of the list and the earlier one stays.
         EXPECT_EQ(file.custom_profiles[0].apps, (std::vector<std::string>{"com.example.editor", "com.example.notes"}));
       }},
      {"add_custom_profile", json{{"appId", "com.example.paint"}, {"name", "Paint Pro"}},
       [](const ConfigFile& file) {
         ASSERT_EQ(file.custom_profiles.size(), 2u);
         EXPECT_EQ(file.custom_profiles[1].id, "custom-2");
         EXPECT_EQ(file.custom_profiles[1].name, "Paint Pro");
       }},
      {"rename_profile", json{{"profile", "custom-2"}, {"name", "  Painting  "}},
       [](const ConfigFile& file) { EXPECT_EQ(file.custom_profiles[1].name, "Painting"); }},
      {"set_profile_pin_cycle", json{{"profile", "custom-2"}, {"enabled", true}},
       [](const ConfigFile& file) { EXPECT_TRUE(file.custom_profiles[1].in_pin_cycle); }},
      {"reset_profile", json{{"profile", "custom-1"}},
       [](const ConfigFile& file) { EXPECT_EQ(file.custom_profiles[0].name, "Editor"); }},
      {"delete_profile", json{{"profile", "custom-2"}},
       [](const ConfigFile& file) { EXPECT_EQ(file.custom_profiles.size(), 1u); }},
      {"save_macro", json{{"spec", macro("wave", json{{"kind", "previousTrack"}})}},
       [](const ConfigFile& file) { EXPECT_EQ(file.macros.back().id, "wave"); }},
      {"delete_macro", json{{"id", "spare"}},
       [](const ConfigFile& file) {
         // SetUp saved two macros and the case before added "wave", so removing "spare" leaves 3 -
         // 1 = 2.
         EXPECT_EQ(file.macros.size(), 2u);
         EXPECT_FALSE(std::ranges::any_of(file.macros, [](const auto& m) { return m.id == "spare"; }));
       }},
      {"set_brightness", json{{"step", 5}}, [](const ConfigFile& file) { EXPECT_EQ(file.display.brightness, 5); }},
      {"set_brightness", json{{"step", 1}}, [](const ConfigFile& file) { EXPECT_EQ(file.display.brightness, 1); }},
      {"set_buddy_settings", json{{"reactions", false}, {"intensity", "high"}},
       [](const ConfigFile& file) {
         EXPECT_FALSE(file.buddy.reactions);
         EXPECT_EQ(file.buddy.intensity, config::schema::Intensity::High);
       }},
      {"set_display_settings", json{{"defaultView", "clock"}, {"secondaryView", "cycle"}},
       [](const ConfigFile& file) {
         EXPECT_EQ(file.display.default_view, config::schema::View::Clock);
         EXPECT_TRUE(file.display.secondary_view.is_cycle());
         EXPECT_EQ(file.display.brightness, 1);  // kept
       }},
  };
  for (const auto& [command, args, holds] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    desk->shell.clear_events();
    // Taken before the call, so the check demands a step of exactly one, whatever the cases before
    // have done.
    const auto revision = generation() + 1;
    auto answer = desk->call(command, args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["revision"], revision);
    expect_saved(answer, "Settings saved.", revision);
    // The effect is looked up in the file read back, not in the store's memory.
    holds(on_disk());
  }
}

// Refusals that can be given from the arguments alone must not even be logged.
TEST_F(SettingsCommands, ArgumentsRefusedBeforeTheLockLeaveNoTrace) {
  // The profile texts fail on form: "custom-12345" has five digits where four are the limit, and
  // "Custom-1" and "General" differ from valid ones in a capital letter. The remaining cases take
  // the control, slot, rotation, step, intensity and view checks in turn.
  const std::vector<std::tuple<std::string, json, std::string>> cases{
      {"set_rotate", json{{"profile", "custom-12345"}}, "unknown profile"},
      {"set_rotate", json{{"profile", "Custom-1"}}, "unknown profile"},
      {"delete_profile", json{{"profile", "General"}}, "unknown profile"},
      {"set_binding", json{{"profile", "general"}, {"control", "button2Hold"}},
       "the middle button's Hold is reserved for profile pin"},
      {"set_binding", json{{"profile", "general"}, {"control", "button4Press"}}, "unknown control"},
      {"set_binding",
       json{{"profile", "general"}, {"control", "press"}, {"slot", json{{"action", json{{"kind", "macro"}, {"id", "nope"}}}}}},
       "unknown macro"},
      {"set_binding",
       json{{"profile", "general"}, {"control", "press"}, {"slot", json{{"action", json{{"kind", "shortcut"}, {"keys", "x+"}}}}}},
       "not a valid shortcut"},
      {"set_rotate", json{{"profile", "general"}, {"rotate", shortcuts("x+", "Meta+[")}}, "not a valid shortcut"},
      {"set_brightness", json{{"step", 0}}, "unknown brightness step"},
      {"set_brightness", json{{"step", 6}}, "unknown brightness step"},
      {"set_buddy_settings", json{{"reactions", true}, {"intensity", "Normal"}}, "unknown buddy intensity"},
      {"set_buddy_settings", json{{"reactions", true}, {"intensity", "medium"}}, "unknown buddy intensity"},
      {"set_display_settings", json{{"defaultView", "clock"}, {"secondaryView", "clock"}},
       "the double-press view must differ from the default view"},
      {"set_display_settings", json{{"defaultView", "cycle"}, {"secondaryView", "clock"}}, "unknown default view"},
  };
  // One snapshot serves the whole list, because no case may change anything for the next one.
  const auto was = before();
  const auto logged = log_size();
  for (const auto& [command, args, text] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    auto answer = desk->call(command, args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), text);
  }
  expect_unchanged(was);
  // No event at all is allowed, which is stricter than expect_unchanged and sets these refusals
  // apart from the logged ones.
  EXPECT_TRUE(desk->shell.events().empty());
  EXPECT_EQ(log_size(), logged);
}

TEST_F(SettingsCommands, EditsRefusedUnderTheLockAreLoggedAndChangeNothing) {
  // These arguments have the right form and fail only against the settings themselves. "custom-7"
  // is a well-formed id with no profile behind it, and "greet" cannot be deleted because SetUp
  // bound it to General's first button.
  const std::vector<std::tuple<std::string, json, std::string>> cases{
      {"set_rotate", json{{"profile", "custom-7"}, {"rotate", json{{"kind", "systemVolume"}}}}, "unknown profile"},
      {"set_binding", json{{"profile", "custom-1"}, {"control", "press"}, {"slot", nullptr}},
       "a custom profile is reset as a whole, back to General"},
      {"set_held_rotate", json{{"profile", "general"}, {"rotate", json{{"kind", "systemVolume"}}}},
       "hold and rotate requires keyboard shortcuts"},
      {"rename_profile", json{{"profile", "general"}, {"name", "Mine"}}, "a built-in profile keeps its name"},
      {"rename_profile", json{{"profile", "custom-1"}, {"name", "   "}}, "a profile name cannot be empty"},
      {"delete_profile", json{{"profile", "general"}}, "a built-in profile cannot be deleted"},
      {"reset_profile", json{{"profile", "custom-9"}}, "unknown profile"},
      {"set_profile_pin_cycle", json{{"profile", "general"}, {"enabled", false}},
       "a built-in profile is always in the pin cycle"},
      {"delete_macro", json{{"id", "greet"}}, "This macro is still bound to a control. Unbind it first."},
      {"delete_macro", json{{"id", "nope"}}, "unknown macro"},
      {"save_macro", json{{"spec", json{{"id", "Bad Id"}, {"name", "x"}, {"steps", json::array()}}}},
       "a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {"assign_app", json{{"profile", "custom-3"}, {"appId", "com.example.notes"}}, "unknown profile"},
  };
  for (const auto& [command, args, text] : cases) {
    SCOPED_TRACE(command + " " + args.dump());
    // Every refusal here emits a log event, so the events are cleared for each case to keep the
    // expected count at one.
    desk->shell.clear_events();
    const auto was = before();
    auto answer = desk->call(command, args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), text);
    expect_failure_logged();
    expect_unchanged(was);
  }
}

TEST_F(SettingsCommands, AFailedSaveLeavesFileSettingsRevisionAndDeviceAsTheyWere) {
  struct Fault {
    std::string name;
    std::function<void(config::testing::FaultyFiles&)> arm;
    std::string text;
  };
  // The two faults strike at different steps, writing the new content and moving it into place,
  // but the page is told the same.
  const std::vector<Fault> faults{
      {"write", [](auto& f) { f.fail_writes = -1; }, "Settings could not be saved. Nothing was changed."},
      {"rename", [](auto& f) { f.fail_renames = -1; }, "Settings could not be saved. Nothing was changed."},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // The commands cover the different ways into a save: an edit of a file copy, a store method,
    // the reset, and the onboarding path with its own answer.
    for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
             {"set_brightness", json{{"step", 2}}},
             {"save_macro", json{{"spec", macro("wave", json{{"kind", "previousTrack"}})}}},
             {"reset_config", json::object()},
             {"complete_onboarding", json::object()},
         }) {
      SCOPED_TRACE(command);
      desk->shell.clear_events();
      const auto was = before();
      // The page's record is compared too, as it could differ even where the file and the settings
      // are the same.
      const auto config_before = desk->call("get_config").value();
      fault.arm(files);
      auto answer = desk->call(command, args);
      // Assigns into the same object, since the open store works through it. This lifts the fault
      // before the next round.
      files = config::testing::FaultyFiles{};
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error(), fault.text);
      expect_failure_logged();
      expect_unchanged(was);
      // A failed save must not leave its temporary file behind, whichever step failed.
      EXPECT_FALSE(has("config.json.tmp"));
      EXPECT_EQ(desk->call("get_config").value(), config_before);
    }
  }
  // Once the disk works again the same change goes through.
  ASSERT_TRUE(desk->call("set_brightness", json{{"step", 2}}).has_value());
  // Shows that the earlier failures did not leave the store unable to save.
  EXPECT_EQ(on_disk().display.brightness, 2);
}

TEST_F(SettingsCommands, AnOwedBackupThatCannotBeMadeRefusesTheSave) {
  // An older file must be copied aside before it is first rewritten.
  const std::string v1 = R"({"version":1,"display":{"defaultView":"clock","secondaryView":"cycle","brightness":3}})";
  // The store reads its file when it is opened, so the old desk goes first, the file is replaced,
  // and a new desk is opened on it.
  desk.reset();
  put("config.json", v1);
  // Armed before opening, so the copy cannot be made while opening or at the first save.
  files.fail_copies = -1;
  desk.emplace(true, open(files));
  auto answer = desk->call("set_brightness", json{{"step", 4}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "The original settings could not be backed up. Nothing was changed. Try saving again.");
  expect_failure_logged();
  // The old file must remain byte for byte, because no copy of it exists yet.
  EXPECT_EQ(get("config.json"), v1);
  EXPECT_TRUE(desk->sent().empty());

  files.fail_copies = 0;
  desk->shell.clear_events();
  answer = desk->call("set_brightness", json{{"step", 4}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // A newly opened store counts from zero, so the first change that goes through has revision 1.
  // The refused attempt before did not use up a number.
  expect_saved(answer, "Settings saved.", 1);
  // The backup holds the old file exactly as it was, not its converted form.
  EXPECT_EQ(get("config.v1.bak"), v1);
}

TEST_F(SettingsCommands, ResetKeepsTheOnboardingFlagsAndLogsTheReset) {
  // Both flags are set first, since otherwise keeping them could not be told from falling back to
  // false.
  ASSERT_TRUE(desk->call("complete_onboarding").has_value());
  ASSERT_TRUE(desk->call("mark_accessibility_asked").has_value());
  desk->shell.clear_events();
  (void)desk->sent();
  const auto revision = generation() + 1;
  auto answer = desk->call("reset_config");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  expect_saved(answer, "Settings reset to defaults.", revision);
  // The reset has an entry type of its own besides its own summary.
  EXPECT_EQ(desk->shell.events()[0].payload["type"], "configReset");
  const auto file = on_disk();
  EXPECT_TRUE(file.macros.empty());
  EXPECT_TRUE(file.custom_profiles.empty());
  EXPECT_TRUE(file.onboarding.completed);
  EXPECT_TRUE(file.onboarding.accessibility_asked);
  // The reset also leaves a file behind with the settings it replaced.
  EXPECT_TRUE(has("config.before-reset.json"));
}

// A reset whose defaults are on the disk and that can write nothing more
// says so, naming the file that holds the settings, to the page and in the
// log; the settings in use stay.
TEST_F(SettingsCommands, AResetThatCannotBeUndoneNamesTheFileHoldingTheSettings) {
  const auto settings = current();
  const auto revision = generation();
  const std::string kept = (dir / "config.before-reset.json.pending").string();
  // Lets the reset put the defaults in place and then fails what follows, so the earlier settings
  // cannot be written back over them.
  files.turn_read_only_after_the_next_replace(true);
  auto answer = desk->call("reset_config");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "Settings could not be reset, and the settings file may no longer hold your settings. They are kept in " +
                kept + ".");
  const std::string summary = "Settings could not be reset; your settings are kept in " + kept + ".";
  auto events = desk->shell.events();
  // Only the failure is reported; the page is not told of a new configuration.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload["type"], "configSaveFailed");
  EXPECT_EQ(events[0].payload["summary"], summary);
  EXPECT_EQ(desk->app->activity->recent(1).back().summary, summary);
  // expect_unchanged would not fit here, as the file on disk may differ. Only the settings in use
  // and their revision have to stay.
  EXPECT_EQ(current(), settings);
  EXPECT_EQ(generation(), revision);
  EXPECT_TRUE(desk->sent().empty());
  // The file named in the message really holds the user's settings, readable as a settings file.
  EXPECT_EQ(ConfigFile::from_json(json::parse(get("config.before-reset.json.pending"))), settings);
}

// A copy opening could not judge (the folder could not be listed) is set
// aside by the first change, which answers done: the settings it held are
// named in an entry of their own before the change's, and the page's record
// carries the notice that tells of them, after a save or a reset alike.
TEST_F(SettingsCommands, SettingsTheFirstChangeSetsAsideAreNamedInTheLogAndTheNotice) {
  // One value apart from the defaults makes this copy recognisable when it turns up under another
  // name.
  ConfigFile other;
  other.display.brightness = 1;
  const std::string copy = "config.before-reset.json.pending";
  // The name contains the time, which is a fixed text in these tests, so the path is known
  // beforehand.
  const std::string set_aside = (dir / ("config.reset-" + config::testing::NOW_SECS_TEXT + ".json")).string();
  const struct {
    const char* command;
    json args;
    const char* summary;
  } changes[] = {
      {"set_brightness", json{{"step", 2}}, "Settings saved."},
      {"reset_config", json::object(), "Settings reset to defaults."},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.command);
    desk.reset();
    // The time is the same in both rounds and so is the name. Removing the first round's file
    // makes sure the second round's own file is what gets read.
    std::filesystem::remove(set_aside);
    put(copy, text_of(other));
    // The record names the pending copy, one name to a line.
    put(config::testing::RECORD, copy + "\n");
    // Only listing the settings folder itself is refused, and only while the store opens. It is
    // lifted right after, so the first change can deal with the copy.
    files.refuse_list = [this](const std::filesystem::path& path) { return path == dir; };
    desk.emplace(true, open(files));
    files.refuse_list = nullptr;
    // Opening could not judge the copy, so there is nothing to tell the page yet.
    EXPECT_EQ(desk->call("get_config").value()["notice"], nullptr);

    auto answer = desk->call(change.command, change.args);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(get("config.reset-" + config::testing::NOW_SECS_TEXT + ".json"), text_of(other));
    EXPECT_FALSE(has(copy));
    const auto events = desk->shell.events();
    // One more event than an ordinary change gives: the recovered copy, the change's own entry,
    // then the new configuration.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].name, ipc::events::ACTIVITY_LOG_EVENT);
    EXPECT_EQ(events[0].payload["type"], "configRecovered");
    EXPECT_EQ(events[0].payload["summary"],
              "A copy of your settings that a reset left behind was set aside unused; it is kept in " + set_aside +
                  ".");
    EXPECT_EQ(events[1].payload["summary"], change.summary);
    EXPECT_EQ(events[2].name, ipc::events::CONFIG_CHANGED_EVENT);
    EXPECT_EQ(events[2].payload["notice"], "settingsSetAside");
    EXPECT_EQ((*answer)["notice"], "settingsSetAside");
    // Told once: the next change has nothing more to tell.
    desk->shell.clear_events();
    ASSERT_TRUE(desk->call("set_brightness", json{{"step", 4}}).has_value());
    // Back to the two events of an ordinary change, so the recovered copy is not reported again.
    EXPECT_EQ(desk->shell.events().size(), 2u);
  }
}

// Follows the flags through completing twice, restarting and marking as asked, where only a
// repeated mark is allowed to do nothing.
TEST_F(SettingsCommands, OnboardingCommandsAnswerTheirFlagsAndSaveEvenWhenNothingMoves) {
  using Flags = nlohmann::ordered_json;
  auto flags = [](bool completed, bool asked) { return Flags{{"completed", completed}, {"accessibilityAsked", asked}}; };
  // complete twice: the second saves again all the same.
  for (int round = 0; round < 2; ++round) {
    desk->shell.clear_events();
    // The flag does not move in the second round, but the revision must still rise by one.
    const auto revision = generation() + 1;
    auto answer = desk->call("complete_onboarding");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, flags(true, false));
    expect_saved(answer, "Settings saved.", revision, /*answers_config=*/false);
  }
  desk->shell.clear_events();
  auto answer = desk->call("restart_onboarding");
  EXPECT_EQ(*answer, flags(false, false));
  // Passing the present generation checks that the event and the store agree on the revision, not
  // that it rose by one.
  expect_saved(answer, "Settings saved.", generation(), false);

  desk->shell.clear_events();
  answer = desk->call("mark_accessibility_asked");
  EXPECT_EQ(*answer, flags(false, true));
  expect_saved(answer, "Settings saved.", generation(), false);

  // Asked already: nothing saved, logged, sent or emitted.
  desk->shell.clear_events();
  const auto was = before();
  const auto logged = log_size();
  answer = desk->call("mark_accessibility_asked");
  // The answer is the same as for the first mark, so the page cannot tell that nothing was saved.
  EXPECT_EQ(*answer, flags(false, true));
  expect_unchanged(was);
  EXPECT_TRUE(desk->shell.events().empty());
  EXPECT_EQ(log_size(), logged);
}

TEST_F(SettingsCommands, DiagnosticsCountTheSavedSettings) {
  // SetUp saved "greet" and "spare", which makes two; deleting the unbound one leaves one.
  auto config = desk->call("get_diagnostics").value()["config"];
  EXPECT_EQ(config["macros"], 2);
  EXPECT_EQ(config["schemaVersion"], config::schema::CURRENT_VERSION);
  ASSERT_TRUE(desk->call("delete_macro", json{{"id", "spare"}}).has_value());
  EXPECT_EQ(desk->call("get_diagnostics").value()["config"]["macros"], 1);
}

TEST_F(SettingsCommands, AChangeStandsWhenTheDeviceThreadHasEnded) {
  // Ends the receiving side of the device commands. The change has to succeed all the same, with
  // its usual two events, and only the sent command cannot be checked.
  desk->device_end.reset();
  const auto revision = generation() + 1;
  auto answer = desk->call("set_brightness", json{{"step", 3}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  auto events = desk->shell.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["summary"], "Settings saved.");
  EXPECT_EQ(events[1].name, ipc::events::CONFIG_CHANGED_EVENT);
  EXPECT_EQ(generation(), revision);
  EXPECT_EQ(on_disk().display.brightness, 3);
}

TEST_F(SettingsCommands, FailedEmissionsDoNotFailTheChange) {
  desk->shell.set_emissions_fail(true);
  auto answer = desk->call("set_brightness", json{{"step", 3}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // Both emissions were attempted, so a refused log event does not keep the configuration event
  // from being tried.
  EXPECT_EQ(desk->shell.refused_events().size(), 2u);
  EXPECT_EQ(on_disk().display.brightness, 3);
}

// Uses the plain fixture, whose store has no folder to save in, so the settings can be read but
// not changed.
TEST(SettingsWithoutAFolder, EveryChangeIsRefusedAndTheSettingsStay) {
  DispatchFixture desk;
  const auto config_before = desk.call("get_config").value();
  for (const auto& [command, args] : std::vector<std::pair<std::string, json>>{
           {"set_brightness", json{{"step", 3}}},
           {"reset_config", json::object()},
           {"complete_onboarding", json::object()},
       }) {
    SCOPED_TRACE(command);
    desk.shell.clear_events();
    auto answer = desk.call(command, args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Settings cannot be stored on this computer.");
    auto events = desk.shell.events();
    ASSERT_EQ(events.size(), 1u);
    // The page is told that there is nowhere to store settings, while the log carries the general
    // summary of a failed save.
    EXPECT_EQ(events[0].payload["summary"], SAVE_FAILED);
    EXPECT_TRUE(desk.sent().empty());
    EXPECT_EQ(desk.call("get_config").value(), config_before);
  }
}

}  // namespace
