/*
 * Checks the action, rotation, step and macro records from JSON text to record and back, and the
 * exact wording of each refusal. Most tests are tables of pairs run by expect_cases: the input
 * text, then either the normal form it is written back in or "error: " followed by the reader's
 * message. The later tests call the functions directly, for lists of macros, for the layout of
 * written text and for records taken from the arguments of a command. Messages are compared as
 * whole texts, so changing a kind word, a key or the order of a table in the record code changes
 * what is expected here.
 */
#include "config/action_records.hpp"

#include <gtest/gtest.h>

#include "config/record_testing.hpp"
#include "config/writer.hpp"

namespace {

using config::schema::ActionSpec;
using config::schema::BytesPayload;
using config::schema::MacroSpec;
using config::schema::RotateSpec;
using config::schema::StepSpec;
using config::testing::expect_cases;
using nlohmann::json;

// Each of the nine kinds is read and written back once. The inputs for appMute, shortcut and
// launch put their key before the kind, yet the output starts with the kind, because to_json sets
// it first whatever the input order was. The remaining rows fix what is tolerated: foreign keys on
// a kind without keys, repeated keys, and texts that are empty or padded with spaces, which are
// neither trimmed nor refused.
TEST(ActionSpecRecord, ReadsEveryKindAndWritesItsNormalForm) {
  expect_cases<ActionSpec>({
      {R"({"kind":"playPause"})", R"({"kind":"playPause"})"},
      {R"({"kind":"previousTrack"})", R"({"kind":"previousTrack"})"},
      {R"({"kind":"nextTrack"})", R"({"kind":"nextTrack"})"},
      {R"({"kind":"systemMute"})", R"({"kind":"systemMute"})"},
      {R"({"kind":"micMute"})", R"({"kind":"micMute"})"},
      {R"({"app":"com.spotify.client","kind":"appMute"})",
       R"({"kind":"appMute","app":"com.spotify.client"})"},
      {R"({"keys":"Ctrl+Shift+K","kind":"shortcut"})", R"({"kind":"shortcut","keys":"Ctrl+Shift+K"})"},
      {R"({"target":"com.apple.Safari","kind":"launch"})",
       R"({"kind":"launch","target":"com.apple.Safari"})"},
      {R"({"kind":"macro","id":"standup"})", R"({"kind":"macro","id":"standup"})"},
      // A kind without keys of its own ignores whatever else the object holds.
      {R"({"kind":"playPause","app":"x","zzz":[1,2]})", R"({"kind":"playPause"})"},
      // A key written twice keeps the value written last, the tag included.
      {R"({"kind":"launch","target":"a","target":"b"})", R"({"kind":"launch","target":"b"})"},
      {R"({"kind":"volume","kind":"micMute"})", R"({"kind":"micMute"})"},
      // Texts are kept as they are, spaces and all.
      {R"({"kind":"shortcut","keys":" Meta + Space "})", R"({"kind":"shortcut","keys":" Meta + Space "})"},
      {R"({"kind":"appMute","app":""})", R"({"kind":"appMute","app":""})"},
  });
}

// The rows go from the outside in: a missing or mistyped kind, an unknown word, unknown and
// missing keys, a key of the wrong type, and last a value that is no object at all. Kind words are
// case sensitive, so "PlayPause" is as unknown as "volume". The unknown word message lists the
// words in the order of ACTION_KINDS, so reordering that table changes these texts. A null is
// refused as a value of the wrong type, not treated as a missing key.
TEST(ActionSpecRecord, RefusesWithTheReadersMessages) {
  expect_cases<ActionSpec>({
      {R"({})", "error: missing field `kind`"},
      {R"({"app":"x"})", "error: missing field `kind`"},
      {R"({"kind":3})", "error: invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":null})", "error: invalid type: null, expected variant identifier"},
      {R"({"kind":"volume"})",
       "error: unknown variant `volume`, expected one of `playPause`, `previousTrack`, `nextTrack`, "
       "`systemMute`, `micMute`, `appMute`, `shortcut`, `launch`, `macro`"},
      {R"({"kind":"PlayPause"})",
       "error: unknown variant `PlayPause`, expected one of `playPause`, `previousTrack`, "
       "`nextTrack`, `systemMute`, `micMute`, `appMute`, `shortcut`, `launch`, `macro`"},
      // A bad tag is reported before keys the kind would not have, wherever they sort.
      {R"({"aaa":1,"kind":"mute"})",
       "error: unknown variant `mute`, expected one of `playPause`, `previousTrack`, `nextTrack`, "
       "`systemMute`, `micMute`, `appMute`, `shortcut`, `launch`, `macro`"},
      {R"({"app":"x","kind":"appMute","label":"Spotify"})", "error: unknown field `label`, expected `app`"},
      {R"({"kind":"shortcut"})", "error: missing field `keys`"},
      {R"({"kind":"launch"})", "error: missing field `target`"},
      {R"({"kind":"macro"})", "error: missing field `id`"},
      {R"({"kind":"appMute"})", "error: missing field `app`"},
      {R"({"kind":"shortcut","keys":5})", "error: invalid type: integer `5`, expected a string"},
      {R"({"kind":"macro","id":null})", "error: invalid type: null, expected a string"},
      {R"({"kind":"launch","target":["a"]})", "error: invalid type: sequence, expected a string"},
      {R"({"kind":"appMute","app":{"a":1}})", "error: invalid type: map, expected a string"},
      {R"({"kind":"appMute","app":true})", "error: invalid type: boolean `true`, expected a string"},
      {R"(3)", "error: invalid type: integer `3`, expected internally tagged enum ActionSpec"},
      {R"(-3)", "error: invalid type: integer `-3`, expected internally tagged enum ActionSpec"},
      {R"(1.5)", "error: invalid type: floating point `1.5`, expected internally tagged enum ActionSpec"},
      {R"("playPause")",
       "error: invalid type: string \"playPause\", expected internally tagged enum ActionSpec"},
      {R"(null)", "error: invalid type: null, expected internally tagged enum ActionSpec"},
  });
}

