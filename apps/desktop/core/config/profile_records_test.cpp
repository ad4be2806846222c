/*
 * Checks how profile settings are read from JSON, written back as JSON, and addressed by name. The
 * record tests pair an input text with the exact output or error message wanted, so key order,
 * left-out defaults and message wording are all pinned. Later tests turn text into profile
 * references and controls, then use a control to write a slot into an override. Running through
 * all of them is the difference between a slot that is absent and a slot that is present but binds
 * nothing.
 */
#include "config/profile_records.hpp"

#include <gtest/gtest.h>

#include "config/control.hpp"
#include "config/profile_id.hpp"
#include "config/record_testing.hpp"

namespace {

using config::resolve::Control;
using config::schema::ActionSpec;
using config::schema::ButtonOverride;
using config::schema::CustomProfile;
using config::schema::ProfileId;
using config::schema::ProfileOverride;
using config::schema::ProfileRef;
using config::schema::RotateSpec;
using config::schema::SlotSpec;
using config::testing::expect_cases;
using nlohmann::json;

// A record can also be given as an array of its fields in order: `[["macro","m"],"Run"]` is
// action, then label, and the action itself takes the same form. Trailing elements may be left
// out, so `[]` reads like `{}`, but a surplus element is an error. The action key is written even
// when null, while a null label disappears.
TEST(SlotRecord, WritesActionAlwaysAndLabelOnlyWhenPresent) {
  expect_cases<SlotSpec>({
      {R"({})", R"({"action":null})"},
      {R"({"action":null,"label":null})", R"({"action":null})"},
      // A label without an action is kept: it is a slot that binds nothing.
      {R"({"label":"Off"})", R"({"action":null,"label":"Off"})"},
      {R"({"label":"Mute","action":{"kind":"systemMute"}})",
       R"({"action":{"kind":"systemMute"},"label":"Mute"})"},
      {R"([["macro","m"],"Run"])", R"({"action":{"kind":"macro","id":"m"},"label":"Run"})"},
      {R"([])", R"({"action":null})"},
      {R"([null,"L",3])", "error: invalid length 3, expected fewer elements in array"},
      {R"({"kind":"playPause"})", "error: unknown field `kind`, expected `action` or `label`"},
      {R"({"action":{"kind":"shortcut"}})", "error: missing field `keys`"},
      {R"({"label":5})", "error: invalid type: integer `5`, expected a string"},
      {R"("playPause")", "error: invalid type: string \"playPause\", expected struct SlotSpec"},
  });
}

// A null `press` or `hold` vanishes on writing, but `{"action":null}` is a present slot and
// survives as such. In the array form a leading null keeps the position, so `[null,{"label":"x"}]`
// sets only `hold`. The output puts press before hold whatever order the input had.
TEST(ButtonRecord, NullSlotsCountAsAbsent) {
  expect_cases<ButtonOverride>({
      {R"({})", R"({})"},
      {R"({"press":null,"hold":null})", R"({})"},
      {R"({"hold":{"action":null},"press":{"action":{"kind":"nextTrack"}}})",
       R"({"press":{"action":{"kind":"nextTrack"}},"hold":{"action":null}})"},
      {R"([null,{"label":"x"}])", R"({"hold":{"action":null,"label":"x"}})"},
      {R"({"release":{}})", "error: unknown field `release`, expected `press` or `hold`"},
      {R"({"press":3})", "error: invalid type: integer `3`, expected struct SlotSpec"},
  });
}

// Null is accepted for the four optional bindings but refused for `buttons`, the app lists and a
// single button, which have an empty value of their own. Empty lists, a false `inPinCycle` and
// three empty buttons are left out of the output. The array form follows the output order of the
// keys, so a ninth element is one too many. `buttons` must have exactly three entries, since the
// position says which button is meant.
TEST(OverrideRecord, WritesOnlyWhatIsSet) {
  expect_cases<ProfileOverride>({
      {R"({})", R"({})"},
      {R"({"rotate":null,"heldRotate":null,"press":null,"hold":null})", R"({})"},
      {R"({"inPinCycle":false,"addedApps":[],"removedApps":[]})", R"({})"},
      {R"({"inPinCycle":true})", R"({"inPinCycle":true})"},
      // Setting one button writes all three, so positions stay.
      {R"({"buttons":[{},{},{"press":{"action":{"kind":"playPause"}}}]})",
       R"({"buttons":[{},{},{"press":{"action":{"kind":"playPause"}}}]})"},
      {R"({"buttons":[{},{"hold":null},{}]})", R"({})"},
      // The middle button's hold is for resolution to refuse.
      {R"({"buttons":[{},{"hold":{"action":null}},{}]})", R"({"buttons":[{},{"hold":{"action":null}},{}]})"},
      // Everything set: keys come out in their fixed order.
      {R"({"inPinCycle":true,"removedApps":["r"],"addedApps":["a","b"],
           "buttons":[{"hold":{"action":null}},{},{}],"hold":{"action":{"kind":"micMute"}},
           "press":{"action":{"kind":"playPause"},"label":"Play"},
           "heldRotate":{"kind":"shortcuts","cw":"A","ccw":"B","label":"L"},
           "rotate":{"kind":"systemVolume"}})",
       R"({"rotate":{"kind":"systemVolume"},"heldRotate":{"kind":"shortcuts","cw":"A","ccw":"B","label":"L"},)"
       R"("press":{"action":{"kind":"playPause"},"label":"Play"},"hold":{"action":{"kind":"micMute"}},)"
       R"("buttons":[{"hold":{"action":null}},{},{}],"addedApps":["a","b"],"removedApps":["r"],"inPinCycle":true})"},
      {R"([{"kind":"systemVolume"},null,{"action":null}])",
       R"({"rotate":{"kind":"systemVolume"},"press":{"action":null}})"},
      {R"([null,null,null,null,[{},{},{}],[],[],false,1])",
       "error: invalid length 9, expected fewer elements in array"},
      {R"({"rotation":{"kind":"systemVolume"}})",
       "error: unknown field `rotation`, expected one of `rotate`, `heldRotate`, `press`, `hold`, "
       "`buttons`, `addedApps`, `removedApps`, `inPinCycle`"},
      {R"({"buttons":[{},{}]})", "error: invalid length 2, expected an array of length 3"},
      {R"({"buttons":[{},{},{},{}]})", "error: invalid length 4, expected an array of length 3"},
      {R"({"buttons":null})", "error: invalid type: null, expected an array of length 3"},
      {R"({"buttons":[{},null,{}]})", "error: invalid type: null, expected struct ButtonOverride"},
      {R"({"addedApps":null})", "error: invalid type: null, expected a sequence"},
      {R"({"addedApps":["a",1]})", "error: invalid type: integer `1`, expected a string"},
      {R"({"inPinCycle":1})", "error: invalid type: integer `1`, expected a boolean"},
      {R"({"rotate":{"kind":"appVolume"}})", "error: missing field `app`"},
  });
}

