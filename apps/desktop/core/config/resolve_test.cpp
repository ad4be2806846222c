/*
 * Runs settings JSON through parsing and resolve against the macOS built-in profiles, then
 * compares either the effective configuration or the refusal message. resolve_json carries most
 * tests down that path, and message_of reduces its result to one string so that accepted and
 * refused files fit the same table. Two tables pin down which broken rule is reported first and
 * which custom ids are accepted; the other tests cover app ownership, the pin cycle, what custom
 * profiles start from, macro sharing and repeatability. The built-ins and the file are made afresh
 * for each resolution, so the tests do not depend on the order they run in.
 */
#include "config/resolve.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desk/builtins.hpp"

namespace {

using config::ResolvedConfig;
using config::resolve::full_override;
using config::resolve::resolve;
using config::schema::ConfigFile;
using config::schema::ProfileId;
using config::schema::ProfileRef;
using desk::actions::Action;
using desk::profile::Profile;
using nlohmann::json;

// The macOS list is also what ResolvedConfig::defaults() uses, so comparisons with the defaults
// can hold. Tests index into it directly: 0 is General and 1 is the browser profile.
std::vector<Profile> builtins() { return desk::profile::builtins_for(desk::profile::HostOs::MacOs); }

// Adds the version, so the JSON in the tests can leave it out. JSON that does not parse records a
// test failure but still yields a default ConfigFile, so the caller goes on; the parse message is
// then the one to read first.
ConfigFile file_of(json top) {
  top["version"] = 2;
  auto file = ConfigFile::from_json(top);
  EXPECT_TRUE(file.has_value()) << top.dump() << (file ? "" : file.error().message);
  return file ? *file : ConfigFile{};
}

// The refusal message is copied into a std::string, so callers can compare and print it without
// caring where its text is stored.
std::expected<ResolvedConfig, std::string> resolve_json(json top) {
  auto resolved = resolve(builtins(), file_of(std::move(top)));
  if (!resolved) return std::unexpected(std::string(resolved.error()));
  return std::move(*resolved);
}

// An accepted file gives the word "resolved", which is none of the refusal messages, so a rule
// that lets a file through shows up as a plain text mismatch.
std::string message_of(json top) {
  auto resolved = resolve_json(std::move(top));
  return resolved ? "resolved" : resolved.error();
}

// The result points into `config`, which has to outlive it. `ref` must be a well-formed id,
// because the parse result is dereferenced directly. A missing profile fails the test without
// stopping it and falls back to the first profile, since a reference has to be bound to something.
const Profile& profile(const ResolvedConfig& config, std::string_view ref) {
  for (const auto& p : config.profiles) {
    if (p.id == *ProfileRef::parse(ref)) return p;
  }
  ADD_FAILURE() << "no profile " << ref;
  return config.profiles.front();
}

// A minimal macro that meets the rules as long as the id does. The extra braces around the step
// make "steps" an array holding one object instead of the object itself.
json macro(std::string id) {
  return {{"id", std::move(id)}, {"name", "M"}, {"steps", {{{"kind", "action"}, {"action", {{"kind", "playPause"}}}}}}};
}

// Leaves out the bindings, so the profile keeps what it starts from. The default for `apps` is an
// explicit empty array because a default-constructed json would be null.
json custom(std::string id, json apps = json::array()) {
  return {{"id", std::move(id)}, {"name", "Mine"}, {"apps", std::move(apps)}};
}

// A slot as the file writes it: the action sits under its own key because a label may stand beside
// it.
const json PLAY_SLOT = {{"action", {{"kind", "playPause"}}}};

// Ties two separate sets of defaults together, those of ConfigFile and those written out in
// ResolvedConfig::defaults(). Changing a default display or mascot value in just one of the two
// fails here.
TEST(Resolve, TheDefaultFileGivesTheDefaultConfiguration) {
  auto resolved = resolve(builtins(), ConfigFile{});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(*resolved, *ResolvedConfig::defaults());
}

// The values chosen differ from the defaults (brightness 2 against 5, clock against buddy, high
// against normal), so a value that was not copied cannot pass by chance. The profile list has to
// stay exactly the built-in one.
TEST(Resolve, DisplayAndMascotValuesAreCopied) {
  auto resolved = resolve_json({{"display", {{"defaultView", "clock"}, {"secondaryView", "cycle"}, {"brightness", 2}}},
                                {"buddy", {{"reactions", false}, {"intensity", "high"}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(resolved->profiles, builtins());
  EXPECT_FALSE(resolved->reactions);
  EXPECT_EQ(resolved->intensity, config::schema::Intensity::High);
  EXPECT_EQ(resolved->default_view, config::schema::View::Clock);
  EXPECT_TRUE(resolved->secondary_view.is_cycle());
  EXPECT_EQ(resolved->brightness, 2);
}

// Many rows break two rules at once, and the expected text shows which check runs first. Moving a
// check inside resolve can therefore fail a row even though the same files are still refused.
TEST(Resolve, RulesInCheckOrder) {
  json macros33 = json::array();
  // All 33 ids break the id rule as well, so getting the count message proves that the count is
  // checked before the macros are looked at.
  for (int i = 0; i < 33; ++i) macros33.push_back(macro("BAD ID"));
  json customs17 = json::array();
  // The ids custom-0 to custom-16 are well formed and distinct, leaving the count as the one fault
  // of this list.
  for (int i = 0; i < 17; ++i) customs17.push_back(custom("custom-" + std::to_string(i)));
  // Kept as text so it can be spliced into the raw JSON of both an override and a custom profile.
  // The hold sits in the second of the three button objects, which is the middle button.
  const std::string middle_hold = R"({"buttons":[{},{"hold":{"action":{"kind":"playPause"}}},{}]})";

  const struct {
    std::string_view name;
    json file;
    std::string_view expected;
  } cases[] = {
      {"33 macros, counted before any is looked at", {{"macros", macros33}}, "at most 32 macros"},
      {"a macro's own message", {{"macros", {macro("BAD")}}}, "a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {"two macros share an id", {{"macros", {macro("m"), macro("m")}}}, "two macros share an id"},
      {"the second macro's own fault comes first",
       json::parse(R"({"macros":[{"id":"m","name":"M","steps":[{"kind":"action","action":{"kind":"micMute"}}]},
                                 {"id":"m","name":"M","steps":[]}]})"),
       "a macro needs at least one action step"},
      {"17 custom profiles before any override",
       {{"customProfiles", customs17}, {"profiles", json::parse(R"({"general":{"addedApps":["x"]}})")}},
       "at most 16 custom profiles"},
      {"macros before custom profiles", {{"customProfiles", customs17}, {"macros", {macro("BAD")}}},
       "a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {"General adds", json::parse(R"({"profiles":{"general":{"addedApps":["x.app"]}}})"),
       "General matches the apps nothing else does"},
      {"General removes", json::parse(R"({"profiles":{"general":{"removedApps":["x.app"]}}})"),
       "General matches the apps nothing else does"},
      {"added and removed", json::parse(R"({"profiles":{"code":{"addedApps":["A.app"],"removedApps":["a.app"]}}})"),
       "an app is both added and removed"},
      {"an added list's own fault", json::parse(R"({"profiles":{"code":{"addedApps":["a"," A "]}}})"),
       "an app is listed twice"},
      {"a removed list's own fault", json::parse(R"({"profiles":{"code":{"removedApps":["a\\b"]}}})"),
       "an app is a name, not a path"},
      {"added twice by overrides",
       json::parse(R"({"profiles":{"code":{"addedApps":["x.app"]},"media":{"addedApps":["X.app"]}}})"),
       "an app belongs to one profile"},
      {"added by an override and listed by a custom profile",
       json::parse(R"({"profiles":{"code":{"addedApps":["x.app"]}},
                       "customProfiles":[{"id":"custom-1","name":"A","apps":["x.app"]}]})"),
       "an app belongs to one profile"},
      {"listed by two custom profiles",
       json::parse(R"({"customProfiles":[{"id":"custom-1","name":"A","apps":["x.app"]},
                                         {"id":"custom-2","name":"B","apps":["x.app"]}]})"),
       "an app belongs to one profile"},
      {"a custom profile adds apps",
       json::parse(R"({"customProfiles":[{"id":"custom-1","name":"A","bindings":{"addedApps":["x.app"]}}]})"),
       "a custom profile lists its own apps"},
      {"a custom profile's apps before its name",
       json::parse(R"({"customProfiles":[{"id":"custom-1","name":"","apps":["/x"]}]})"),
       "an app is a name, not a path"},
      {"a custom profile's name", json::parse(R"({"customProfiles":[{"id":"custom-1","name":" \t "}]})"),
       "a profile name cannot be empty"},
      {"a custom profile's bindings",
       json::parse(R"({"customProfiles":[{"id":"custom-1","name":"A",
                                          "bindings":{"press":{"action":{"kind":"shortcut","keys":"x+"}}}}]})"),
       "not a valid shortcut"},
      {"the middle hold in an override", json::parse(R"({"profiles":{"browser":)" + middle_hold + "}}"),
       "the middle button's Hold is reserved for profile pin"},
      {"an unbound middle hold is still a present one",
       json::parse(R"({"profiles":{"browser":{"buttons":[{},{"hold":{"action":null}},{}]}}})"),
       "the middle button's Hold is reserved for profile pin"},
      {"a bad slot after the middle hold is reported first",
       json::parse(R"({"profiles":{"browser":{"buttons":[{},{"hold":{"action":{"kind":"playPause"}}},
                                             {"press":{"action":{"kind":"shortcut","keys":"x+"}}}]}}})"),
       "not a valid shortcut"},
      {"the middle hold in a custom profile",
       json::parse(R"({"customProfiles":[{"id":"custom-1","name":"A","bindings":)" + middle_hold + "}]}"),
       "the middle button's Hold is reserved for profile pin"},
      {"held rotation of system volume", json::parse(R"({"profiles":{"code":{"heldRotate":{"kind":"systemVolume"}}}})"),
       "hold and rotate requires keyboard shortcuts"},
      {"held rotation of an app's volume",
       json::parse(R"({"profiles":{"code":{"heldRotate":{"kind":"appVolume","app":"x"}}}})"),
       "hold and rotate requires keyboard shortcuts"},
      {"rotation before held rotation",
       json::parse(R"({"profiles":{"code":{"rotate":{"kind":"appVolume","app":""},
                                          "heldRotate":{"kind":"systemVolume"}}}})"),
       "an app cannot be empty"},
      {"a slot naming a macro that is not saved",
       json::parse(R"({"profiles":{"code":{"press":{"action":{"kind":"macro","id":"m"}}}}})"), "unknown macro"},
      {"an override of a later profile fails after an earlier one's claims",
       json::parse(R"({"profiles":{"browser":{"addedApps":["x"]},"blender":{"removedApps":["x"],"addedApps":["x"]}}})"),
       "an app is both added and removed"},
  };
  // The row's name is printed on a mismatch, and EXPECT rather than ASSERT lets the remaining rows
  // run, so one changed check order shows its whole effect in a single run.
  for (const auto& c : cases) EXPECT_EQ(message_of(c.file), c.expected) << c.name;
}

