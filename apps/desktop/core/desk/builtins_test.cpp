/*
 * Checks the built-in profiles against a second, hand-written table. Each row holds plain texts
 * and markers, which are turned into the expected slots and rotation for the platform under test
 * and compared with the profile at the same position. The same comparison runs for macOS and
 * Windows. Further tests cover an unnamed platform value, the profiles that keep the default
 * bindings, and shortcuts that stop the program. A change to a built-in profile therefore has to
 * be made in both tables.
 */
#include "desk/builtins.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using config::schema::ProfileId;
using desk::actions::Action;
using desk::profile::HostOs;
using desk::profile::Profile;
using desk::profile::RotateBinding;
using morvel_model::desk::ContextMood;
using platform::shortcut::Shortcut;

// The expected text goes through the same parser as the real one, so shortcuts are compared as
// values and their spelling does not matter.
Shortcut keys(std::string_view text) {
  auto parsed = Shortcut::from_str(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed.value_or(Shortcut{});
}

// One button press as the profile table writes it.
struct Button {
  // The label and key texts below are read only for Keys; the other kinds leave them null.
  enum Kind { Unbound, Previous, PlayPause, Next, MicMute, Keys } kind;
  const char* label = nullptr;
  const char* macos = nullptr;
  const char* windows = nullptr;  // nullptr: as on macOS
};

// Leaving out the third text means that Windows uses the macOS one, as for "Run" with "F5".
Button keys_button(const char* label, const char* macos, const char* windows = nullptr) {
  return {Button::Keys, label, macos, windows};
}

// The label doubles as the switch between the two kinds of rotation, so a row with shortcuts must
// have one, along with both key texts.
struct Turn {
  const char* label = nullptr;  // nullptr: system volume
  const char* cw = nullptr;
  const char* ccw = nullptr;
};

// One profile as expected on both platforms. The position of a row matters, since rows and
// profiles are paired by index.
struct Row {
  ProfileId id;
  const char* word;
  const char* name;
  std::vector<std::string> apps;
  Turn turn;
  Button buttons[3];
  bool in_pin_cycle;
  ContextMood mood;
};

// These names keep the rows short. None of them carries a label, in line with the unlabelled slots
// that the profiles use for these actions.
const Button PREVIOUS{Button::Previous};
const Button PLAY_PAUSE{Button::PlayPause};
const Button NEXT{Button::Next};
const Button MIC{Button::MicMute};
const Button NONE{Button::Unbound};
const Turn VOLUME{};

// The rows are built once, on the first call, and live until the program ends, so the returned
// reference stays valid.
const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      {ProfileId::General, "general", "General", {}, VOLUME, {PREVIOUS, PLAY_PAUSE, NEXT}, true, ContextMood::Ordinary},
      {ProfileId::Browser,
       "browser",
       "Browser",
       {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "com.google.chrome", "com.apple.safari",
        "org.mozilla.firefox", "com.microsoft.edgemac", "com.brave.browser", "company.thebrowser.browser"},
       {"Tabs", "Ctrl+Tab", "Ctrl+Shift+Tab"},
       {keys_button("Back", "Meta+[", "Alt+Left"), keys_button("Reload", "Meta+R", "Ctrl+R"),
        keys_button("New tab", "Meta+T", "Ctrl+T")},
       true,
       ContextMood::Ordinary},
      {ProfileId::Code,
       "code",
       "Code",
       {"code.exe", "com.microsoft.vscode", "cursor.exe", "com.todesktop.230313mzl4w4u92", "devenv.exe", "idea64.exe",
        "pycharm64.exe", "webstorm64.exe", "goland64.exe", "clion64.exe", "rider64.exe", "rustrover64.exe",
        "com.jetbrains.intellij", "com.jetbrains.intellij.ce", "com.jetbrains.pycharm", "com.jetbrains.pycharm.ce",
        "com.jetbrains.webstorm", "com.jetbrains.goland", "com.jetbrains.clion", "com.jetbrains.rider",
        "com.jetbrains.rustrover"},
       VOLUME,
       {keys_button("Terminal", "Ctrl+`"), keys_button("Run", "F5"), keys_button("Git", "Ctrl+Shift+G")},
       true,
       ContextMood::Ordinary},
      {ProfileId::Media,
       "media",
       "Media",
       {"spotify.exe", "com.spotify.client", "com.apple.music"},
       VOLUME,
       {PREVIOUS, PLAY_PAUSE, NEXT},
       true,
       ContextMood::Ordinary},
      {ProfileId::Zoom,
       "zoom",
       "Zoom",
       {"zoom.exe", "us.zoom.xos"},
       VOLUME,
       {MIC, keys_button("Video", "Meta+Shift+V", "Alt+V"), keys_button("Leave", "Meta+W", "Alt+Q")},
       true,
       ContextMood::Meeting},
      {ProfileId::Teams,
       "teams",
       "Teams",
       {"ms-teams.exe", "teams.exe", "com.microsoft.teams2"},
       VOLUME,
       {MIC, keys_button("Video", "Meta+Shift+O", "Ctrl+Shift+O"),
        keys_button("Leave", "Meta+Shift+H", "Ctrl+Shift+H")},
       true,
       ContextMood::Meeting},
      {ProfileId::Capcut,
       "capcut",
       "CapCut",
       {"capcut.exe", "com.lemon.lvoverseas"},
       VOLUME,
       {keys_button("Play", "Space"), keys_button("Split", "Meta+B", "Ctrl+B"), NONE},
       false,
       ContextMood::Ordinary},
      {ProfileId::Photoshop,
       "photoshop",
       "Photoshop",
       {"photoshop.exe", "com.adobe.photoshop"},
       VOLUME,
       {keys_button("Undo", "Meta+Z", "Ctrl+Z"), keys_button("Redo", "Meta+Shift+Z", "Ctrl+Shift+Z"),
        keys_button("Brush", "B")},
       false,
       ContextMood::Ordinary},
      {ProfileId::Aftereffects,
       "aftereffects",
       "After Effects",
       {"afterfx.exe", "com.adobe.aftereffects"},
       VOLUME,
       {keys_button("Undo", "Meta+Z", "Ctrl+Z"), keys_button("Redo", "Meta+Shift+Z", "Ctrl+Shift+Z"), NONE},
       false,
       ContextMood::Ordinary},
      {ProfileId::Premiere,
       "premiere",
       "Premiere Pro",
       {"adobe premiere pro.exe", "com.adobe.premierepro.15", "com.adobe.premierepro.22", "com.adobe.premierepro.23"},
       {"Frame", "Right", "Left"},
       {NONE, keys_button("Play", "Space"), NONE},
       false,
       ContextMood::Ordinary},
      {ProfileId::Blender,
       "blender",
       "Blender",
       {"blender.exe", "org.blenderfoundation.blender"},
       VOLUME,
       {keys_button("Undo", "Meta+Z", "Ctrl+Z"), keys_button("Redo", "Meta+Shift+Z", "Ctrl+Shift+Z"), NONE},
       false,
       ContextMood::Ordinary},
      {ProfileId::Claudecode,
       "claudecode",
       "Claude Code",
       {},
       {"History", "Down", "Up"},
       {keys_button("Search", "Ctrl+R"), keys_button("Transcript", "Ctrl+O"), NONE},
       false,
       ContextMood::Ordinary},
      {ProfileId::Codex,
       "codex",
       "Codex",
       {},
       {"History", "Down", "Up"},
       {keys_button("Search", "Ctrl+R"), keys_button("Copy", "Ctrl+O"), NONE},
       false,
       ContextMood::Ordinary},
      {ProfileId::Opencode,
       "opencode",
       "OpenCode",
       {},
       {"Navigate", "Down", "Up"},
       {NONE, NONE, NONE},
       false,
       ContextMood::Ordinary},
  };
  return rows;
}