// Unlike an override, this record writes its default values too, so `apps`, `inPinCycle` and
// `bindings` appear even when the input lacks them. Only `id` and `name` have no default:
// `["custom-3","Y"]` is enough, while `["custom-3"]` fails for its length.
TEST(CustomProfileRecord, WritesAllFiveKeysAndNeedsIdAndName) {
  expect_cases<CustomProfile>({
      {R"({"name":"Figma","id":"custom-1"})",
       R"({"id":"custom-1","name":"Figma","apps":[],"inPinCycle":false,"bindings":{}})"},
      {R"({"id":"custom-2","name":"X","apps":["com.figma.desktop"],"inPinCycle":true,)"
       R"("bindings":{"press":{"action":{"kind":"playPause"}}}})",
       R"({"id":"custom-2","name":"X","apps":["com.figma.desktop"],"inPinCycle":true,)"
       R"("bindings":{"press":{"action":{"kind":"playPause"}}}})"},
      {R"(["custom-3","Y"])", R"({"id":"custom-3","name":"Y","apps":[],"inPinCycle":false,"bindings":{}})"},
      {R"(["custom-3","Y",["a"],true,{"inPinCycle":true}])",
       R"({"id":"custom-3","name":"Y","apps":["a"],"inPinCycle":true,"bindings":{"inPinCycle":true}})"},
      {R"(["custom-3"])", "error: invalid length 1, expected struct CustomProfile with 5 elements"},
      {R"({"name":"N"})", "error: missing field `id`"},
      {R"({"id":"custom-1"})", "error: missing field `name`"},
      {R"({"id":"custom-1","name":"N","bindings":null})", "error: invalid type: null, expected struct ProfileOverride"},
      {R"({"id":"custom-1","name":"N","color":"red"})",
       "error: unknown field `color`, expected one of `id`, `name`, `apps`, `inPinCycle`, `bindings`"},
  });
}