// A record may also be an array with the kind first and the values after it in table order.
// Lengths in the messages leave the kind out: ["appMute"] has length 0 and ["appMute","a","b"] has
// length 2. Too few and too many values are worded differently. This form is stricter for a kind
// without keys: ["playPause",1] is refused, while an object of that kind may hold extra keys.
TEST(ActionSpecRecord, ReadsThePositionalForm) {
  expect_cases<ActionSpec>({
      {R"(["playPause"])", R"({"kind":"playPause"})"},
      {R"(["shortcut","Alt+Tab"])", R"({"kind":"shortcut","keys":"Alt+Tab"})"},
      {R"([])", "error: missing field `kind`"},
      {R"([3])", "error: invalid type: integer `3`, expected variant identifier"},
      {R"(["appMute"])",
       "error: invalid length 0, expected struct variant ActionSpec::AppMute with 1 element"},
      {R"(["shortcut"])",
       "error: invalid length 0, expected struct variant ActionSpec::Shortcut with 1 element"},
      {R"(["launch"])",
       "error: invalid length 0, expected struct variant ActionSpec::Launch with 1 element"},
      {R"(["macro"])",
       "error: invalid length 0, expected struct variant ActionSpec::Macro with 1 element"},
      {R"(["appMute","a","b"])", "error: invalid length 2, expected 1 element in sequence"},
      {R"(["playPause",1])", "error: invalid length 1, expected 0 elements in sequence"},
      {R"(["macro",7])", "error: invalid type: integer `7`, expected a string"},
  });
}