// Builds the whole slot, label included, so a right shortcut under a wrong label fails too.
// Actions other than shortcuts are expected without a label.
desk::actions::Slot expected_press(const Button& button, HostOs os) {
  switch (button.kind) {
    case Button::Unbound: return {};
    case Button::Previous: return {std::nullopt, Action::Previous{}};
    case Button::PlayPause: return {std::nullopt, Action::PlayPause{}};
    case Button::Next: return {std::nullopt, Action::Next{}};
    case Button::MicMute: return {std::nullopt, Action::MicMute{}};
    case Button::Keys: {
      // The Windows text counts only if it is there: "Reload" gives "Ctrl+R" on Windows and
      // "Meta+R" on macOS, while "Brush" gives "B" on both.
      const char* text = os == HostOs::Windows && button.windows ? button.windows : button.macos;
      return {std::string(button.label), Action::Shortcut{keys(text)}};
    }
  }
  // Reached only if kind holds a value outside the enum; the cases above all return.
  return {};
}

void expect_table(const std::vector<Profile>& profiles, HostOs os) {
  const auto& rows = table();
  // This one ends the function on failure, as the loop below would otherwise index past the end of
  // a shorter profile list.
  ASSERT_EQ(profiles.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const Profile& p = profiles[i];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(p.id.builtin_id(), row.id);
    // The numeric value of an id must equal its place in the list, so Browser is 1 and Media is 3.
    // Inserting a profile in the middle shifts those after it.
    EXPECT_EQ(static_cast<std::size_t>(row.id), i);
    EXPECT_EQ(config::schema::word(row.id), row.word);
    EXPECT_EQ(p.name, row.name);
    EXPECT_EQ(p.apps, row.apps);
    // A null label stands for the system volume; its key texts are null as well and must not reach
    // the parser.
    if (row.turn.label) {
      EXPECT_EQ(p.rotate, RotateBinding(RotateBinding::Shortcuts{keys(row.turn.cw), keys(row.turn.ccw), row.turn.label}));
    } else {
      EXPECT_EQ(p.rotate, RotateBinding(RotateBinding::SystemVolume{}));
    }
    EXPECT_EQ(p.held_rotate, std::nullopt);
    // Every built-in keeps the default knob press and hold and leaves the
    // button holds unbound.
    EXPECT_EQ(p.bindings.press, (desk::actions::Slot{std::nullopt, Action::PlayPause{}}));
    EXPECT_EQ(p.bindings.hold, (desk::actions::Slot{std::nullopt, Action::Mute{}}));
    for (std::size_t b = 0; b < 3; ++b) {
      // Buttons are numbered from 1 in the message, though the index starts at 0.
      EXPECT_EQ(p.bindings.buttons[b].press, expected_press(row.buttons[b], os)) << "button " << b + 1;
      EXPECT_EQ(p.bindings.buttons[b].hold, desk::actions::Slot{}) << "button " << b + 1;
    }
    EXPECT_EQ(p.in_pin_cycle, row.in_pin_cycle);
    EXPECT_EQ(p.mood, row.mood);
  }
}

