/*
 * Checks the resolvers by round trip: JSON text is read into a record, resolved, turned back and
 * compared as compact JSON, or as "error: " and the message when it is refused. Most tests are
 * tables of such pairs, with rows that break two rules at once to pin down which check comes
 * first. The slot, rotation and macro tables also feed each accepted result through again and
 * expect no change. Two tests call action_spec and macro_spec with hand-built values that no
 * record resolves to.
 */
#include "config/bindings.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "config/writer.hpp"

namespace {

using namespace config::resolve;
using config::MacroMap;
using config::schema::ActionSpec;
using config::schema::MacroSpec;
using config::schema::RotateSpec;
using config::schema::SlotSpec;
using desk::actions::Action;
using nlohmann::json;

// Holding refusals and results in one string lets a table mix both and compare them with a single
// EXPECT_EQ.
struct Case {
  std::string input;     // the record as JSON
  std::string expected;  // its canonical form as compact JSON, or "error: " and the message
};

// Reads the input of a row. ASSERT_TRUE cannot be used in a function that returns a value, so a
// record that fails to read is reported with its text and replaced by a default one, and the test
// runs on.
template <class Record>
Record record(std::string_view text) {
  auto read = Record::from_json(json::parse(text));
  EXPECT_TRUE(read.has_value()) << text;
  return read ? *read : Record{};
}

// Works for any of the canonical results, since it needs only an error text and a record with
// to_json.
template <class Result>
std::string shown(const Result& result) {
  if (!result) return "error: " + std::string(result.error());
  return config::writer::compact_text(result->to_json());
}

// An expected record as the compact writer puts it (escapes become UTF-8),
// or an error text as it is.
std::string normal(const std::string& expected) {
  // ordered_json keeps the keys as the row writes them. Plain json would sort them, putting "ccw"
  // and "cw" before "kind", and the comparison with the record's own order would fail.
  if (expected.starts_with("error: ")) return expected;
  return config::writer::compact_text(nlohmann::ordered_json::parse(expected));
}

// A saved macro the slot tests can name.
MacroMap saved_macros() {
  // Goes through resolve_macro, so the map holds a handle made the same way as any other resolved
  // macro.
  auto macro = resolve_macro(record<MacroSpec>(
      R"({"id":"greet","name":"Greet","steps":[{"kind":"action","action":{"kind":"playPause"}}]})"));
  EXPECT_TRUE(macro.has_value());
  return MacroMap{{macro->id, macro->macro}};
}

// There is no canonical function for a lone action, so this chains resolve_action and action_spec
// itself. "no record" marks an action that resolved but cannot be written back; no row expects it.
std::string canonical_action(std::string_view text, const MacroMap& macros) {
  auto action = resolve_action(record<ActionSpec>(text), macros);
  if (!action) return "error: " + std::string(action.error());
  auto spec = action_spec(*action);
  return spec ? config::writer::compact_text(spec->to_json()) : "no record";
}

// Covers normalising as well as refusal: shortcut modifiers are put in a fixed order, app names
// are trimmed and lowered, and a launch target is trimmed but keeps its capitals. The last row
// shows that macro ids are matched with case.
TEST(ResolveAction, EachKindAndItsRefusal) {
  const MacroMap macros = saved_macros();
  const Case cases[] = {
      {R"({"kind":"playPause"})", R"({"kind":"playPause"})"},
      {R"({"kind":"previousTrack"})", R"({"kind":"previousTrack"})"},
      {R"({"kind":"nextTrack"})", R"({"kind":"nextTrack"})"},
      {R"({"kind":"systemMute"})", R"({"kind":"systemMute"})"},
      {R"({"kind":"micMute"})", R"({"kind":"micMute"})"},
      {R"({"kind":"appMute","app":" Com.Spotify.Client "})", R"({"kind":"appMute","app":"com.spotify.client"})"},
      {R"({"kind":"appMute","app":"  "})", "error: an app cannot be empty"},
      {R"({"kind":"appMute","app":"/usr/bin/x"})", "error: an app is a name, not a path"},
      {R"({"kind":"shortcut","keys":"shift + ctrl + t"})", R"({"kind":"shortcut","keys":"Ctrl+Shift+T"})"},
      {R"({"kind":"shortcut","keys":"ctrl+"})", "error: not a valid shortcut"},
      {R"({"kind":"shortcut","keys":""})", "error: not a valid shortcut"},
      {R"({"kind":"launch","target":"  Safari "})", R"({"kind":"launch","target":"Safari"})"},
      {R"({"kind":"launch","target":"   "})", "error: not a valid application"},
      {R"({"kind":"launch","target":")" + std::string(1025, 'a') + R"("})", "error: not a valid application"},
      {R"({"kind":"macro","id":"greet"})", R"({"kind":"macro","id":"greet"})"},
      {R"({"kind":"macro","id":"Greet"})", "error: unknown macro"},
  };
  // EXPECT lets the remaining rows run after a failure, and the streamed input tells which row it
  // was.
  for (const auto& c : cases) EXPECT_EQ(canonical_action(c.input, macros), c.expected) << c.input;
}

// Compares the pointers, not the contents, so a resolver that copied the macro would fail even
// though the copy looked the same.
TEST(ResolveAction, AMacroActionSharesTheSavedMacro) {
  const MacroMap macros = saved_macros();
  auto action = resolve_action(ActionSpec{ActionSpec::Macro{"greet"}}, macros);
  ASSERT_TRUE(action.has_value());
  EXPECT_EQ(action->get_if<Action::Macro>()->handle().get(), macros.at("greet").get());
}

// macro_spec relies on this empty result to skip such steps.
TEST(ActionSpecOf, ActionsWithoutARecordFormGiveNone) {
  EXPECT_FALSE(action_spec(Action::Volume{}).has_value());
  EXPECT_FALSE(action_spec(Action::Volume{"com.spotify.client"}).has_value());
  EXPECT_FALSE(action_spec(Action::AppVolumeStep{"com.spotify.client", true}).has_value());
}

// The row with both a bad shortcut and an empty label expects the shortcut's message, which proves
// that the action is judged first. An empty label on a good action is refused, while a missing one
// is fine.
TEST(CanonicalSlot, ActionFirstThenLabelAndAnUnboundSlotDropsItsLabel) {
  const MacroMap macros = saved_macros();
  const Case cases[] = {
      {R"({"action":null})", R"({"action":null})"},
      {R"({"label":"Off"})", R"({"action":null})"},
      {R"({"action":{"kind":"playPause"}})", R"({"action":{"kind":"playPause"}})"},
      {R"({"action":{"kind":"playPause"},"label":"  Play   Pause "})",
       R"({"action":{"kind":"playPause"},"label":"Play Pause"})"},
      {R"({"action":{"kind":"macro","id":"greet"},"label":"Hi"})",
       R"({"action":{"kind":"macro","id":"greet"},"label":"Hi"})"},
      {R"({"action":{"kind":"playPause"},"label":""})", "error: a label cannot be empty"},
      {R"({"action":{"kind":"playPause"},"label":"a\u2192b"})", "error: a label can only use Latin-1 characters"},
      {R"({"action":{"kind":"shortcut","keys":"nope+nope"},"label":""})", "error: not a valid shortcut"},
      {R"({"action":{"kind":"macro","id":"other"},"label":"x"})", "error: unknown macro"},
  };
  for (const auto& c : cases) {
    const auto once = canonical_slot(record<SlotSpec>(c.input), macros);
    EXPECT_EQ(shown(once), c.expected) << c.input;
    if (once) {
      // A canonical record must be its own canonical form: "  Play   Pause " becomes "Play Pause"
      // on the first pass and has to stay so on the second.
      EXPECT_EQ(canonical_slot(*once, macros), once) << c.input;
    }
  }
}

// Where cw and ccw are tested, one is good and the other bad, so each is shown to be checked by
// itself.
TEST(CanonicalRotate, EachKindWithItsCheckOrder) {
  const Case cases[] = {
      {R"({"kind":"systemVolume"})", R"({"kind":"systemVolume"})"},
      {R"({"kind":"shortcuts","cw":"ctrl+tab","ccw":"shift+ctrl+tab","label":" Tabs "})",
       R"({"kind":"shortcuts","cw":"Ctrl+Tab","ccw":"Ctrl+Shift+Tab","label":"Tabs"})"},
      // The label is judged before either shortcut.
      {R"({"kind":"shortcuts","cw":"bad+","ccw":"bad+","label":""})", "error: a label cannot be empty"},
      {R"({"kind":"shortcuts","cw":"Up","ccw":"bad+","label":"x"})", "error: not a valid shortcut"},
      {R"({"kind":"shortcuts","cw":"bad+","ccw":"Up","label":"x"})", "error: not a valid shortcut"},
      {R"({"kind":"appVolume","app":"Spotify.EXE"})", R"({"kind":"appVolume","app":"spotify.exe","label":"spotify"})"},
      {R"({"kind":"appVolume","app":"\u65E5\u672C"})",
       R"({"kind":"appVolume","app":"\u65E5\u672C","label":"App volume"})"},
      {R"({"kind":"appVolume","app":"x","label":" A   B "})", R"({"kind":"appVolume","app":"x","label":"A B"})"},
      // The application comes before its label.
      {R"({"kind":"appVolume","app":"","label":""})", "error: an app cannot be empty"},
      {R"({"kind":"appVolume","app":"x","label":""})", "error: a label cannot be empty"},
  };
  for (const auto& c : cases) {
    const auto once = canonical_rotate(record<RotateSpec>(c.input));
    EXPECT_EQ(shown(once), normal(c.expected)) << c.input;
    if (once) {
      // For a row without a label this also tests the default: the first pass fills in "spotify"
      // or "App volume", and the second must accept that text as a label of the record's own.
      EXPECT_EQ(canonical_rotate(*once), once) << c.input;
    }
  }
}

// Pastes its arguments in without escaping, so they must not hold quotes or backslashes. The steps
// come as comma-separated objects without brackets, and an empty text gives an empty list.
std::string macro_with_steps(std::string_view id, std::string_view steps, std::string_view name = "Macro") {
  return R"({"id":")" + std::string(id) + R"(","name":")" + std::string(name) + R"(","steps":[)" +
         std::string(steps) + "]}";
}

// Puts a comma before each copy but the first, so a count of 3 gives "s,s,s" for a step "s", and 0
// gives an empty text.
std::string repeated_steps(std::string_view step, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::string(step);
  return out;
}

constexpr std::string_view PLAY = R"({"kind":"action","action":{"kind":"playPause"}})";

// Limits are tried from both sides: ids of 64 and 65 bytes, 8 and 9 steps, delays of 50 and 49 and
// of 2000 and 2001. "my macro" with 9 steps breaks two rules and expects the id message, so the id
// is judged before the count.
TEST(CanonicalMacro, RulesInCheckOrder) {
  // A std::string copy, because the rows join texts with +, which a string_view and a literal do
  // not support.
  const std::string play(PLAY);
  const auto delay = [](int ms) { return R"({"kind":"delay","ms":)" + std::to_string(ms) + "}"; };
  const Case cases[] = {
      {macro_with_steps("a-z_09", play + "," + delay(50) + "," + delay(2000), "  Two   words "),
       macro_with_steps("a-z_09", play + "," + delay(50) + "," + delay(2000), "Two words")},
      {macro_with_steps(std::string(64, 'm'), play), macro_with_steps(std::string(64, 'm'), play)},
      {macro_with_steps("m", repeated_steps(PLAY, 8)), macro_with_steps("m", repeated_steps(PLAY, 8))},
      {macro_with_steps(std::string(65, 'm'), play), "error: a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {macro_with_steps("", play), "error: a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {macro_with_steps("Mine", play), "error: a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {macro_with_steps("my macro", repeated_steps(PLAY, 9)), "error: a macro id is 1 to 64 of a-z, 0-9, - and _"},
      {macro_with_steps("m", repeated_steps(PLAY, 9)), "error: a macro has at most 8 steps"},
      {macro_with_steps("m", play + "," + delay(49)), "error: a delay is 50 to 2000 ms"},
      {macro_with_steps("m", delay(2001) + "," + play), "error: a delay is 50 to 2000 ms"},
      {macro_with_steps("m", R"({"kind":"action","action":{"kind":"macro","id":"m"}})"),
       "error: a macro cannot contain a macro"},
      {macro_with_steps("m", R"({"kind":"action","action":{"kind":"shortcut","keys":"x+y+"}})"),
       "error: not a valid shortcut"},
      {macro_with_steps("m", delay(100) + "," + delay(100)), "error: a macro needs at least one action step"},
      {macro_with_steps("m", ""), "error: a macro needs at least one action step"},
      // The name is judged after the steps.
      {macro_with_steps("m", "", ""), "error: a macro needs at least one action step"},
      {macro_with_steps("m", play, ""), "error: a label cannot be empty"},
  };
  for (const auto& c : cases) {
    const auto once = canonical_macro(record<MacroSpec>(c.input));
    EXPECT_EQ(shown(once), normal(c.expected)) << c.input;
    if (once) {
      // Ids and delays pass through unchanged, so on the second pass the name is what could still
      // shift, as "  Two   words " does on the first.
      EXPECT_EQ(canonical_macro(*once), once) << c.input;
    }
  }
}

TEST(MacroSpecOf, DelaysInWholeMillisecondsAndActionsWithoutRecordLeftOut) {
  using desk::actions::Step;
  // Built by hand because resolve_macro would refuse the 100-second delay and cannot produce a
  // Volume action.
  const desk::actions::Macro macro{
      .id = "m",
      .name = "M",
      .steps = {Step::action(Action::Next{}), Step::delay(std::chrono::milliseconds(2000)),
                Step::action(Action::Volume{}), Step::delay(std::chrono::seconds(100))},
  };
  // Four steps become three, as the Volume action is left out and the delays around it stay in
  // order. The last delay is 100 s, or 100000 ms, which is more than 16 unsigned bits can hold, so
  // it is written as the largest value that fits, 65535, and does not wrap round.
  EXPECT_EQ(config::writer::compact_text(macro_spec(macro).to_json()),
            R"({"id":"m","name":"M","steps":[{"kind":"action","action":{"kind":"nextTrack"}},)"
            R"({"kind":"delay","ms":2000},{"kind":"delay","ms":65535}]})");
}

}  // namespace