// Covers the two labels that share a name but not their rules: shortcuts must have one and refuses
// null, appVolume may leave it out or give null. When several required keys are missing, the first
// in table order is named, so an object with only a label reports cw and not ccw. Wrong types are
// found in the ascending order of the keys instead. In the positional form appVolume accepts one
// or two values, yet its length message still speaks of 2 elements, the full count of its fields.
TEST(RotateSpecRecord, ReadsWritesAndRefuses) {
  expect_cases<RotateSpec>({
      {R"({"kind":"systemVolume","cw":"x"})", R"({"kind":"systemVolume"})"},
      // "kind" between the other keys reads like "kind" first; keys come out in table order.
      {R"({"ccw":"Ctrl+Minus","kind":"shortcuts","label":"Zoom","cw":"Ctrl+Equal"})",
       R"({"kind":"shortcuts","cw":"Ctrl+Equal","ccw":"Ctrl+Minus","label":"Zoom"})"},
      // An empty label of a shortcuts rotation is a label and is written back.
      {R"({"kind":"shortcuts","cw":"A","ccw":"B","label":""})",
       R"({"kind":"shortcuts","cw":"A","ccw":"B","label":""})"},
      {R"({"kind":"shortcuts","cw":"A","ccw":"B"})", "error: missing field `label`"},
      {R"({"kind":"shortcuts","cw":"A","ccw":"B","label":null})",
       "error: invalid type: null, expected a string"},
      {R"({"kind":"shortcuts","label":"L"})", "error: missing field `cw`"},
      // "ccw" sorts before "cw", so its type is reported.
      {R"({"kind":"shortcuts","cw":1,"ccw":2,"label":"L"})",
       "error: invalid type: integer `2`, expected a string"},
      {R"({"kind":"shortcuts","cw":"A","ccw":"B","label":"L","app":"x"})",
       "error: unknown field `app`, expected one of `cw`, `ccw`, `label`"},
      {R"({"kind":"appVolume","app":"com.x","label":"Music"})",
       R"({"kind":"appVolume","app":"com.x","label":"Music"})"},
      {R"({"kind":"appVolume","app":"com.x","label":""})", R"({"kind":"appVolume","app":"com.x","label":""})"},
      // No label and a null label both mean none, and none is not written.
      {R"({"kind":"appVolume","app":"com.x"})", R"({"kind":"appVolume","app":"com.x"})"},
      {R"({"kind":"appVolume","app":"com.x","label":null})", R"({"kind":"appVolume","app":"com.x"})"},
      {R"({"kind":"appVolume","label":"L"})", "error: missing field `app`"},
      {R"({"kind":"appVolume","app":"a","cw":"x"})", "error: unknown field `cw`, expected `app` or `label`"},
      {R"({"kind":"volume"})",
       "error: unknown variant `volume`, expected one of `systemVolume`, `shortcuts`, `appVolume`"},
      {R"(false)", "error: invalid type: boolean `false`, expected internally tagged enum RotateSpec"},
      // Positional forms: the optional label may be left off, or given as null.
      {R"(["systemVolume"])", R"({"kind":"systemVolume"})"},
      {R"(["appVolume","com.x"])", R"({"kind":"appVolume","app":"com.x"})"},
      {R"(["appVolume","com.x",null])", R"({"kind":"appVolume","app":"com.x"})"},
      {R"(["appVolume","com.x","Music"])", R"({"kind":"appVolume","app":"com.x","label":"Music"})"},
      {R"(["shortcuts","A","B",""])", R"({"kind":"shortcuts","cw":"A","ccw":"B","label":""})"},
      {R"(["appVolume"])",
       "error: invalid length 0, expected struct variant RotateSpec::AppVolume with 2 elements"},
      {R"(["shortcuts","A","B"])",
       "error: invalid length 2, expected struct variant RotateSpec::Shortcuts with 3 elements"},
      {R"(["shortcuts","A","B","L","M"])", "error: invalid length 4, expected 3 elements in sequence"},
      {R"(["appVolume","a","b","c"])", "error: invalid length 3, expected 2 elements in sequence"},
  });
}