// The edits drop an override from the settings once `is_empty` is true, so a field it overlooked
// would lose the user's change. Each settable field is therefore tried alone.
TEST(ProfileOverride, IsEmptyOnlyWhenItChangesNothing) {
  ProfileOverride empty;
  EXPECT_TRUE(empty.is_empty());
  // Starts from a fresh override for each call, so a false answer can only come from the one field
  // the given function changed.
  const auto changed = [](auto change) {
    ProfileOverride o;
    change(o);
    return o.is_empty();
  };
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.rotate = RotateSpec{RotateSpec::SystemVolume{}}; }));
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.held_rotate = RotateSpec{RotateSpec::SystemVolume{}}; }));
  // A slot that binds nothing still overrides the built-in binding.
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.press = SlotSpec{}; }));
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.hold = SlotSpec{}; }));
  // Emptiness has to look inside the buttons: the array always has three entries, so its size
  // tells nothing.
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.buttons[2].hold = SlotSpec{}; }));
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.added_apps.push_back("a"); }));
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.removed_apps.push_back("a"); }));
  EXPECT_FALSE(changed([](ProfileOverride& o) { o.in_pin_cycle = true; }));
}

// Matching is exact: capitals and surrounding blanks are refused. A custom id needs digits alone
// after the prefix; four of them pass (`custom-0042`) and five do not (`custom-12345`).
TEST(ProfileReference, ParsesBuiltInIdsAndShortCustomIds) {
  // A row with no `builtin` and a false `custom` is a text that must be refused.
  struct Case {
    std::string_view text;
    std::optional<ProfileId> builtin;
    bool custom;
  };
  const Case cases[] = {
      {"general", ProfileId::General, false},
      {"opencode", ProfileId::Opencode, false},
      {"aftereffects", ProfileId::Aftereffects, false},
      {"custom-7", std::nullopt, true},
      {"custom-0042", std::nullopt, true},
      {"General", std::nullopt, false},
      {"custom-12345", std::nullopt, false},
      {"custom-x", std::nullopt, false},
      {"custom-", std::nullopt, false},
      {"custom-1a", std::nullopt, false},
      {"Custom-1", std::nullopt, false},
      {"", std::nullopt, false},
      {" general", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto ref = ProfileRef::parse(c.text);
    EXPECT_EQ(ref.has_value(), c.builtin.has_value() || c.custom) << c.text;
    if (!ref) continue;
    // For a custom id the row's `builtin` is empty, so this also checks that a custom reference
    // does not claim to be a built-in one.
    EXPECT_EQ(ref->builtin_id(), c.builtin) << c.text;
    if (c.custom) {
      // The pointer is followed on the next line, so a null must end the test here.
      ASSERT_NE(ref->custom_id(), nullptr) << c.text;
      // The id is kept as it was typed: leading zeros stay, and `custom-0042` does not become
      // `custom-42`.
      EXPECT_EQ(*ref->custom_id(), c.text);
    } else {
      EXPECT_EQ(ref->custom_id(), nullptr) << c.text;
    }
  }
  // Takes each number below the count as a profile id, so a newly added profile is covered without
  // a new row. The word written for an id must parse back to that same id.
  for (std::size_t i = 0; i < config::schema::PROFILE_ID_COUNT; ++i) {
    auto id = static_cast<ProfileId>(i);
    EXPECT_EQ(ProfileRef::parse(config::schema::word(id)), ProfileRef::builtin(id));
  }
}

// Tokens count the buttons from one and `button()` counts from zero, so `button3Press` gives 2.
// The knob's two controls are expected to report 0. `button2Hold` is a recognised name with a
// refusal of its own, distinct from the one for unknown tokens.
TEST(ControlToken, NamesTheBindableSlots) {
  // An empty `kind` marks a token that must be refused; `button` is then not looked at and
  // `refusal` holds the expected message.
  struct Case {
    std::string_view token;
    std::optional<Control::Kind> kind;
    std::uint8_t button;
    std::string_view refusal;
  };
  const Case cases[] = {
      {"press", Control::Kind::KnobPress, 0, ""},
      {"hold", Control::Kind::KnobHold, 0, ""},
      {"button1Press", Control::Kind::ButtonPress, 0, ""},
      {"button2Press", Control::Kind::ButtonPress, 1, ""},
      {"button3Press", Control::Kind::ButtonPress, 2, ""},
      {"button1Hold", Control::Kind::ButtonHold, 0, ""},
      {"button3Hold", Control::Kind::ButtonHold, 2, ""},
      {"button2Hold", std::nullopt, 0, "the middle button's Hold is reserved for profile pin"},
      {"Button1Press", std::nullopt, 0, "unknown control"},
      {"button4Press", std::nullopt, 0, "unknown control"},
      {"press ", std::nullopt, 0, "unknown control"},
      {"", std::nullopt, 0, "unknown control"},
  };
  for (const auto& c : cases) {
    auto control = Control::from_token(c.token);
    if (c.kind) {
      ASSERT_TRUE(control.has_value()) << c.token;
      EXPECT_EQ(control->kind(), *c.kind) << c.token;
      EXPECT_EQ(control->button(), c.button) << c.token;
    } else {
      ASSERT_FALSE(control.has_value()) << c.token;
      EXPECT_EQ(control.error(), c.refusal) << c.token;
    }
  }
}

// Passing a slot stores it, even one that binds nothing; passing `nullopt` takes the slot out so
// that the built-in binding shows again.
TEST(ControlSet, ReplacesOrRemovesTheSlotOfItsControl) {
  const SlotSpec play{ActionSpec{ActionSpec::PlayPause{}}, "Play"};
  const SlotSpec unbound{};
  ProfileOverride o;

  // The tokens here are known to be valid, so the results are used without a check. `button3Hold`
  // must land in `buttons[2].hold`.
  Control::from_token("button3Hold")->set(o, play);
  Control::from_token("button1Press")->set(o, unbound);
  Control::from_token("hold")->set(o, play);
  EXPECT_EQ(o.buttons[2].hold, play);
  EXPECT_EQ(o.buttons[0].press, unbound);
  EXPECT_EQ(o.hold, play);
  // The press slots next to the hold slots just written must stay unset.
  EXPECT_FALSE(o.press.has_value());
  EXPECT_FALSE(o.buttons[2].press.has_value());

  // An unbound slot replaces the old one instead of removing it, so the override would still count
  // as changed.
  Control::from_token("button3Hold")->set(o, unbound);
  EXPECT_EQ(o.buttons[2].hold, unbound);
  // With its three slots removed again the override must be empty, which is the condition for
  // dropping it from the settings.
  Control::from_token("button3Hold")->set(o, std::nullopt);
  Control::from_token("button1Press")->set(o, std::nullopt);
  Control::from_token("hold")->set(o, std::nullopt);
  EXPECT_TRUE(o.is_empty());
}

// A missing argument and an explicit null both mean "no slot", whereas a malformed slot is an
// error and must not be taken for a removal.
TEST(CommandArguments, AnOptionalSlotIsNoneWhenAbsentOrNull) {
  // The command and argument names are passed only to appear in the error text, as the last
  // expectation shows; the arguments object is searched for `slot`.
  auto from = [](std::string_view args) {
    return SlotSpec::optional_from_command("set_binding", "slot", json::parse(args));
  };
  // Other arguments of the same command are ignored here, unlike unknown keys inside a slot.
  EXPECT_EQ(from(R"({"profile":"code","control":"press"})").value(), std::nullopt);
  EXPECT_EQ(from(R"({"slot":null})").value(), std::nullopt);
  EXPECT_EQ(from(R"({"slot":{"action":{"kind":"micMute"}}})").value(),
            std::optional<SlotSpec>(SlotSpec{ActionSpec{ActionSpec::MicMute{}}, std::nullopt}));
  EXPECT_EQ(from(R"({"slot":{"action":{"kind":"macro"}}})").error(),
            "invalid args `slot` for command `set_binding`: missing field `id`");
}

}  // namespace
