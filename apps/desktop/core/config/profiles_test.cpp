/*
 * Runs profile edits against a real settings store in a test folder and looks at three results:
 * the stored record, the resolved profiles and the bytes of `config.json`. The fixture edits a
 * copy of the record and saves it only on success, so a refusal can come from the edit or from the
 * save. Other tests call the store's own operations, such as adding, resetting and deleting
 * profiles or saving macros. A separate group checks how a profile name is made from a display
 * name or an app id. The last test runs a table of refused edits and demands that none leaves a
 * mark.
 */
#include "config/profiles.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/resolve.hpp"
#include "config/store.hpp"
#include "config/store_test_fixture.hpp"
#include "support/guarded_text.hpp"

namespace {

using config::profiles::SetHeldRotation;
using config::profiles::SetRotation;
using config::profiles::SetSlot;
using config::resolve::Control;
using config::schema::ActionSpec;
using config::schema::ConfigFile;
using config::schema::CustomProfile;
using config::schema::MacroSpec;
using config::schema::ProfileId;
using config::schema::ProfileOverride;
using config::schema::ProfileRef;
using config::schema::RotateSpec;
using config::schema::SlotSpec;
using config::schema::StepSpec;
using config::store::ConfigStore;
using Apps = std::vector<std::string>;

constexpr std::string_view CHROME = "com.google.chrome";  // natively a browser app
constexpr std::string_view NOTES = "org.example.notes";   // no built-in profile lists it

// For texts known to be valid profile ids only: the result is used without a check. The profile
// itself need not exist, so `custom-9` can stand for a missing one.
ProfileRef profile_ref(std::string_view text) { return *ProfileRef::parse(text); }
ProfileRef builtin(ProfileId id) { return ProfileRef::builtin(id); }

// The token must name a bindable control; `button2Hold`, for one, would give no control to return.
Control control(std::string_view token) { return *Control::from_token(token); }

SlotSpec shortcut_slot(std::string_view keys) {
  return SlotSpec{.action = ActionSpec{ActionSpec::Shortcut{std::string(keys)}}, .label = std::nullopt};
}
SlotSpec macro_slot(std::string_view id) {
  return SlotSpec{.action = ActionSpec{ActionSpec::Macro{std::string(id)}}, .label = std::nullopt};
}

// Gives the macro a single play/pause step; the tests vary only the id and the name.
MacroSpec macro(std::string_view id, std::string_view name) {
  return MacroSpec{.id = std::string(id),
                   .name = std::string(name),
                   .steps = {StepSpec{StepSpec::Action{ActionSpec{ActionSpec::PlayPause{}}}}}};
}

// Opens a fresh store for each test and offers shortcuts for editing and inspecting it. Helpers
// that return text errors let one comparison serve both the edit functions and the store's own
// operations.
class ProfileEdits : public config::testing::StoreFolder {
 protected:
  void SetUp() override {
    // The base class sets up first, because `open` works on what it prepared.
    StoreFolder::SetUp();
    store.emplace(open());
  }

  // As the settings commands do: edit a copy, save it only when the edit succeeded.
  std::expected<void, std::string> edit(const std::function<std::expected<void, std::string_view>(ConfigFile&)>& fn) {
    // The edit functions may stop halfway, so they get a copy; on a refusal it is thrown away and
    // the store never sees it.
    ConfigFile next = store->file();
    if (auto done = fn(next); !done) return std::unexpected(std::string(done.error()));
    // A save can refuse what the edit accepted, for example a shortcut that does not parse.
    if (auto saved = store->save(std::move(next)); !saved) return std::unexpected(saved.error().message());
    return {};
  }
  std::expected<void, std::string> assign(std::string_view target, std::string_view app) {
    return edit([&](ConfigFile& f) { return config::profiles::assign_app(f, profile_ref(target), app); });
  }
  // Reduces a store error to its message so that it can be compared with plain text.
  static std::expected<void, std::string> message_of(std::expected<void, config::store::ConfigError> result) {
    if (!result) return std::unexpected(result.error().message());
    return {};
  }
  // Returns the id of the new profile, read from the end of the list because new profiles are
  // appended. It uses `EXPECT` since a fatal assertion cannot be used in a function that returns a
  // value.
  std::string add_custom(std::string_view app) {
    auto added = message_of(store->add_custom_profile(app, std::nullopt));
    EXPECT_TRUE(added.has_value()) << added.error();
    return store->file().custom_profiles.back().id;
  }