// An id is "custom-" in lower case followed by one to four digits: custom-0007 passes with its
// leading zeros, custom-12345 has one digit too many. A repeated id gets the same message as a
// malformed one, which the last row covers.
TEST(Resolve, CustomProfileIds) {
  const struct {
    std::vector<std::string> ids;
    bool valid;
  } cases[] = {
      {{"custom-1", "custom-0007", "custom-9999"}, true},
      {{"custom-"}, false},
      {{"custom-12345"}, false},
      {{"Custom-1"}, false},
      {{"custom-1a"}, false},
      {{"custom-x"}, false},
      {{"custom-1", "custom-1"}, false},
  };
  for (const auto& c : cases) {
    json customs = json::array();
    for (const auto& id : c.ids) customs.push_back(custom(id));
    // The trace prints just the first id of the row, so a failure naming custom-1 can come from
    // either the first row or the duplicate row.
    EXPECT_EQ(message_of({{"customProfiles", customs}}),
              c.valid ? "resolved" : "a custom profile id is not valid")
        << c.ids.front();
  }
}

// Counterpart of the rows with 33 macros and 17 custom profiles: exactly 32 and 16 must pass, so
// an off-by-one in either limit is caught from both sides.
TEST(Resolve, LimitsAcceptTheirLastAllowedCount) {
  json macros = json::array();
  for (int i = 0; i < 32; ++i) macros.push_back(macro("m" + std::to_string(i)));
  json customs = json::array();
  for (int i = 0; i < 16; ++i) customs.push_back(custom("custom-" + std::to_string(i)));
  auto resolved = resolve_json({{"macros", macros}, {"customProfiles", customs}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(resolved->macros.size(), 32u);
  // The 14 built-in profiles come on top of the 16 custom ones, giving 30; the custom limit does
  // not count the built-ins.
  EXPECT_EQ(resolved->profiles.size(), 14u + 16u);
}

// An app belongs to one profile, so adding it to code has to take it away from browser. Removing
// an app gives it to no other profile by name; General then matches it because nothing else does.
TEST(Resolve, AnAddedAppMovesAndARemovedOneFallsToGeneral) {
  auto resolved = resolve_json({{"profiles",
                                 {{"code", {{"addedApps", {" Com.Apple.Safari "}}}},
                                  {"media", {{"removedApps", {"com.apple.music"}}}}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const auto& code = profile(*resolved, "code");
  // The added " Com.Apple.Safari " is trimmed and lower-cased before it is compared and stored,
  // and it goes to the end of the list.
  EXPECT_EQ(code.apps.back(), "com.apple.safari");
  const auto& browser = profile(*resolved, "browser");
  EXPECT_EQ(std::ranges::count(browser.apps, "com.apple.safari"), 0);
  // Index 1 of the built-in list is browser. One entry fewer shows that nothing but the moved app
  // was dropped.
  EXPECT_EQ(browser.apps.size(), builtins()[1].apps.size() - 1);
  // General is included in this loop: a removed app must not be written into its list either.
  for (const auto& p : resolved->profiles) {
    EXPECT_EQ(std::ranges::count(p.apps, "com.apple.music"), 0) << p.name;
  }
  EXPECT_EQ(profile(*resolved, "media").apps, (std::vector<std::string>{"spotify.exe", "com.spotify.client"}));
}

// com.apple.music is already in the media list, so adding it again must neither remove it nor list
// it twice, while new.app is appended at the end.
TEST(Resolve, AnAppAddedToItsOwnProfileStaysInPlace) {
  auto resolved = resolve_json({{"profiles", {{"media", {{"addedApps", {"com.apple.music", "new.app"}}}}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_EQ(profile(*resolved, "media").apps,
            (std::vector<std::string>{"spotify.exe", "com.spotify.client", "com.apple.music", "new.app"}));
}

// For teams, a built-in before capcut, the flag has no effect: false leaves it in the cycle. For
// capcut, true puts it in, and photoshop, which has no override here, stays out.
TEST(Resolve, PinCycleFlagCountsFromCapcutOn) {
  auto resolved = resolve_json({{"profiles", {{"teams", {{"inPinCycle", false}}}, {"capcut", {{"inPinCycle", true}}}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  EXPECT_TRUE(profile(*resolved, "teams").in_pin_cycle);
  EXPECT_TRUE(profile(*resolved, "capcut").in_pin_cycle);
  EXPECT_FALSE(profile(*resolved, "photoshop").in_pin_cycle);

  // An override without the flag takes capcut out of a cycle it was never in.
  auto plain = resolve_json({{"profiles", {{"capcut", {{"press", PLAY_SLOT}}}}}});
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(profile(*plain, "capcut").in_pin_cycle);
}

// General's override changes press to the next track and sets an app volume rotation, and neither
// may leak into the custom profile, whose starting point is General as built in. The name is
// trimmed and the app lower-cased on the way.
TEST(Resolve, CustomProfilesStartFromGeneralAsBuiltIn) {
  const json next = {{"action", {{"kind", "nextTrack"}}}};
  auto resolved = resolve_json(
      {{"profiles", {{"general", {{"press", next}, {"rotate", {{"kind", "appVolume"}, {"app", "X"}}}}}}},
       {"customProfiles",
        {{{"id", "custom-3"}, {"name", "  Work  "}, {"apps", {"Com.Work"}}, {"inPinCycle", true},
          {"bindings", {{"hold", PLAY_SLOT}}}}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const auto& general = resolved->profiles.front();
  EXPECT_EQ(general.bindings.press.action, Action(Action::Next{}));
  const auto& mine = resolved->profiles.back();
  EXPECT_EQ(mine.id, *ProfileRef::parse("custom-3"));
  EXPECT_EQ(mine.name, "Work");
  EXPECT_EQ(mine.apps, std::vector<std::string>{"com.work"});
  EXPECT_TRUE(mine.in_pin_cycle);
  // Play/pause is the built-in General's press. Finding Next here would mean the profile had been
  // copied from the General the user changed.
  EXPECT_EQ(mine.bindings.press.action, Action(Action::PlayPause{}));
  EXPECT_EQ(mine.bindings.hold.action, Action(Action::PlayPause{}));
  EXPECT_EQ(mine.rotate, builtins()[0].rotate);
  EXPECT_EQ(mine.mood, builtins()[0].mood);
}

// Three cases on one profile: a null action unbinds the slot, an empty button object leaves both
// of its slots as built in, and a label is cleaned up before it is stored.
TEST(Resolve, AnOverrideCanUnbindAndLabelSlots) {
  auto resolved = resolve_json(
      {{"profiles",
        {{"browser", {{"buttons", {{{"press", {{"action", nullptr}, {"label", "ignored"}}}},
                                   json::object(),
                                   {{"hold", {{"action", {{"kind", "micMute"}}}, {"label", " Mic   off "}}}}}}}}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const auto& browser = profile(*resolved, "browser");
  // Comparing with a default Slot covers the label as well, so "ignored" must not survive on a
  // slot that has no action.
  EXPECT_EQ(browser.bindings.buttons[0].press, desk::actions::Slot{});
  EXPECT_EQ(browser.bindings.buttons[1], builtins()[1].bindings.buttons[1]);
  // Trimming the ends and collapsing the inner run of spaces turns " Mic   off " into "Mic off".
  EXPECT_EQ(browser.bindings.buttons[2].hold.label, "Mic off");
}

// Resolving looks the id up in the resolved macro map, so the slot ends up holding the macro
// itself and not its name.
TEST(Resolve, MacroBindingsShareTheMacroOfTheMap) {
  auto resolved = resolve_json({{"macros", {macro("m")}},
                                {"profiles", {{"code", {{"press", {{"action", {{"kind", "macro"}, {"id", "m"}}}}}}}}}});
  ASSERT_TRUE(resolved.has_value()) << resolved.error();
  const auto* bound = profile(*resolved, "code").bindings.press.action->get_if<Action::Macro>();
  ASSERT_NE(bound, nullptr);
  // Compares the pointers, because equal content would also be found in a separate copy of the
  // macro.
  EXPECT_EQ(bound->handle().get(), resolved->macros.at("m").get());
}

// General is customised first, so the copy has something to differ from the built-in in: a
// labelled hold, an app volume rotation and a held rotation.
TEST(FullOverride, ACustomProfileMadeFromItMatchesGeneral) {
  auto first = resolve_json({{"profiles", {{"general", {{"hold", {{"action", {{"kind", "micMute"}}}, {"label", "Mic"}}},
                                                        {"rotate", {{"kind", "appVolume"}, {"app", "spotify.exe"}}},
                                                        {"heldRotate", {{"kind", "shortcuts"}, {"cw", "Up"},
                                                                        {"ccw", "Down"}, {"label", "Scroll"}}}}}}}});
  ASSERT_TRUE(first.has_value()) << first.error();
  const Profile& general = first->profiles.front();
  const auto bindings = full_override(general);

  // Written as the store would: every slot but the middle hold, no held
  // rotation, no apps, outside the pin cycle.
  EXPECT_FALSE(bindings.buttons[1].hold.has_value());
  EXPECT_FALSE(bindings.held_rotate.has_value());
  EXPECT_TRUE(bindings.press && bindings.hold && bindings.buttons[0].hold && bindings.buttons[2].hold);
  EXPECT_TRUE(bindings.added_apps.empty() && bindings.removed_apps.empty() && !bindings.in_pin_cycle);

  // Dumping and parsing again sends the override through the written form, as saving and reopening
  // would, so a slot that to_json lost would show up in the comparison below. It also turns
  // ordered_json into the plain json used here.
  auto second = resolve_json(
      {{"customProfiles", {{{"id", "custom-1"}, {"name", "Copy"}, {"bindings", json::parse(bindings.to_json().dump())}}}}});
  ASSERT_TRUE(second.has_value()) << second.error();
  const Profile& copy = second->profiles.back();
  // Holds although the override leaves out the middle button's hold: no override can bind that
  // slot, so both profiles still have the built-in one.
  EXPECT_EQ(copy.bindings, general.bindings);
  EXPECT_EQ(copy.rotate, general.rotate);
  // No held rotation in the override: the built-in General's (none) stays.
  EXPECT_EQ(copy.held_rotate, std::nullopt);
}

// Two runs from the same JSON must be equal in content, with macros, an added app and a custom
// profile all taking part.
TEST(Resolve, IsAPureFunctionOfItsInputs) {
  const json top = {{"macros", {macro("a"), macro("b")}},
                    {"profiles", {{"zoom", {{"addedApps", {"x"}}}}}},
                    {"customProfiles", {custom("custom-1", {"y"})}}};
  auto first = resolve_json(top);
  auto second = resolve_json(top);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // Each run makes its own macro objects, so the equality above has to come from comparing what
  // the macros hold and not their handles.
  EXPECT_NE(first->macros.at("a").get(), second->macros.at("a").get());
}

}  // namespace