// The delay is an unsigned 16-bit number, so 0 and 65535 are the accepted ends, and 65536 and -1
// just miss them. The largest 64-bit value, 18446744073709551615, is there to show that a huge
// number is refused and not cut down to fit. What counts is how the number is written, not its
// worth: 100.0 and 1e2 are whole in value but parse as floating point, so both are refused as a
// wrong type, while -0 is an integer and reads as 0. Errors inside a nested action come out
// unchanged, without naming the step.
TEST(StepSpecRecord, ReadsDelaysInRangeAndNestedActions) {
  expect_cases<StepSpec>({
      {R"({"kind":"delay","ms":0})", R"({"kind":"delay","ms":0})"},
      {R"({"ms":65535,"kind":"delay"})", R"({"kind":"delay","ms":65535})"},
      {R"({"kind":"delay","ms":-0})", R"({"kind":"delay","ms":0})"},
      {R"({"kind":"delay","ms":65536})", "error: invalid value: integer `65536`, expected u16"},
      {R"({"kind":"delay","ms":-1})", "error: invalid value: integer `-1`, expected u16"},
      {R"({"kind":"delay","ms":18446744073709551615})",
       "error: invalid value: integer `18446744073709551615`, expected u16"},
      {R"({"kind":"delay","ms":100.0})", "error: invalid type: floating point `100.0`, expected u16"},
      {R"({"kind":"delay","ms":1.5})", "error: invalid type: floating point `1.5`, expected u16"},
      {R"({"kind":"delay","ms":1e2})", "error: invalid type: floating point `100.0`, expected u16"},
      {R"({"kind":"delay","ms":"100"})", "error: invalid type: string \"100\", expected u16"},
      {R"({"kind":"delay"})", "error: missing field `ms`"},
      {R"({"kind":"delay","ms":5,"extra":1})", "error: unknown field `extra`, expected `ms`"},
      // The step and its action each carry their own "kind".
      {R"({"kind":"action","action":{"kind":"nextTrack"}})",
       R"({"kind":"action","action":{"kind":"nextTrack"}})"},
      // A macro inside a macro is for resolution to refuse, not the reader.
      {R"({"kind":"action","action":{"kind":"macro","id":"m"}})",
       R"({"kind":"action","action":{"kind":"macro","id":"m"}})"},
      {R"({"kind":"action","action":{"kind":"shortcut"}})", "error: missing field `keys`"},
      {R"({"kind":"action","action":3})",
       "error: invalid type: integer `3`, expected internally tagged enum ActionSpec"},
      {R"({"kind":"action"})", "error: missing field `action`"},
      {R"({"kind":"wait","ms":5})", "error: unknown variant `wait`, expected `action` or `delay`"},
      {R"("delay")", "error: invalid type: string \"delay\", expected internally tagged enum StepSpec"},
      {R"(["delay",250])", R"({"kind":"delay","ms":250})"},
      {R"(["action",["launch","com.x"]])", R"({"kind":"action","action":{"kind":"launch","target":"com.x"}})"},
      {R"(["delay"])", "error: invalid length 0, expected struct variant StepSpec::Delay with 1 element"},
      {R"(["action"])", "error: invalid length 0, expected struct variant StepSpec::Action with 1 element"},
      {R"(["delay",1,2])", "error: invalid length 2, expected 1 element in sequence"},
  });
}

// A macro has no kind, so its shape is a plain struct and its messages say "struct MacroSpec". The
// first row mixes both forms, an object step beside an array step that holds an array action, and
// both are written back as objects. With no kind to leave out, positional lengths count all
// elements: ["m","Name"] has length 2 of 3. In {"name":5,"id":3} both types are wrong, and id is
// reported because it sorts first. An empty list of steps is accepted, but leaving out the key is
// not.
TEST(MacroSpecRecord, ReadsWritesAndRefuses) {
  expect_cases<MacroSpec>({
      {R"({"steps":[{"kind":"delay","ms":50},["action",["playPause"]]],"name":"Pause soon","id":"m1"})",
       R"({"id":"m1","name":"Pause soon","steps":[{"kind":"delay","ms":50},{"kind":"action","action":)"
       R"({"kind":"playPause"}}]})"},
      {R"({"id":"m","name":"Empty","steps":[]})", R"({"id":"m","name":"Empty","steps":[]})"},
      {R"({"id":"m","name":"N","steps":[],"color":"red"})",
       "error: unknown field `color`, expected one of `id`, `name`, `steps`"},
      // Keys are judged in ascending order: "color" before a bad "steps".
      {R"({"steps":5,"color":1})", "error: unknown field `color`, expected one of `id`, `name`, `steps`"},
      {R"({"name":5,"id":3})", "error: invalid type: integer `3`, expected a string"},
      {R"({"id":"m","name":"N"})", "error: missing field `steps`"},
      {R"({"steps":[]})", "error: missing field `id`"},
      {R"({"id":"m","steps":[]})", "error: missing field `name`"},
      {R"({"id":"m","name":"N","steps":{}})", "error: invalid type: map, expected a sequence"},
      // The first failing step decides.
      {R"({"id":"m","name":"N","steps":[{"kind":"delay","ms":-1},{"kind":"x"}]})",
       "error: invalid value: integer `-1`, expected u16"},
      {R"({"id":"m","name":"N","steps":[7]})",
       "error: invalid type: integer `7`, expected internally tagged enum StepSpec"},
      {R"(3)", "error: invalid type: integer `3`, expected struct MacroSpec"},
      {R"(["m","Name",[["delay",60]]])", R"({"id":"m","name":"Name","steps":[{"kind":"delay","ms":60}]})"},
      {R"(["m","Name"])", "error: invalid length 2, expected struct MacroSpec with 3 elements"},
      {R"([])", "error: invalid length 0, expected struct MacroSpec with 3 elements"},
      {R"(["m","Name",[],1])", "error: invalid length 4, expected fewer elements in array"},
      {R"(["m",2,[]])", "error: invalid type: integer `2`, expected a string"},
  });
}