TEST(BuiltinProfiles, MacOsListMatchesTheTableFieldByField) { expect_table(desk::profile::builtins_for(HostOs::MacOs), HostOs::MacOs); }

TEST(BuiltinProfiles, WindowsListDiffersOnlyInItsShortcutForms) {
  expect_table(desk::profile::builtins_for(HostOs::Windows), HostOs::Windows);
}

// The value 2 is cast to get a platform that is not Windows; it must receive the full macOS list.
TEST(BuiltinProfiles, PlatformsWithoutDeskServicesGetTheMacOsForms) {
  EXPECT_EQ(desk::profile::builtins_for(static_cast<HostOs>(2)), desk::profile::builtins_for(HostOs::MacOs));
  // Without this line the equality above would also hold if the platform were ignored altogether.
  EXPECT_NE(desk::profile::builtins_for(HostOs::Windows), desk::profile::builtins_for(HostOs::MacOs));
}

// Indices 0 and 3 are the places of General and Media in the list. Comparing whole bindings covers
// the holds and labels along with the presses.
TEST(BuiltinProfiles, GeneralAndMediaCarryExactlyTheDefaultBindings) {
  const auto profiles = desk::profile::builtins_for(HostOs::MacOs);
  EXPECT_EQ(profiles[0].bindings, desk::actions::Bindings::defaults());
  EXPECT_EQ(profiles[3].bindings, desk::actions::Bindings::defaults());
}

TEST(BuiltinProfilesDeathTest, ARefusedBuiltinShortcutStopsTheProgram) {
  // A valid text returns normally, and the order of the modifiers makes no difference to the
  // result.
  EXPECT_EQ(desk::profile::builtin_shortcut("Meta+Shift+Z"), keys("Shift+Meta+Z"));
  // The statement runs in a child process, and the text is a regular expression matched against
  // its error output. That is why the plus sign is escaped.
  EXPECT_DEATH(desk::profile::builtin_shortcut("Meta+Nope"),
               "fatal: built-in shortcut \"Meta\\+Nope\": unknown key \"Nope\"");
  // Here both names are known, but they are modifiers only, so the parser refuses the text for a
  // different reason.
  EXPECT_DEATH(desk::profile::builtin_shortcut("Ctrl+Shift"),
               "fatal: built-in shortcut \"Ctrl\\+Shift\": a shortcut needs one key besides modifiers");
}

}  // namespace