  // Looks a profile up in the resolved set, where overrides and custom profiles are already
  // applied. The tests fetch it again after an edit instead of keeping the reference.
  const desk::profile::Profile& resolved(const ProfileRef& profile) const {
    for (const auto& p : store->resolved()->profiles) {
      if (p.id == profile) return p;
    }
    ADD_FAILURE() << "no such resolved profile";
    // The failure is already recorded; some profile has to be returned because the result is a
    // reference.
    return store->resolved()->profiles.front();
  }
  // Names every resolved profile that lists the app. A list shows an app that is wrongly in two
  // profiles, and an empty one means no profile lists it, so it falls to General.
  std::vector<std::string> listing(std::string_view app) const {
    std::vector<std::string> names;
    for (const auto& p : store->resolved()->profiles) {
      if (std::ranges::find(p.apps, app) != p.apps.end()) names.push_back(p.name);
    }
    return names;
  }
  // The whole record of one built-in override, empty when there is none.
  std::optional<ProfileOverride> override_of(ProfileId id) const {
    auto found = store->file().profiles.find(id);
    if (found == store->file().profiles.end()) return std::nullopt;
    return found->second;
  }

  // Empty until `SetUp` opens the store, hence the optional.
  std::optional<ConfigStore> store;
};

// Follows one app through the possible moves. After each step the record may hold only the entry
// that the app's present place needs.
TEST_F(ProfileEdits, AnAppMovesBetweenProfilesWithoutLeavingTraces) {
  ASSERT_TRUE(assign("code", CHROME));
  ASSERT_TRUE(override_of(ProfileId::Code));
  EXPECT_EQ(override_of(ProfileId::Code)->added_apps, Apps{std::string(CHROME)});
  // The browser profile lists this app natively, yet needs no entry of its own: being added to
  // Code is enough to move it, as the resolved listing shows.
  EXPECT_FALSE(override_of(ProfileId::Browser));
  EXPECT_EQ(listing(CHROME), Apps{"Code"});
  // The change must have reached the file, not just the store's memory.
  EXPECT_NE(get("config.json").find("\"addedApps\""), std::string::npos);

  // Back to its native profile: nothing is listed anywhere any more.
  ASSERT_TRUE(assign("browser", CHROME));
  // The addition to Code was its override's only content, so that override goes, and a native
  // profile gets no addition.
  EXPECT_TRUE(store->file().profiles.empty());
  EXPECT_EQ(listing(CHROME), Apps{"Browser"});

  // To General: only the native profile needs to let it go.
  ASSERT_TRUE(assign("general", CHROME));
  ASSERT_TRUE(override_of(ProfileId::Browser));
  EXPECT_EQ(override_of(ProfileId::Browser)->removed_apps, Apps{std::string(CHROME)});
  EXPECT_EQ(store->file().profiles.size(), 1u);
  // General does not list the app itself; it takes what no other profile lists.
  EXPECT_EQ(listing(CHROME), Apps{});

  // Ids are normalised before they are compared.
  ASSERT_TRUE(assign("media", "  COM.Google.Chrome "));
  // Blanks around the id and capitals are gone, so it matches both the stored `removed_apps`
  // entry, which is erased, and the native list.
  EXPECT_EQ(override_of(ProfileId::Media)->added_apps, Apps{std::string(CHROME)});
  EXPECT_FALSE(override_of(ProfileId::Browser));

  // An app no profile lists natively only leaves the lists it was in.
  ASSERT_TRUE(assign("zoom", NOTES));
  ASSERT_TRUE(assign("general", NOTES));
  EXPECT_FALSE(override_of(ProfileId::Zoom));
  // The one remaining override is Media's from the step before; neither Zoom nor General left an
  // entry.
  EXPECT_EQ(store->file().profiles.size(), 1u);
}

TEST_F(ProfileEdits, AnAppAssignedToACustomProfileLeavesEveryOtherList) {
  ASSERT_TRUE(assign("code", CHROME));
  const std::string custom = add_custom(NOTES);
  ASSERT_TRUE(assign(custom, CHROME));
  // The second app is added behind the one the profile was created with.
  EXPECT_EQ(store->file().custom_profiles.back().apps, (Apps{std::string(NOTES), std::string(CHROME)}));
  EXPECT_FALSE(override_of(ProfileId::Code));
  // The profile was created without a display name, so its name is the id of its first app.
  EXPECT_EQ(listing(CHROME), Apps{"org.example.notes"});
}

// The new profile copies General as it resolves now, including the user's own change to a button,
// not General as it was built in.
TEST_F(ProfileEdits, ANewCustomProfileStartsFromGeneralsCurrentBindings) {
  ASSERT_TRUE(edit([](ConfigFile& f) {
    return config::profiles::edit_bindings(f, builtin(ProfileId::General), false,
                                           SetSlot{control("button1Press"), shortcut_slot("Meta+K")});
  }));
  // Puts the app in another profile first, so that creating the custom profile has to take it away
  // from there.
  ASSERT_TRUE(assign("code", CHROME));
  const std::string id = add_custom(CHROME);
  EXPECT_EQ(id, "custom-1");

  const auto& general = resolved(builtin(ProfileId::General));
  const auto& made = resolved(profile_ref(id));
  EXPECT_EQ(made.bindings, general.bindings);
  EXPECT_EQ(made.rotate, general.rotate);
  EXPECT_EQ(made.held_rotate, std::nullopt);
  // Bindings are copied but the pin cycle is not: a new custom profile starts outside it.
  EXPECT_FALSE(made.in_pin_cycle);
  EXPECT_EQ(made.apps, Apps{std::string(CHROME)});
  EXPECT_EQ(made.name, "com.google.chrome");
  EXPECT_EQ(listing(CHROME), Apps{"com.google.chrome"});
  EXPECT_FALSE(override_of(ProfileId::Code));

  // Surrounding blanks go and the double blank in the middle becomes one.
  EXPECT_TRUE(message_of(store->add_custom_profile("us.zoom.xos", std::string(" Zoom  Meetings "))));
  EXPECT_EQ(store->file().custom_profiles.back().name, "Zoom Meetings");
}

// Ids are reused from the lowest gap upwards, and the limit applies to the number of profiles.
TEST_F(ProfileEdits, CustomIdsFillTheFirstGapAndStopAtSixteen) {
  ConfigFile next = store->file();
  // Saved directly with a gap at 2, which adding alone could not produce, as it fills ids in
  // order. Each gets a full set of bindings, as a custom profile has to be complete.
  for (const char* id : {"custom-1", "custom-3"}) {
    next.custom_profiles.push_back(CustomProfile{.id = id, .name = id, .apps = {}, .in_pin_cycle = false,
                                                 .bindings = config::resolve::full_override(
                                                     store->resolved()->profiles.front())});
  }
  ASSERT_TRUE(store->save(next));
  EXPECT_EQ(add_custom("app.two"), "custom-2");
  // Starts at 4 because 3 is already there. These 13 and the three before make 16.
  for (int k = 4; k <= 16; ++k) EXPECT_EQ(add_custom(fmt::format("app.{}", k)), fmt::format("custom-{}", k));
  ASSERT_EQ(store->file().custom_profiles.size(), 16u);

  // The generation and the file are recorded so that the refused seventeenth profile can be shown
  // to have caused no save.
  const auto generation = store->generation();
  const std::string before = get("config.json");
  EXPECT_EQ(message_of(store->add_custom_profile("app.seventeen", std::nullopt)),
            std::unexpected(std::string("at most 16 custom profiles")));
  EXPECT_EQ(store->generation(), generation);
  EXPECT_EQ(get("config.json"), before);
}

// Pairs a display name and an app id with the name expected from them. Lengths count characters,
// not bytes, and anything beyond 32 becomes 31 and an ellipsis.
TEST(NameForApp, WordsIdsAndLength) {
  const std::string forty(40, 'x');
  struct Row {
    std::optional<std::string> display;
    std::string_view app;
    std::string expected;
  };
  // Rows worth knowing: a name made of control characters falls back to the app id, while one bad
  // word among good ones is simply left out. The ideographic space U+3000 separates words like a
  // blank. An accented letter takes two bytes but counts once, so 30 more letters fit before the
  // ellipsis. An id of just `.exe` leaves an empty name, which this function returns as it is.
  const Row rows[] = {
      {"  Visual \t Studio   Code ", "com.microsoft.vscode", "Visual Studio Code"},
      {std::nullopt, "foo.exe", "foo"},
      {std::nullopt, ".exe", ""},
      {"", "com.example.app", "com.example.app"},
      {"\x01\x02", "bar", "bar"},
      {"Good bad\x7f word", "bar", "Good word"},
      {"Caf\u00e9\u3000Cr\u00e8me", "x", "Caf\u00e9 Cr\u00e8me"},
      {forty, "x", std::string(31, 'x') + "\u2026"},
      {std::string(32, 'y'), "x", std::string(32, 'y')},
      {std::string(33, 'y'), "x", std::string(31, 'y') + "\u2026"},
      {"\u00e9" + std::string(40, 'z'), "x", "\u00e9" + std::string(30, 'z') + "\u2026"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(config::profiles::name_for_app(row.display, row.app), row.expected)
        << (row.display ? *row.display : "(none)") << " / " << row.app;
  }
}

// The size must be compared before any character is looked at. A version that split the words
// first could give the same names but would crash on the guarded texts.
TEST(NameForApp, ADisplayNameLargerThanAnyTextIsPassedOverUnread) {
  using config::resolve::MAX_TEXT_BYTES;
  // Only the first and the last page of these can be read: splitting them
  // into words would fault on the pages between.
  const morvel::test_support::GuardedText letters(2048, 'y');
  // Blanks are the harder case: they add nothing to the joined text, so the stop after 32
  // characters would never come and the whole text would be walked.
  const morvel::test_support::GuardedText blanks(2048, ' ');
  // These two sit on either side of the limit: exactly `MAX_TEXT_BYTES` is still read and cut, one
  // byte more is passed over for the app id.
  const std::string largest(MAX_TEXT_BYTES, 'y');
  const std::string too_large(MAX_TEXT_BYTES + 1, 'y');
  struct Row {
    const char* name;
    std::string_view display;
    std::string expected;
  };
  const Row rows[] = {
      {"megabytes of letters", letters.text(), "com.example.editor"},
      {"megabytes of blanks", blanks.text(), "com.example.editor"},
      {"as large as a settings file", largest, std::string(31, 'y') + "\u2026"},
      {"a byte larger", too_large, "com.example.editor"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(config::profiles::name_for_app(row.display, "com.example.editor"), row.expected) << row.name;
  }
}

// Off is the default of an optional profile, so switching back must remove the override instead of
// storing false.
TEST_F(ProfileEdits, PinCycleOfAnOptionalProfileLeavesNoEntryWhenSwitchedBack) {
  const auto pin = [&](std::string_view profile, bool on) {
    return edit([&](ConfigFile& f) { return config::profiles::set_pin_cycle(f, profile_ref(profile), on); });
  };
  ASSERT_TRUE(pin("capcut", true));
  EXPECT_TRUE(override_of(ProfileId::Capcut)->in_pin_cycle);
  EXPECT_TRUE(resolved(builtin(ProfileId::Capcut)).in_pin_cycle);
  ASSERT_TRUE(pin("capcut", false));
  EXPECT_FALSE(override_of(ProfileId::Capcut));

  const std::string custom = add_custom(NOTES);
  // A custom profile keeps the flag in its own record, so it needs no override.
  ASSERT_TRUE(pin(custom, true));
  EXPECT_TRUE(resolved(profile_ref(custom)).in_pin_cycle);
}

// Built-in profiles store only what differs, custom ones a complete set. That is why clearing a
// slot works on the first kind and the second kind is reset as a whole.
TEST_F(ProfileEdits, BindingEditsOfBuiltInAndCustomProfiles) {
  const auto set_slot = [&](std::string_view profile, std::string_view token, std::optional<SlotSpec> slot) {
    // Derived from the slot, so an empty one always announces itself as a clearing.
    const bool clears = !slot;
    return edit([&](ConfigFile& f) {
      return config::profiles::edit_bindings(f, profile_ref(profile), clears, SetSlot{control(token), slot});
    });
  };
  // Clearing the only binding of an override takes the override away.
  ASSERT_TRUE(set_slot("teams", "hold", shortcut_slot("Meta+H")));
  ASSERT_TRUE(override_of(ProfileId::Teams));
  ASSERT_TRUE(set_slot("teams", "hold", std::nullopt));
  EXPECT_FALSE(override_of(ProfileId::Teams));

  ASSERT_TRUE(edit([](ConfigFile& f) {
    return config::profiles::edit_bindings(
        f, profile_ref("media"), false, SetRotation{RotateSpec{RotateSpec::Shortcuts{"Meta+Right", "Meta+Left", "Seek"}}});
  }));
  // The override's rotation must have reached the resolved profile as a shortcut pair.
  EXPECT_TRUE(resolved(builtin(ProfileId::Media)).rotate.get_if<desk::profile::RotateBinding::Shortcuts>());

  // A custom profile is changed slot by slot and reset to General's current bindings.
  const std::string custom = add_custom(NOTES);
  // Changes the custom profile and afterwards General, so that a reset can be told apart from
  // going back to the bindings copied at creation.
  ASSERT_TRUE(set_slot(custom, "button3Press", shortcut_slot("Meta+J")));
  ASSERT_TRUE(set_slot("general", "press", shortcut_slot("Meta+P")));
  EXPECT_NE(resolved(profile_ref(custom)).bindings, resolved(builtin(ProfileId::General)).bindings);
  ASSERT_TRUE(message_of(store->reset_profile(profile_ref(custom))));
  const auto& reset = resolved(profile_ref(custom));
  EXPECT_EQ(reset.bindings, resolved(builtin(ProfileId::General)).bindings);
  // A reset touches the bindings and leaves the assigned apps in place.
  EXPECT_EQ(reset.apps, Apps{std::string(NOTES)});

  // A built-in reset drops the override and still saves without one.
  const auto generation = store->generation();
  // General has an override from the press binding set earlier and Zoom has none, yet each reset
  // counts as a save: the generation rises by two.
  ASSERT_TRUE(message_of(store->reset_profile(builtin(ProfileId::General))));
  EXPECT_FALSE(override_of(ProfileId::General));
  ASSERT_TRUE(message_of(store->reset_profile(builtin(ProfileId::Zoom))));
  EXPECT_EQ(store->generation(), generation + 2);
}

// A held rotation may be cleared on a custom profile although its slots may not, because having
// none is a complete state for it.
TEST_F(ProfileEdits, HeldRotationsTakeShortcutsOnlyAndCanBeClearedOnACustomProfile) {
  const std::string custom = add_custom(NOTES);
  const RotateSpec zoom{RotateSpec::Shortcuts{"Meta+]", "Meta+[", "  Zoom "}};
  const auto set = message_of(store->set_held_rotate(profile_ref(custom), zoom));
  ASSERT_TRUE(set) << set.error();
  // Refers into the store's record, so it is read before the next save replaces that record.
  const auto& held = store->file().custom_profiles.back().bindings.held_rotate;
  ASSERT_TRUE(held);
  // Stored in its canonical form.
  EXPECT_EQ(std::get<RotateSpec::Shortcuts>(held->value).label, "Zoom");
  EXPECT_TRUE(resolved(profile_ref(custom)).held_rotate);

  ASSERT_TRUE(message_of(store->set_held_rotate(profile_ref(custom), std::nullopt)));
  EXPECT_FALSE(store->file().custom_profiles.back().bindings.held_rotate);
  EXPECT_FALSE(resolved(profile_ref(custom)).held_rotate);

  // On a built-in profile, setting and then clearing must end without an override.
  ASSERT_TRUE(message_of(store->set_held_rotate(builtin(ProfileId::Code), zoom)));
  ASSERT_TRUE(message_of(store->set_held_rotate(builtin(ProfileId::Code), std::nullopt)));
  EXPECT_FALSE(override_of(ProfileId::Code));
}

// Saving a macro under an existing id replaces it where it stands, so the order of the list does
// not change. The name is stored trimmed.
TEST_F(ProfileEdits, MacrosAreReplacedInPlaceAndDeletedWhenUnbound) {
  ASSERT_TRUE(message_of(store->save_macro(macro("first", "First"))));
  ASSERT_TRUE(message_of(store->save_macro(macro("second", "Second"))));
  ASSERT_TRUE(message_of(store->save_macro(macro("first", "  Renamed  "))));
  ASSERT_EQ(store->file().macros.size(), 2u);
  EXPECT_EQ(store->file().macros[0].id, "first");
  EXPECT_EQ(store->file().macros[0].name, "Renamed");
  EXPECT_EQ(store->file().macros[1].id, "second");

  ASSERT_TRUE(message_of(store->delete_macro("second")));
  ASSERT_EQ(store->file().macros.size(), 1u);
  // The macro must be gone from the resolved settings as well, not just from the record.
  EXPECT_EQ(store->resolved()->macros.count("second"), 0u);
}

// Each refusal gives its message and leaves the record, the generation and
// the file exactly as they were.
TEST_F(ProfileEdits, RefusedEditsChangeNothing) {
  // The set-up gives each refusal something to hit: a profile with a full app list, a macro that
  // is in use, and an app that already belongs to a profile.
  const std::string full = add_custom(NOTES);
  const std::string bound = add_custom("org.example.bound");
  {
    ConfigFile next = store->file();
    auto& apps = next.custom_profiles.front().apps;
    // The list already holds the app the profile was created with, so 31 are added to reach the
    // limit of 32.
    for (int k = 1; apps.size() < 32; ++k) apps.push_back(fmt::format("org.example.app{}", k));
    ASSERT_TRUE(store->save(next));
  }
  ASSERT_TRUE(message_of(store->save_macro(macro("greet", "Greet"))));
  ASSERT_TRUE(edit([&](ConfigFile& f) {
    return config::profiles::edit_bindings(f, profile_ref(bound), false, SetSlot{control("button2Press"), macro_slot("greet")});
  }));
  // Gives the app a place to lose. Assigning it to the full profile takes it out of Code before
  // the limit refuses it, so the comparison with the old record fails if the edit ever works on
  // the store's own data.
  ASSERT_TRUE(edit([](ConfigFile& f) { return config::profiles::assign_app(f, profile_ref("code"), "org.example.moved"); }));

  using Attempt = std::function<std::expected<void, std::string>()>;
  // Both wrappers only build an attempt to run later. The function is copied into it, because the
  // wrapper's parameter is gone by the time the row runs.
  const auto profiles_edit = [&](auto fn) -> Attempt { return [this, fn] { return edit(fn); }; };
  const auto store_op = [&](auto fn) -> Attempt { return [this, fn] { return message_of(fn(*store)); }; };
  // `what` labels the row in a failure, and `message` is the exact text the attempt must be
  // refused with.
  struct Row {
    std::string_view what;
    Attempt attempt;
    std::string_view message;
  };
  const Row rows[] = {
      {"assign to a full custom profile",
       profiles_edit([&](ConfigFile& f) { return config::profiles::assign_app(f, profile_ref(full), "org.example.moved"); }),
       "a profile lists at most 32 apps"},
      {"assign to a missing custom profile",
       profiles_edit([](ConfigFile& f) { return config::profiles::assign_app(f, profile_ref("custom-9"), "org.example.moved"); }),
       "unknown profile"},
      {"assign a path",
       profiles_edit([](ConfigFile& f) { return config::profiles::assign_app(f, profile_ref("code"), "/Applications/X.app"); }),
       "an app is a name, not a path"},
      {"pin teams", profiles_edit([](ConfigFile& f) { return config::profiles::set_pin_cycle(f, profile_ref("teams"), false); }),
       "a built-in profile is always in the pin cycle"},
      {"pin a missing custom profile",
       profiles_edit([](ConfigFile& f) { return config::profiles::set_pin_cycle(f, profile_ref("custom-9"), true); }),
       "unknown profile"},
      {"rename a built-in profile",
       profiles_edit([](ConfigFile& f) { return config::profiles::rename_profile(f, profile_ref("code"), "Mine"); }),
       "a built-in profile keeps its name"},
      {"rename to blanks",
       profiles_edit([&](ConfigFile& f) { return config::profiles::rename_profile(f, profile_ref(full), "   "); }),
       "a profile name cannot be empty"},
      {"rename a missing custom profile",
       profiles_edit([](ConfigFile& f) { return config::profiles::rename_profile(f, profile_ref("custom-9"), "Mine"); }),
       "unknown profile"},
      {"clear a custom slot",
       profiles_edit([&](ConfigFile& f) {
         return config::profiles::edit_bindings(f, profile_ref(full), true, SetSlot{control("press"), std::nullopt});
       }),
       "a custom profile is reset as a whole, back to General"},
      {"clear a slot of a missing custom profile first names the clearing",
       profiles_edit([](ConfigFile& f) {
         // The profile does not exist either, but clearing is refused before the lookup.
         return config::profiles::edit_bindings(f, profile_ref("custom-9"), true, SetRotation{std::nullopt});
       }),
       "a custom profile is reset as a whole, back to General"},
      {"bind on a missing custom profile",
       profiles_edit([](ConfigFile& f) {
         return config::profiles::edit_bindings(f, profile_ref("custom-9"), false, SetSlot{control("press"), shortcut_slot("F1")});
       }),
       "unknown profile"},
      {"bind a bad shortcut is refused by the save",
       profiles_edit([](ConfigFile& f) {
         // The edit accepts any shortcut text; it is the save that refuses this one, so the
         // message comes through the store.
         return config::profiles::edit_bindings(f, profile_ref("code"), false, SetSlot{control("press"), shortcut_slot("Nope+Q")});
       }),
       "not a valid shortcut"},
      {"delete a bound macro", store_op([](ConfigStore& s) { return s.delete_macro("greet"); }),
       "This macro is still bound to a control. Unbind it first."},
      {"delete an unknown macro", store_op([](ConfigStore& s) { return s.delete_macro("nothing"); }), "unknown macro"},
      {"save a bad macro", store_op([](ConfigStore& s) { return s.save_macro(macro("Bad Id", "x")); }),
       "a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {"reset a missing custom profile", store_op([](ConfigStore& s) { return s.reset_profile(profile_ref("custom-9")); }),
       "unknown profile"},
      {"delete a built-in profile", store_op([](ConfigStore& s) { return s.delete_profile(profile_ref("capcut")); }),
       "a built-in profile cannot be deleted"},
      {"delete a missing custom profile", store_op([](ConfigStore& s) { return s.delete_profile(profile_ref("custom-9")); }),
       "unknown profile"},
      {"hold and rotate an app's volume",
       store_op([](ConfigStore& s) {
         return s.set_held_rotate(profile_ref("code"), RotateSpec{RotateSpec::AppVolume{"com.spotify.client", std::nullopt}});
       }),
       "hold and rotate requires keyboard shortcuts"},
      {"hold and rotate the system volume",
       store_op([](ConfigStore& s) { return s.set_held_rotate(profile_ref("code"), RotateSpec{RotateSpec::SystemVolume{}}); }),
       "hold and rotate requires keyboard shortcuts"},
      {"hold and rotate on a missing custom profile",
       store_op([](ConfigStore& s) { return s.set_held_rotate(profile_ref("custom-9"), std::nullopt); }), "unknown profile"},
      {"a custom profile for a path", store_op([](ConfigStore& s) { return s.add_custom_profile("a/b", std::nullopt); }),
       "an app is a name, not a path"},
  };

  // Taken after the set-up and before the first attempt, as building the table runs none of them.
  const ConfigFile file = store->file();
  const auto generation = store->generation();
  const std::string bytes = get("config.json");
  // The rows share one store and are compared with the same snapshot, so a row that changed
  // something would also fail those after it.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto result = row.attempt();
    // Must end the test on an unexpected success, because the next line reads the error.
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), row.message);
    EXPECT_EQ(store->file(), file);
    EXPECT_EQ(store->generation(), generation);
    EXPECT_EQ(get("config.json"), bytes);
  }

  // Once unbound the macro goes, and the deleted profile's apps fall back.
  ASSERT_TRUE(edit([&](ConfigFile& f) {
    // The slot of a custom profile cannot be cleared, so the macro is unbound by putting a
    // shortcut in its place.
    return config::profiles::edit_bindings(f, profile_ref(bound), false, SetSlot{control("button2Press"), shortcut_slot("F2")});
  }));
  EXPECT_TRUE(message_of(store->delete_macro("greet")));
  EXPECT_TRUE(message_of(store->delete_profile(profile_ref(full))));
  // No built-in profile lists this app, so with its custom profile deleted it is listed nowhere
  // and falls to General.
  EXPECT_EQ(listing(NOTES), Apps{});
}

}  // namespace