// The ids are given as b, then a, so a reader that sorted them would be noticed.
TEST(MacroList, IsReadInOrderAndTheFirstFailingMacroDecides) {
  auto macros = config::schema::read_macros(json::parse(
      R"([{"id":"b","name":"B","steps":[]},{"id":"a","name":"A","steps":[]}])"));
  // Stops the test here on a failed read, since the lines below dereference the result, which is
  // only valid when it holds a value.
  ASSERT_TRUE(macros.has_value());
  ASSERT_EQ(macros->size(), 2u);
  EXPECT_EQ((*macros)[0].id, "b");
  EXPECT_EQ((*macros)[1].id, "a");
  // Both macros are bad. The first lacks name and steps, and name comes earlier in the table; the
  // unknown key x of the second is never reported. The message is taken straight from the error,
  // so it has no "error: " in front.
  EXPECT_EQ(config::schema::read_macros(json::parse(R"([{"id":"a"},{"x":1}])")).error().message,
            "missing field `name`");
  // An empty object is not taken for an empty list.
  EXPECT_EQ(config::schema::read_macros(json::parse(R"({})")).error().message,
            "invalid type: map, expected a sequence");
}

// The expected texts hold the keys in the order to_json sets them, so this also guards that order
// through the nested action: kind before action, and kind before keys.
TEST(RecordLayouts, PrettyPutsEveryKeyOnItsOwnLineAndEmptyListsOnTheKeysLine) {
  // Built in code and not read from JSON, so only the writing side is under test. The two steps
  // cover both kinds, one of them with a further object inside.
  MacroSpec macro{"m", "Two steps",
                  {StepSpec{StepSpec::Action{ActionSpec{ActionSpec::Shortcut{"Meta+C"}}}},
                   StepSpec{StepSpec::Delay{120}}}};
  EXPECT_EQ(config::writer::pretty_text(macro.to_json()),
            "{\n"
            "  \"id\": \"m\",\n"
            "  \"name\": \"Two steps\",\n"
            "  \"steps\": [\n"
            "    {\n"
            "      \"kind\": \"action\",\n"
            "      \"action\": {\n"
            "        \"kind\": \"shortcut\",\n"
            "        \"keys\": \"Meta+C\"\n"
            "      }\n"
            "    },\n"
            "    {\n"
            "      \"kind\": \"delay\",\n"
            "      \"ms\": 120\n"
            "    }\n"
            "  ]\n"
            "}");
  // The same empty macro goes through both writers. The list must appear as [] in each, which
  // depends on to_json starting from an explicit array.
  MacroSpec empty{"e", "Nothing yet", {}};
  EXPECT_EQ(config::writer::pretty_text(empty.to_json()),
            "{\n  \"id\": \"e\",\n  \"name\": \"Nothing yet\",\n  \"steps\": []\n}");
  EXPECT_EQ(config::writer::compact_text(empty.to_json()), R"({"id":"e","name":"Nothing yet","steps":[]})");
}

