/*
 * Builds the list of built-in profiles for one platform. A general profile is written out in full,
 * and the others are copies of it with a short set of differences applied. Shortcut texts pass
 * through one parser that stops the program on a bad text, so a returned list holds only parsed
 * shortcuts. The platform affects nothing but which shortcut text is chosen; names, applications
 * and moods are the same everywhere.
 */
#include "desk/builtins.hpp"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/fatal.hpp"

namespace desk::profile {

namespace {

using actions::Action;
using actions::ButtonSlots;
using config::schema::ProfileId;
using config::schema::ProfileRef;
using morvel_model::desk::ContextMood;
using Buttons = std::array<ButtonSlots, actions::BUTTON_COUNT>;

// How a built-in profile differs from the general one.
struct Derived {
  ProfileId id;
  // A view is enough here because the names are string literals; derive copies the text into the
  // profile.
  std::string_view name;
  std::vector<std::string> apps = {};
  // Replaces the three buttons of the default bindings; the knob keeps its
  // default press and hold.
  std::optional<Buttons> buttons = std::nullopt;
  // Left empty, the profile keeps the general rotation, which is the system volume.
  std::optional<RotateBinding> rotate = std::nullopt;
  bool in_pin_cycle = true;
  ContextMood mood = ContextMood::Ordinary;
};

// Starts from a full copy, so a field that Derived does not carry, such as held_rotate, keeps the
// general value. Id, name, applications, pin cycle and mood are overwritten each time, with the
// defaults of Derived where the caller gave none. The differences come by value so that their
// parts can be moved out.
Profile derive(const Profile& general, Derived d) {
  Profile profile = general;
  profile.id = ProfileRef::builtin(d.id);
  profile.name = std::string(d.name);
  profile.apps = std::move(d.apps);
  // Buttons are replaced as a set of three. An absent set keeps the default buttons, while a set
  // of unbound ones clears them.
  if (d.buttons) profile.bindings.buttons = std::move(*d.buttons);
  if (d.rotate) profile.rotate = std::move(*d.rotate);
  profile.in_pin_cycle = d.in_pin_cycle;
  profile.mood = d.mood;
  return profile;
}

// An action without a label. The hold slot is left at its default, which is empty, in both
// overloads.
ButtonSlots press(Action action) { return ButtonSlots{.press = {.label = std::nullopt, .action = std::move(action)}}; }

ButtonSlots press(std::string_view label, const platform::shortcut::Shortcut& keys) {
  return ButtonSlots{.press = {.label = std::string(label), .action = Action::Shortcut{keys}}};
}

// Takes the place of a default button; without it in a set, for example, the third button could
// not lose its Next action.
const ButtonSlots UNBOUND{};

// Clockwise comes first, then counterclockwise. One text serves both platforms, as there is no
// parameter for a second form.
RotateBinding turn(std::string_view label, std::string_view cw, std::string_view ccw) {
  return RotateBinding::Shortcuts{
      .cw = builtin_shortcut(cw), .ccw = builtin_shortcut(ccw), .label = std::string(label)};
}

}  // namespace

platform::shortcut::Shortcut builtin_shortcut(std::string_view text) {
  auto parsed = platform::shortcut::Shortcut::from_str(text);
  // The message names both the text and the parser's reason, as in: built-in shortcut "Meta+Nope":
  // unknown key "Nope". The next line reads the result unchecked, so it relies on this call not
  // returning.
  if (!parsed) base::fatal(fmt::format("built-in shortcut \"{}\": {}", text, parsed.error().message()));
  return *parsed;
}

// The list is built anew on each call and the caller owns it. The order of the entries must follow
// the numeric values of ProfileId, so a new profile goes where its id falls.
std::vector<Profile> builtins_for(HostOs os) {
  // The same key on both platforms is written once; Meta on macOS is
  // usually Ctrl or Alt on Windows.
  const auto keys = [os](std::string_view macos, std::string_view windows) {
    // Only the chosen text is parsed, so a mistake in a Windows form shows up only when the list
    // is built for Windows. For "Back" the choice is "Alt+Left" on Windows and "Meta+[" elsewhere.
    return builtin_shortcut(os == HostOs::Windows ? windows : macos);
  };
  const auto same = [](std::string_view text) { return builtin_shortcut(text); };

  const Profile general{
      .id = ProfileRef::builtin(ProfileId::General),
      .name = "General",
      .apps = {},
      .bindings = actions::Bindings::defaults(),
      .rotate = RotateBinding::SystemVolume{},
      .held_rotate = std::nullopt,
      .in_pin_cycle = true,
      .mood = ContextMood::Ordinary,
  };
  // The two call profiles mute the microphone on button 1, without a label.
  const ButtonSlots mic_mute = press(Action::MicMute{});
  const auto undo = [&] { return press("Undo", keys("Meta+Z", "Ctrl+Z")); };
  const auto redo = [&] { return press("Redo", keys("Meta+Shift+Z", "Ctrl+Shift+Z")); };

  std::vector<Profile> profiles;
  // Matches the number of entries added below. It only spares reallocations; a wrong number would
  // not change the result.
  profiles.reserve(14);
  // Copied rather than moved, because each derive call below still reads it.
  profiles.push_back(general);
  // Windows executable names and macOS bundle ids stand in one list, whichever platform is asked
  // for.
  profiles.push_back(derive(
      general,
      {.id = ProfileId::Browser,
       .name = "Browser",
       .apps = {"chrome.exe", "msedge.exe", "firefox.exe", "brave.exe", "com.google.chrome", "com.apple.safari",
                "org.mozilla.firefox", "com.microsoft.edgemac", "com.brave.browser", "company.thebrowser.browser"},
       .buttons = Buttons{press("Back", keys("Meta+[", "Alt+Left")), press("Reload", keys("Meta+R", "Ctrl+R")),
                          press("New tab", keys("Meta+T", "Ctrl+T"))},
       .rotate = turn("Tabs", "Ctrl+Tab", "Ctrl+Shift+Tab")}));
  // No rotation is given, so the knob keeps the system volume. The shortcuts use the same Ctrl and
  // function keys on both platforms.
  profiles.push_back(derive(
      general,
      {.id = ProfileId::Code,
       .name = "Code",
       .apps = {"code.exe", "com.microsoft.vscode", "cursor.exe", "com.todesktop.230313mzl4w4u92", "devenv.exe",
                "idea64.exe", "pycharm64.exe", "webstorm64.exe", "goland64.exe", "clion64.exe", "rider64.exe",
                "rustrover64.exe", "com.jetbrains.intellij", "com.jetbrains.intellij.ce", "com.jetbrains.pycharm",
                "com.jetbrains.pycharm.ce", "com.jetbrains.webstorm", "com.jetbrains.goland", "com.jetbrains.clion",
                "com.jetbrains.rider", "com.jetbrains.rustrover"},
       .buttons = Buttons{press("Terminal", same("Ctrl+`")), press("Run", same("F5")),
                          press("Git", same("Ctrl+Shift+G"))}}));
  // Differs from General only in id, name and applications; the buttons stay Previous, Play/Pause
  // and Next.
  profiles.push_back(derive(general, {.id = ProfileId::Media,
                                      .name = "Media",
                                      .apps = {"spotify.exe", "com.spotify.client", "com.apple.music"}}));
  profiles.push_back(derive(general, {.id = ProfileId::Zoom,
                                      .name = "Zoom",
                                      .apps = {"zoom.exe", "us.zoom.xos"},
                                      .buttons = Buttons{mic_mute, press("Video", keys("Meta+Shift+V", "Alt+V")),
                                                         press("Leave", keys("Meta+W", "Alt+Q"))},
                                      .mood = ContextMood::Meeting}));
  profiles.push_back(derive(general,
                            {.id = ProfileId::Teams,
                             .name = "Teams",
                             .apps = {"ms-teams.exe", "teams.exe", "com.microsoft.teams2"},
                             .buttons = Buttons{mic_mute, press("Video", keys("Meta+Shift+O", "Ctrl+Shift+O")),
                                                press("Leave", keys("Meta+Shift+H", "Ctrl+Shift+H"))},
                             .mood = ContextMood::Meeting}));
  // This entry and those after it stay out of the pin cycle, which has to be said each time
  // because the default is true.
  profiles.push_back(derive(
      general, {.id = ProfileId::Capcut,
                .name = "CapCut",
                .apps = {"capcut.exe", "com.lemon.lvoverseas"},
                .buttons = Buttons{press("Play", same("Space")), press("Split", keys("Meta+B", "Ctrl+B")), UNBOUND},
                .in_pin_cycle = false}));
  profiles.push_back(derive(general, {.id = ProfileId::Photoshop,
                                      .name = "Photoshop",
                                      .apps = {"photoshop.exe", "com.adobe.photoshop"},
                                      .buttons = Buttons{undo(), redo(), press("Brush", same("B"))},
                                      .in_pin_cycle = false}));
  profiles.push_back(derive(general, {.id = ProfileId::Aftereffects,
                                      .name = "After Effects",
                                      .apps = {"afterfx.exe", "com.adobe.aftereffects"},
                                      .buttons = Buttons{undo(), redo(), UNBOUND},
                                      .in_pin_cycle = false}));
  // Only the middle button is bound; the outer two are cleared so that they do not fall back to
  // Previous and Next.
  profiles.push_back(derive(general, {.id = ProfileId::Premiere,
                                      .name = "Premiere Pro",
                                      .apps = {"adobe premiere pro.exe", "com.adobe.premierepro.15",
                                               "com.adobe.premierepro.22", "com.adobe.premierepro.23"},
                                      .buttons = Buttons{UNBOUND, press("Play", same("Space")), UNBOUND},
                                      .rotate = turn("Frame", "Right", "Left"),
                                      .in_pin_cycle = false}));
  profiles.push_back(derive(general, {.id = ProfileId::Blender,
                                      .name = "Blender",
                                      .apps = {"blender.exe", "org.blenderfoundation.blender"},
                                      .buttons = Buttons{undo(), redo(), UNBOUND},
                                      .in_pin_cycle = false}));
  // The terminal assistants list no applications: they are reached by pinning.
  profiles.push_back(derive(general, {.id = ProfileId::Claudecode,
                                      .name = "Claude Code",
                                      .buttons = Buttons{press("Search", same("Ctrl+R")),
                                                         press("Transcript", same("Ctrl+O")), UNBOUND},
                                      .rotate = turn("History", "Down", "Up"),
                                      .in_pin_cycle = false}));
  // Uses the same keys as the entry before it; only the label of the second button differs, "Copy"
  // in place of "Transcript".
  profiles.push_back(derive(general, {.id = ProfileId::Codex,
                                      .name = "Codex",
                                      .buttons = Buttons{press("Search", same("Ctrl+R")), press("Copy", same("Ctrl+O")),
                                                         UNBOUND},
                                      .rotate = turn("History", "Down", "Up"),
                                      .in_pin_cycle = false}));
  // The three unbound buttons have to be written out: leaving the set away would bring back the
  // default media buttons.
  profiles.push_back(derive(general, {.id = ProfileId::Opencode,
                                      .name = "OpenCode",
                                      .buttons = Buttons{UNBOUND, UNBOUND, UNBOUND},
                                      .rotate = turn("Navigate", "Down", "Up"),
                                      .in_pin_cycle = false}));
  return profiles;
}

}  // namespace desk::profile
