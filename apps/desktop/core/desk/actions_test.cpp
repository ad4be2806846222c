/*
 * Pins down how actions are identified, labelled, filtered and compared, and how macros and
 * default bindings take part in that. Many of the tests run a table of rows through one loop and
 * report which row failed. Helpers turn texts and steps into the values the rows need: steps
 * become a shared macro handle, and the handle becomes an action. The tests share no state, so
 * their order does not matter.
 */
#include "desk/actions.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <string>
#include <vector>

namespace {

using desk::actions::Action;
using desk::actions::ActionCode;
using desk::actions::Bindings;
using desk::actions::Macro;
using desk::actions::MacroHandle;
using desk::actions::Step;
using morvel_model::desk::ActionKind;
using namespace std::chrono_literals;

platform::shortcut::Shortcut shortcut(std::string_view text) {
  auto parsed = platform::shortcut::Shortcut::from_str(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(platform::shortcut::Shortcut{});
}

// The first field is "m" in each macro made here, so two of them differ by name and steps alone.
// The pointee is const, so actions can share it without changing it.
MacroHandle macro(std::string name, std::vector<Step> steps) {
  return std::make_shared<const Macro>(Macro{"m", std::move(name), std::move(steps)});
}

// The action that runs a shared macro.
Action::Macro runs(MacroHandle handle) {
  auto action = Action::Macro::shared(std::move(handle));
  EXPECT_TRUE(action.has_value());
  // The expectation above does not end the test, so a fallback is needed; it wraps an empty Macro
  // because the action has no default constructor.
  return action.value_or(Action::Macro(Macro{}));
}

Action launch(std::string target) { return Action::Launch{std::move(target)}; }

// Kind index and code are separate numberings: mute is kind 3 but code 2, and next is kind 2 but
// code 7.
struct Numbering {
  const char* what;
  Action action;
  std::uint8_t kind_index;
  std::uint8_t code;
  const char* word;
  ActionKind feedback;
};

// Volume is one kind with two codes: without an app it has code 0, with an app it has code 8 and
// the word appVolume, which it shares with the app volume step of kind 8. The three mutes keep
// separate codes but give the same feedback kind.
TEST(ActionNumbering, EachActionHasItsKindIndexCodeWordAndFeedbackKind) {
  const Numbering cases[] = {
      {"play/pause", Action::PlayPause{}, 0, 1, "playPause", ActionKind::PlayPause},
      {"previous", Action::Previous{}, 1, 6, "previousTrack", ActionKind::PreviousTrack},
      {"next", Action::Next{}, 2, 7, "nextTrack", ActionKind::NextTrack},
      {"mute", Action::Mute{}, 3, 2, "mute", ActionKind::Mute},
      {"mic mute", Action::MicMute{}, 4, 3, "micMute", ActionKind::Mute},
      {"shortcut", Action::Shortcut{shortcut("Meta+T")}, 5, 4, "shortcut", ActionKind::Shortcut},
      {"launch", launch("Notes"), 6, 5, "launch", ActionKind::Launch},
      {"app mute", Action::AppMute{"com.spotify.client"}, 7, 9, "appMute", ActionKind::Mute},
      {"app volume step", Action::AppVolumeStep{"com.spotify.client", true}, 8, 8, "appVolume",
       ActionKind::Volume},
      {"system volume", Action::Volume{std::nullopt}, 9, 0, "volume", ActionKind::Volume},
      {"app volume", Action::Volume{"com.spotify.client"}, 9, 8, "appVolume", ActionKind::Volume},
      {"macro led by a launch", runs(macro("M", {Step::action(launch("Notes"))})), 10, 10, "macro",
       ActionKind::Launch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(static_cast<int>(c.action.kind()), c.kind_index);
    EXPECT_EQ(static_cast<int>(c.action.code()), c.code);
    EXPECT_EQ(c.action.word(), c.word);
    EXPECT_EQ(c.action.feedback_kind(), c.feedback);
  }
}

// A bare code has no steps to look into, so code 10 gives Shortcut here, while a macro action
// takes its feedback kind from its steps.
TEST(ActionNumbering, CodesNameTheirWordAndFeedbackKind) {
  struct Row {
    std::uint8_t code;
    const char* word;
    ActionKind feedback;
  };
  const Row rows[] = {
      {0, "volume", ActionKind::Volume},          {1, "playPause", ActionKind::PlayPause},
      {2, "mute", ActionKind::Mute},              {3, "micMute", ActionKind::Mute},
      {4, "shortcut", ActionKind::Shortcut},      {5, "launch", ActionKind::Launch},
      {6, "previousTrack", ActionKind::PreviousTrack}, {7, "nextTrack", ActionKind::NextTrack},
      {8, "appVolume", ActionKind::Volume},       {9, "appMute", ActionKind::Mute},
      {10, "macro", ActionKind::Shortcut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.word);
    const auto code = static_cast<ActionCode>(row.code);
    EXPECT_EQ(desk::actions::word(code), row.word);
    EXPECT_EQ(desk::actions::action_word(row.code), std::optional<std::string_view>(row.word));
    EXPECT_EQ(desk::actions::feedback_kind(code), row.feedback);
  }
  // 11 is the first number past the last code and 255 the largest a byte holds; both give no word.
  EXPECT_EQ(desk::actions::action_word(11), std::nullopt);
  EXPECT_EQ(desk::actions::action_word(255), std::nullopt);
}

// Steps are taken in order and delays are passed over. An inner macro of a 5 ms delay and Mute,
// followed by Next in the outer one, gives Mute. Where no action turns up, the answer is Shortcut.
TEST(ActionNumbering, MacroFeedbackKindIsItsFirstActionStepReached) {
  const auto only_delays = macro("Wait", {Step::delay(1s), Step::delay(2s)});
  const auto starts_with_mute = macro("Inner", {Step::delay(5ms), Step::action(Action::Mute{})});
  const auto empty_inner = macro("Empty", {Step::delay(5ms)});
  struct Row {
    const char* what;
    MacroHandle handle;
    ActionKind feedback;
  };
  const Row rows[] = {
      {"delays are skipped", macro("M", {Step::delay(100ms), Step::action(Action::Next{})}), ActionKind::NextTrack},
      {"no action step", only_delays, ActionKind::Shortcut},
      {"nested macro is entered",
       macro("Outer", {Step::action(runs(starts_with_mute)), Step::action(Action::Next{})}),
       ActionKind::Mute},
      // The nested macro is the step reached; the outer steps after it do not count.
      {"nested macro without action",
       macro("Outer", {Step::action(runs(empty_inner)), Step::action(Action::Next{})}),
       ActionKind::Shortcut},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(Action(runs(row.handle)).feedback_kind(), row.feedback);
    EXPECT_EQ(Action(runs(row.handle)).code(), ActionCode::Macro);
  }
}

// A shortcut's label comes from the parsed shortcut, not from the text given: "shift+ctrl+t" shows
// as "Ctrl+Shift+T". Volume reads the same with and without an app, so a label does not identify
// an action.
TEST(ActionLabel, FixedLabelsShortcutTextAndMacroName) {
  struct Row {
    Action action;
    const char* label;
  };
  const Row rows[] = {
      {Action::PlayPause{}, "Play/Pause"},
      {Action::Previous{}, "Previous"},
      {Action::Next{}, "Next"},
      {Action::Mute{}, "Mute"},
      {Action::MicMute{}, "Mic"},
      {Action::Shortcut{shortcut("shift+ctrl+t")}, "Ctrl+Shift+T"},
      {Action::AppMute{"com.spotify.client"}, "Mute"},
      {Action::AppVolumeStep{"com.spotify.client", false}, "Volume"},
      {Action::Volume{std::nullopt}, "Volume"},
      {Action::Volume{"com.spotify.client"}, "Volume"},
      {runs(macro("Stand-up", {Step::action(Action::MicMute{})})), "Stand-up"},
  };
  for (const auto& row : rows) EXPECT_EQ(row.action.label(), row.label) << row.action.word();
}

// Two rules combine: the last real path component is taken, then its last extension is cut. So
// "/Applications/Safari.app/./" comes down to "Safari.app" and then to "Safari".
TEST(ActionLabel, LaunchShowsTheFileStemOfItsTarget) {
  struct Row {
    std::string target;
    std::string label;
  };
  // The bytes E2 82 begin one longer sequence and together become one replacement character. ED A0
  // 80 would encode a surrogate, which UTF-8 forbids, so its three bytes are replaced one by one.
  const Row rows[] = {
      {"/Applications/Safari.app", "Safari"},
      {"Notes", "Notes"},
      // Only the final extension is cut.
      {"com.example.Notes", "com.example"},
      {"archive.tar.gz", "archive.tar"},
      {"Trailing.", "Trailing"},
      // A name whose only dot leads keeps it.
      {".hidden", ".hidden"},
      {"/Users/me/.hidden", ".hidden"},
      // Trailing slashes and "." components are not names.
      {"/Applications/Safari.app/", "Safari"},
      {"/Applications/Safari.app/./", "Safari"},
      {"./Tool", "Tool"},
      // No last component: the whole target.
      {"", ""},
      {"/", "/"},
      {".", "."},
      {"/Applications/..", "/Applications/.."},
      {"..", ".."},
      // Not UTF-8: each broken sequence becomes one replacement character.
      {"/Apps/Caf\xC3\xA9.app", "Caf\xC3\xA9"},
      {"/Apps/Bad\xFF.app", "Bad\xEF\xBF\xBD"},
      {"/Apps/Cut\xE2\x82.app", "Cut\xEF\xBF\xBD"},
      {"/Apps/\xED\xA0\x80x.app", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},
  };
  for (const auto& row : rows) EXPECT_EQ(launch(row.target).label(), row.label) << row.target;
}

// A macro needs key events if a shortcut sits anywhere in it, be it the third step after a mute
// and a delay or a step of a nested macro.
TEST(ActionKeyEvents, ShortcutsAndMacrosWithShortcutsNeedKeyEvents) {
  const Action typing = Action::Shortcut{shortcut("Meta+Z")};
  const auto only_shortcut = macro("Undo", {Step::action(typing)});
  const auto media_and_delays =
      macro("Skip", {Step::action(Action::Next{}), Step::delay(200ms), Step::delay(1s)});
  const auto shortcut_later = macro("Later", {Step::action(Action::Mute{}), Step::delay(1s), Step::action(typing)});
  struct Row {
    const char* what;
    Action action;
    bool needs;
  };
  const Row rows[] = {
      {"shortcut", typing, true},
      {"macro of a shortcut", runs(only_shortcut), true},
      {"macro of a media key and delays", runs(media_and_delays), false},
      {"macro with a later shortcut", runs(shortcut_later), true},
      {"nested macro with a shortcut", runs(macro("Outer", {Step::action(runs(only_shortcut))})),
       true},
      {"launch", launch("Notes"), false},
      {"play/pause", Action::PlayPause{}, false},
      {"app volume", Action::Volume{"com.spotify.client"}, false},
  };
  for (const auto& row : rows) EXPECT_EQ(row.action.needs_key_events(), row.needs) << row.what;
}

// The eight slots are press and hold for the knob and for three buttons. The defaults need no key
// events, so the one changed slot alone decides each round.
TEST(BindingsKeyEvents, AnyBoundSlotWithKeyEventsCounts) {
  EXPECT_FALSE(Bindings::defaults().needs_key_events());

  const Action typing = Action::Shortcut{shortcut("Meta+R")};
  for (int slot = 0; slot < 8; ++slot) {
    // Fresh bindings in each round keep a shortcut set earlier from hiding a slot that the check
    // misses.
    Bindings bindings = Bindings::defaults();
    desk::actions::Slot* slots[] = {&bindings.press,           &bindings.hold,
                                    &bindings.buttons[0].press, &bindings.buttons[0].hold,
                                    &bindings.buttons[1].press, &bindings.buttons[1].hold,
                                    &bindings.buttons[2].press, &bindings.buttons[2].hold};
    slots[slot]->action = typing;
    EXPECT_TRUE(bindings.needs_key_events()) << "slot " << slot;
  }

  // A label alone binds nothing.
  Bindings labelled = Bindings::defaults();
  labelled.buttons[2].hold.label = "Meta+R";
  EXPECT_FALSE(labelled.needs_key_events());
}

// The built-in profiles start from these defaults, so a change to them shows there as well.
TEST(Bindings, DefaultsBindTheKnobAndPressesWithoutLabels) {
  const Bindings b = Bindings::defaults();
  EXPECT_EQ(b.press.action, Action(Action::PlayPause{}));
  EXPECT_EQ(b.hold.action, Action(Action::Mute{}));
  EXPECT_EQ(b.buttons[0].press.action, Action(Action::Previous{}));
  EXPECT_EQ(b.buttons[1].press.action, Action(Action::PlayPause{}));
  EXPECT_EQ(b.buttons[2].press.action, Action(Action::Next{}));
  for (const auto& button : b.buttons) {
    EXPECT_EQ(button.hold.action, std::nullopt);
    EXPECT_EQ(button.press.label, std::nullopt);
    EXPECT_EQ(button.hold.label, std::nullopt);
  }
  EXPECT_EQ(b.press.label, std::nullopt);
  EXPECT_EQ(b.hold.label, std::nullopt);
}

TEST(ActionProtected, ShortcutsLaunchesAndMacrosAreBlocked) {
  // Indexed by kind, so the order must follow the kind numbering: false at 5, 6 and 10 for
  // shortcut, launch and macro. Inside this test the array hides the helper function of the same
  // name.
  const bool runs[] = {true, true, true, true, true, false, false, true, true, true, false};
  for (std::size_t kind = 0; kind < Action::KIND_COUNT; ++kind) {
    EXPECT_EQ(desk::actions::runs_when_protected(static_cast<Action::Kind>(kind)), runs[kind]) << kind;
  }
  // One bit per allowed kind: kinds 0 to 4 give 31, and kinds 7, 8 and 9 give 128 + 256 + 512 =
  // 896, together 927.
  EXPECT_EQ(desk::actions::PROTECTED_ALLOWED_MASK, 927);
  EXPECT_FALSE(Action(launch("Notes")).runs_when_protected());
  EXPECT_TRUE(Action(Action::AppVolumeStep{"x", false}).runs_when_protected());
}

// Fractions are cut, not rounded: 1999999 ns is just under 2 ms and gives 1. Results stay between
// 0 and 65535, the largest 16-bit value, so an hour of 3600000 ms gives 65535.
TEST(MacroDelay, ConvertsBackToWholeMillisecondsSaturated) {
  EXPECT_EQ(desk::actions::delay_to_ms(2s), 2000);
  EXPECT_EQ(desk::actions::delay_to_ms(0ns), 0);
  EXPECT_EQ(desk::actions::delay_to_ms(1999999ns), 1);
  EXPECT_EQ(desk::actions::delay_to_ms(65535ms), 65535);
  EXPECT_EQ(desk::actions::delay_to_ms(65536ms), 65535);
  EXPECT_EQ(desk::actions::delay_to_ms(3600s), 65535);
  // A negative delay counts as none; a plain conversion to 16 unsigned bits would turn -5 into
  // 65531.
  EXPECT_EQ(desk::actions::delay_to_ms(-5ms), 0);
}

// Code that reads a macro action can count on a macro being there. Building one from nothing or
// straight from a handle is ruled out at compile time, and shared answers a null handle with an
// empty optional.
TEST(MacroAction, IsMadeOnlyFromAMacro) {
  static_assert(!std::is_default_constructible_v<Action::Macro>);
  static_assert(!std::is_constructible_v<Action::Macro, MacroHandle>);
  EXPECT_FALSE(Action::Macro::shared(nullptr).has_value());

  // One of its own: a handle of its own, and everything that reads it works.
  const Action own = Action::Macro(Macro{"m", "Undo", {Step::action(Action::Shortcut{shortcut("Meta+Z")})}});
  EXPECT_EQ(own.label(), "Undo");
  EXPECT_TRUE(own.needs_key_events());
  EXPECT_EQ(own.feedback_kind(), ActionKind::Shortcut);
}

TEST(ActionCopy, CopiesTextsAndSharesTheMacro) {
  const auto handle = macro("Stand-up", {Step::action(Action::MicMute{}), Step::delay(1s)});
  const Action original = runs(handle);
  const Action copy = original;  // NOLINT(performance-unnecessary-copy-initialization)
  // The raw pointers are compared because equality of the actions would also hold for a separate
  // macro with the same content.
  EXPECT_EQ(copy.get_if<Action::Macro>()->handle().get(), handle.get());

  // Macros compare by content: a second resolution of the same settings is equal.
  const auto again = macro("Stand-up", {Step::action(Action::MicMute{}), Step::delay(1s)});
  EXPECT_EQ(original, Action(runs(again)));
  // Only the delay differs, 2 s instead of 1 s, so equality has to reach into the steps.
  const auto other = macro("Stand-up", {Step::action(Action::MicMute{}), Step::delay(2s)});
  EXPECT_NE(original, Action(runs(other)));
  EXPECT_NE(Action(Action::Volume{std::nullopt}), Action(Action::Volume{"x"}));
}

}  // namespace