// Argument errors have two layers: the outer text names the key and the command, and after the
// colon comes either the record reader's message or the reason the argument could not be taken at
// all.
TEST(CommandArguments, WrapTheReadersMessageWithTheArgumentAndCommand) {
  // One set of arguments serves several calls: the rotation is in positional form to show that
  // commands accept it too, and spec has no steps so that reading it must fail.
  const auto args = json::parse(R"({
    "action": {"kind": "shortcut", "keys": "Ctrl+C"},
    "rotate": ["appVolume", "com.x"],
    "spec": {"id": "m", "name": "N"},
    "nothing": null
  })");

  auto action = ActionSpec::from_command("test_action", "action", args);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(*action, (ActionSpec{ActionSpec::Shortcut{"Ctrl+C"}}));
  auto rotate = RotateSpec::from_command("test_rotate", "rotate", args);
  ASSERT_TRUE(rotate.has_value());
  // The extra parentheses keep the comma inside the braces from splitting the macro's argument in
  // two.
  EXPECT_EQ(*rotate, (RotateSpec{RotateSpec::AppVolume{"com.x", std::nullopt}}));

  EXPECT_EQ(MacroSpec::from_command("save_macro", "spec", args).error(),
            "invalid args `spec` for command `save_macro`: missing field `steps`");
  // With no such key the record reader has nothing to read, so the inner message is about the
  // missing key, and the command is named twice.
  EXPECT_EQ(ActionSpec::from_command("test_action", "action", json::object()).error(),
            "invalid args `action` for command `test_action`: command test_action missing required key action");
  EXPECT_EQ(RotateSpec::from_command("test_rotate", "rotate", json::object()).error(),
            "invalid args `rotate` for command `test_rotate`: command test_rotate missing required key rotate");
  // A null is a value: the record reader refuses it.
  EXPECT_EQ(ActionSpec::from_command("test_action", "nothing", args).error(),
            "invalid args `nothing` for command `test_action`: invalid type: null, expected internally "
            "tagged enum ActionSpec");
  // The bytes overload is chosen by the type of the last argument. It fails for each of the three
  // records, whatever the key is.
  EXPECT_EQ(ActionSpec::from_command("test_action", "action", BytesPayload{}).error(),
            "invalid args `action` for command `test_action`: command test_action expected a value for key "
            "action but the IPC call used a bytes payload");
  EXPECT_EQ(RotateSpec::from_command("test_rotate", "rotate", BytesPayload{}).error(),
            "invalid args `rotate` for command `test_rotate`: command test_rotate expected a value for key "
            "rotate but the IPC call used a bytes payload");
  EXPECT_EQ(MacroSpec::from_command("save_macro", "spec", BytesPayload{}).error(),
            "invalid args `spec` for command `save_macro`: command save_macro expected a value for key "
            "spec but the IPC call used a bytes payload");
}

// The optional form differs from from_command in two inputs only: a missing key and a null, which
// are errors there, give none here. A value that is present is read as strictly as before.
TEST(CommandArguments, AnOptionalRotationIsNoneWhenAbsentOrNull) {
  // Takes the arguments as text, so each case below shows the whole object a call would send.
  auto from = [](std::string_view args) {
    return RotateSpec::optional_from_command("set_rotate", "rotate", json::parse(args));
  };
  // Another key is present, so this is a missing rotation among real arguments and not an empty
  // call.
  EXPECT_EQ(from(R"({"profile":"code"})").value(), std::nullopt);
  EXPECT_EQ(from(R"({"rotate":null})").value(), std::nullopt);
  EXPECT_EQ(from(R"({"rotate":{"kind":"systemVolume"}})").value(),
            std::optional<RotateSpec>(RotateSpec{RotateSpec::SystemVolume{}}));
  // A broken rotation must not turn into none, which would pass for a request without a rotation;
  // the error keeps the same wrapping as in the required form.
  EXPECT_EQ(from(R"({"rotate":{"kind":"shortcuts","cw":"A","ccw":"B"}})").error(),
            "invalid args `rotate` for command `set_rotate`: missing field `label`");
}

}  // namespace
