/*
 * Drives a Context through made-up foreground readings at made-up times and checks the profile,
 * verdicts and labels that come out. Timing tests are scripts of readings played in order against
 * one context, while the others call commit() to put an application in front without waiting. The
 * profiles are the macOS built-in ones, extended by custom profiles where a test needs bindings or
 * applications that the built-in ones lack.
 */
#include "desk/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desk/builtins.hpp"
#include "support/every_field.hpp"
#include "support/fake_platform.hpp"

namespace {

using config::schema::ProfileId;
using config::schema::ProfileRef;
using desk::actions::Action;
using desk::profile::Context;
using desk::profile::Profile;
using desk::profile::RecentApp;
using desk::profile::SlotVerdict;
using input::AcceptedInput;
using input::InputKind;
using platform::Foreground;
using namespace std::chrono_literals;

using test_support::BROWSER;
using test_support::EDITOR;
const Foreground PLAYER = Foreground::app("com.spotify.client", "Spotify");
using test_support::NOTES;
const Foreground PROMPT = Foreground::protected_state();
const Foreground UNKNOWN = Foreground::unknown();
// Must carry the id that own_app() tests for.
const Foreground OWN = Foreground::app("id.harvelt.morvel", "Morvel");

bool own_app(std::string_view id) { return id == "id.harvelt.morvel"; }

std::vector<Profile> builtins() { return desk::profile::builtins_for(desk::profile::HostOs::MacOs); }

// Times are plain numbers handed to the context, so no test waits on a real clock. The extra hour
// keeps them well away from the clock's zero.
Context::Instant at(int ms) { return Context::Instant{} + std::chrono::milliseconds(ms) + 1h; }

std::string text(const morvel_model::desk::MediaText& t) {
  const auto bytes = t.as_latin1();
  return std::string(bytes.begin(), bytes.end());
}

// Gives a foreground as short text, so that the scripts can state what they expect as a string and
// failures are readable.
std::string describe(const Foreground& f) {
  switch (f.kind()) {
    case Foreground::Kind::App:
      return f.id();
    case Foreground::Kind::Protected:
      return "protected";
    case Foreground::Kind::Unknown:
      return "unknown";
  }
  return "?";
}

// Starts as a copy of the first built-in profile, so anything not set here, such as the bindings
// and the knob's turn, is the same as there. The id must parse, as the result is used without a
// check.
Profile custom(std::string id, std::string name, std::vector<std::string> apps, bool in_cycle) {
  Profile p = builtins().front();
  p.id = *ProfileRef::parse(id);
  p.name = std::move(name);
  p.apps = std::move(apps);
  p.in_pin_cycle = in_cycle;
  return p;
}

// Each row is one reading of the foreground (or a press's fresh reading) at
// a time in ms, and what the context acts on afterwards.
struct Reading {
  const char* what;
  Foreground seen;
  int at_ms;
  bool before_press = false;
  std::string committed = "";  // expected committed foreground
  std::string profile = "";    // expected current profile's name
};

// One context lives through the whole script, so each row depends on those before it and the rows
// can't be reordered or run alone.
void play(const std::vector<Reading>& script) {
  Context context(builtins(), own_app);
  for (const auto& row : script) {
    SCOPED_TRACE(row.what);
    // A row marked as a press goes through the call that also commits a pending application at
    // once.
    if (row.before_press) {
      context.observe_before_action(row.seen, at(row.at_ms));
    } else {
      context.observe(row.seen, at(row.at_ms));
    }
    EXPECT_EQ(describe(context.committed()), row.committed);
    EXPECT_EQ(context.current().name, row.profile);
  }
}

TEST(ProfileContext, ForegroundSettlesAfter400ms) {
  // The editor needs the full time: 399 ms is too short and 400 is enough. Returning to it at 1300
  // drops the browser seen at 1000, so the browser counts again from 1400 and settles at 1800.
  // Notes and player then take turns, each restarting the time, the last at 2800. The reading at
  // 2700 lies before that and changes nothing, and 3200 - 2800 = 400 settles it.
  play({
      {"editor seen", EDITOR, 0, false, "unknown", "General"},
      {"editor at 399 ms", EDITOR, 399, false, "unknown", "General"},
      {"editor at 400 ms", EDITOR, 400, false, "com.microsoft.vscode", "Code"},
      {"browser seen", BROWSER, 1000, false, "com.microsoft.vscode", "Code"},
      {"back to the editor within 300 ms", EDITOR, 1300, false, "com.microsoft.vscode", "Code"},
      {"browser again", BROWSER, 1400, false, "com.microsoft.vscode", "Code"},
      {"browser 400 ms later", BROWSER, 1800, false, "com.apple.safari", "Browser"},
      {"notes seen", NOTES, 2000, false, "com.apple.safari", "Browser"},
      {"player after 200 ms", PLAYER, 2200, false, "com.apple.safari", "Browser"},
      {"notes after 200 ms", NOTES, 2400, false, "com.apple.safari", "Browser"},
      {"player after 200 ms more", PLAYER, 2600, false, "com.apple.safari", "Browser"},
      {"notes after 200 ms more", NOTES, 2800, false, "com.apple.safari", "Browser"},
      {"notes read on a clock behind its first sighting", NOTES, 2700, false, "com.apple.safari", "Browser"},
      {"notes 400 ms after its sighting", NOTES, 3200, false, "com.apple.notes", "General"},
  });
}

TEST(ProfileContext, ProtectedStateIsTakenAtOnceAndLeftSlowly) {
  // The prompt is committed on its first reading, and the player's profile stays active beneath
  // it. Leaving takes the usual time: first seen again at 700, the player is still pending at 1099
  // and committed at 1100. In the last rows the prompt at 1300 clears the editor pending since
  // 1200, so the reading at 1600 is a first sighting and not one 400 ms old.
  play({
      {"player seen", PLAYER, 0, false, "unknown", "General"},
      {"player settles", PLAYER, 400, false, "com.spotify.client", "Media"},
      {"password prompt in front", PROMPT, 500, false, "protected", "Media"},
      {"prompt again", PROMPT, 600, false, "protected", "Media"},
      {"back to the player", PLAYER, 700, false, "protected", "Media"},
      {"player after 399 ms", PLAYER, 1099, false, "protected", "Media"},
      {"player after 400 ms", PLAYER, 1100, false, "com.spotify.client", "Media"},
      {"editor pending, then the prompt", EDITOR, 1200, false, "com.spotify.client", "Media"},
      {"prompt in front", PROMPT, 1300, false, "protected", "Media"},
      {"editor 400 ms after it was first seen", EDITOR, 1600, false, "protected", "Media"},
  });
}

TEST(ProfileContext, APressCommitsAPendingApplicationButNotAnUnknownForeground) {
  // At 1100 the browser has waited only 100 ms, yet the press commits it. At 1150 the player
  // becomes pending and is committed within the same call. An unknown foreground gets no such
  // shortcut: seen at 1200, it is still pending at 1599 and settles at 1600 by time alone, which
  // makes the first profile active. The prompt then leaves that profile in place.
  play({
      {"editor settles", EDITOR, 0, false, "unknown", "General"},
      {"", EDITOR, 400, false, "com.microsoft.vscode", "Code"},
      {"browser 100 ms before a press", BROWSER, 1000, false, "com.microsoft.vscode", "Code"},
      {"the press reads the browser", BROWSER, 1100, true, "com.apple.safari", "Browser"},
      {"a press right as the player comes to front", PLAYER, 1150, true, "com.spotify.client", "Media"},
      {"nothing in front at a press", UNKNOWN, 1200, true, "com.spotify.client", "Media"},
      {"still nothing 399 ms on", UNKNOWN, 1599, true, "com.spotify.client", "Media"},
      {"nothing for 400 ms", UNKNOWN, 1600, true, "unknown", "General"},
      {"a press with the prompt in front", PROMPT, 1700, true, "protected", "General"},
  });
}

TEST(ProfileContext, ApplicationsPickTheFirstListingProfileIgnoringCase) {
  auto profiles = builtins();
  profiles.push_back(custom("custom-1", "Listening", {"COM.SPOTIFY.CLIENT", "org.example.tool"}, true));
  Context context(profiles, own_app);
  struct Row {
    Foreground seen;
    std::string profile;
  };
  // The second and third rows differ by one character at the end, which shows that an id has to
  // match as a whole and not by its beginning.
  const Row rows[] = {
      {PLAYER, "Media"},  // listed by Media first, and by the custom profile in capitals
      {Foreground::app("org.example.tool", "Tool"), "Listening"},
      {Foreground::app("org.example.tool2", "Tool 2"), "General"},
      {Foreground::app("com.apple.safarİ", "Not Safari"), "General"},  // only ASCII letters fold
      {UNKNOWN, "General"},
  };
  for (const auto& row : rows) {
    context.commit(row.seen);
    EXPECT_EQ(context.current().name, row.profile) << describe(row.seen);
  }
  context.commit(Foreground::app("com.spotify.client", "Spotify"));
  // Using the enumerator as an index relies on the built-in profiles standing at the front of the
  // list in the order of their ids.
  profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(ProfileId::Media));
  context.set_profiles(profiles);
  // No new reading is needed: set_profiles() matches the committed application against the new
  // list, where only the custom profile still names it.
  EXPECT_EQ(context.current().name, "Listening");
}

TEST(ProfileContext, OwnWindowIsNeverTheRecentApplication) {
  Context context(builtins(), own_app);
  EXPECT_EQ(context.recent_app(), std::nullopt);
  context.commit(PLAYER);
  // The program's own window does change the profile, to the first one here since none lists it.
  // Only the memory of the recent application skips it.
  context.commit(OWN);
  EXPECT_EQ(context.current().name, "General");
  EXPECT_EQ(context.recent_app(), (RecentApp{"com.spotify.client", "Spotify"}));
  context.commit(PROMPT);
  // Neither the prompt nor an unknown foreground is an application, so both leave the remembered
  // one alone.
  context.commit(UNKNOWN);
  EXPECT_EQ(context.recent_app(), (RecentApp{"com.spotify.client", "Spotify"}));
  context.commit(NOTES);
  EXPECT_EQ(context.recent_app(), (RecentApp{"com.apple.notes", "Notes"}));
}

// `button` counts from zero, so 1 means button 2. It has no meaning for the knob gestures, which
// leave it at 0.
AcceptedInput press(InputKind kind, std::uint8_t button = 0) { return {kind, button, 0}; }

// The zoom profile binds button 1 to the microphone and buttons 2 and 3 to
// shortcuts; a custom profile binds every slot the gesture table reaches.
TEST(ProfileContext, ResolvesGesturesWithTheProtectedRule) {
  auto profiles = builtins();
  Profile everything = custom("custom-7", "Everything", {"org.example.all"}, true);
  const Action shortcut = Action::Shortcut{desk::profile::builtin_shortcut("Meta+K")};
  const Action launch = Action::Launch{"/Applications/Notes.app"};
  everything.bindings.hold = {.label = std::nullopt, .action = launch};
  // An application mute may run on a protected screen, unlike the launch and shortcuts bound
  // around it, so this profile covers both outcomes there.
  everything.bindings.buttons[0].hold = {.label = std::nullopt, .action = Action::AppMute{"com.apple.music"}};
  everything.bindings.buttons[1].hold = {.label = std::nullopt, .action = shortcut};  // the pin gesture wins
  everything.bindings.buttons[2].hold = {.label = std::nullopt, .action = shortcut};
  profiles.push_back(everything);

  const Action video = Action::Shortcut{desk::profile::builtin_shortcut("Meta+Shift+V")};
  struct Row {
    const char* what;
    Foreground front;
    AcceptedInput input;
    SlotVerdict expected;
  };
  const Foreground ALL = Foreground::app("org.example.all", "All");
  const Foreground ZOOM = Foreground::app("us.zoom.xos", "Zoom");
  // The rows cover each way to a verdict: a bound slot, an empty one, gestures without a slot, an
  // index past the three buttons, and the pin gesture with and without a binding beneath it. The
  // rotation step carries a detail of 1, which must not be taken for a button.
  const Row rows[] = {
      {"zoom button 1", ZOOM, press(InputKind::ButtonPress, 0), SlotVerdict::Run{Action::MicMute{}}},
      {"zoom button 2", ZOOM, press(InputKind::ButtonPress, 1), SlotVerdict::Run{video}},
      {"zoom knob press", ZOOM, press(InputKind::KnobPress), SlotVerdict::Run{Action::PlayPause{}}},
      {"zoom knob hold", ZOOM, press(InputKind::KnobHold), SlotVerdict::Run{Action::Mute{}}},
      {"zoom button 3 hold unbound", ZOOM, press(InputKind::ButtonHold, 2), SlotVerdict::Unbound{}},
      {"double press has no slot", ZOOM, press(InputKind::KnobDoublePress), SlotVerdict::Unbound{}},
      {"rotation start has no slot", ZOOM, press(InputKind::RotationStart), SlotVerdict::Unbound{}},
      {"rotation step has no slot", ZOOM, press(InputKind::RotationStep, 1), SlotVerdict::Unbound{}},
      {"button index past the last", ZOOM, press(InputKind::ButtonPress, 3), SlotVerdict::Unbound{}},
      {"button 2 hold pins", ZOOM, press(InputKind::ButtonHold, 1), SlotVerdict::Pin{}},
      {"button 2 hold pins over a binding", ALL, press(InputKind::ButtonHold, 1), SlotVerdict::Pin{}},
      {"button 3 hold shortcut", ALL, press(InputKind::ButtonHold, 2), SlotVerdict::Run{shortcut}},
      {"knob hold launch", ALL, press(InputKind::KnobHold), SlotVerdict::Run{launch}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new context for each row keeps one row's foreground from reaching the next.
    Context context(profiles, own_app);
    context.commit(row.front);
    EXPECT_EQ(context.resolve(row.input), row.expected);
  }

  // The same profiles behind the password prompt: kinds that may type or
  // start things are blocked, the rest keep their bindings.
  const Row protected_rows[] = {
      {"mic mute runs", ZOOM, press(InputKind::ButtonPress, 0), SlotVerdict::Run{Action::MicMute{}}},
      {"shortcut blocked", ZOOM, press(InputKind::ButtonPress, 1), SlotVerdict::Blocked{video}},
      {"play/pause runs", ZOOM, press(InputKind::KnobPress), SlotVerdict::Run{Action::PlayPause{}}},
      {"mute runs", ZOOM, press(InputKind::KnobHold), SlotVerdict::Run{Action::Mute{}}},
      {"pin still pins", ALL, press(InputKind::ButtonHold, 1), SlotVerdict::Pin{}},
      {"launch blocked", ALL, press(InputKind::KnobHold), SlotVerdict::Blocked{launch}},
      {"app mute runs", ALL, press(InputKind::ButtonHold, 0), SlotVerdict::Run{Action::AppMute{"com.apple.music"}}},
      {"unbound stays unbound", ZOOM, press(InputKind::ButtonHold, 2), SlotVerdict::Unbound{}},
  };
  for (const auto& row : protected_rows) {
    SCOPED_TRACE(std::string("protected: ") + row.what);
    Context context(profiles, own_app);
    // The application goes first so that its profile is active when the prompt arrives; the prompt
    // keeps that profile, and the bindings under test remain.
    context.commit(row.front);
    // A single reading is enough, as the protected state doesn't have to settle.
    context.observe(PROMPT, at(0));
    ASSERT_TRUE(context.is_protected());
    EXPECT_EQ(context.resolve(row.input), row.expected);
  }
}

// The device labels as plain strings, so that a whole set can be compared and printed at once.
struct Labels {
  std::string turn, press, hold, b1, b2, b3, profile;
  bool pinned;
  morvel_model::desk::ContextMood mood;
  bool operator==(const Labels&) const = default;
};

Labels labels_of(const Context& context) {
  const auto l = context.labels();
  // The values fill the fields by position, so this order has to follow the struct.
  return {text(l.knob_turn), text(l.knob_press), text(l.knob_hold), text(l.button1), text(l.button2),
          text(l.button3),   text(l.profile),    l.pinned,          l.mood};
}

// GoogleTest finds this function by its name and prints a failed comparison with it instead of raw
// bytes.
void PrintTo(const Labels& l, std::ostream* os) {
  *os << "[" << l.turn << "|" << l.press << "|" << l.hold << "|" << l.b1 << "|" << l.b2 << "|" << l.b3 << "|"
      << l.profile << "] pinned " << l.pinned << " mood " << static_cast<int>(l.mood);
}

TEST(ProfileContext, LabelsFollowProfilePinAndProtection) {
  using morvel_model::desk::ContextMood;
  auto profiles = builtins();
  Profile labelled = custom("custom-2", "A profile with a name far longer than the screen", {"org.example.l"}, true);
  labelled.bindings.press.label = "Go";
  labelled.rotate = desk::profile::RotateBinding::AppVolume{.app = "com.apple.music", .label = "Music"};
  profiles.push_back(labelled);
  Context context(profiles, own_app);

  // The first profile, unpinned, shows no name.
  EXPECT_EQ(labels_of(context), (Labels{"Volume", "Play/Pause", "Mute", "Previous", "Play/Pause", "Next", "", false,
                                        ContextMood::Ordinary}));
  // Pinning the same profile makes its name appear, since a pin is shown even at index 0.
  context.pin(ProfileRef::builtin(ProfileId::General));
  EXPECT_EQ(labels_of(context).profile, "General");
  EXPECT_TRUE(labels_of(context).pinned);
  context.pin(std::nullopt);

  context.commit(Foreground::app("us.zoom.xos", "Zoom"));
  EXPECT_EQ(labels_of(context), (Labels{"Volume", "Play/Pause", "Mute", "Mic", "Video", "Leave", "Zoom", false,
                                        ContextMood::Meeting}));
  // Behind the prompt the microphone label stays, because that action may run there, while the two
  // shortcuts go blank. The mood falls back from Meeting to Ordinary, and the profile's name gives
  // way to "Protected".
  context.commit(PROMPT);
  EXPECT_EQ(labels_of(context), (Labels{"Volume", "Play/Pause", "Mute", "Mic", "", "", "Protected", false,
                                        ContextMood::Ordinary}));

  context.commit(BROWSER);
  EXPECT_EQ(labels_of(context), (Labels{"Tabs", "Play/Pause", "Mute", "Back", "Reload", "New tab", "Browser", false,
                                        ContextMood::Ordinary}));
  context.commit(PROMPT);
  // This profile's knob turn sends shortcuts, so its label disappears; the volume label in the
  // case above did not.
  EXPECT_EQ(labels_of(context).turn, "");

  context.commit(Foreground::app("org.example.l", "L"));
  const Labels long_name = labels_of(context);
  EXPECT_EQ(long_name.turn, "Music");
  // The slot's own label wins over the name of the action, which is still play/pause from the
  // copied profile.
  EXPECT_EQ(long_name.press, "Go");
  // The name is cut to 32 characters, the last of them "~" to mark the cut.
  EXPECT_EQ(long_name.profile, "A profile with a name far longe~");
}

// The labels are made again only when the shown profile differs, so a
// change to any one of its fields must make it differ.
TEST(ProfileContext, TheShownProfileDiffersWhenAnyFieldChangesAlone) {
  // Every field is set away from its default, so that a change back to the default would also be
  // noticed.
  const desk::profile::ShownProfile base{.profiles = std::make_shared<const std::vector<Profile>>(builtins()),
                                         .index = 1,
                                         .pinned = true,
                                         .protected_host = true};
  const std::string_view fields[] = {"profiles", "index", "pinned", "protected_host"};
  // The profile list is compared by its pointer, so another list counts as a change even when its
  // contents are equal. An equality that left a field out would let stale labels stay on the
  // device.
  test_support::every_field::each_changed(base, fields, [&](const std::string& field, const auto& changed) {
    EXPECT_FALSE(changed == base) << "the shown profile stayed equal with " << field << " changed";
  });
}

TEST(ProfileContext, PinCycleAndPinById) {
  auto profiles = builtins();
  profiles.push_back(custom("custom-3", "Mine", {}, true));
  profiles.push_back(custom("custom-4", "Not cycled", {}, false));
  Context context(profiles, own_app);
  // The foreground's profile doesn't set where the cycle starts: the first step below pins
  // General, not the profile after Browser.
  context.commit(BROWSER);

  // Seven pinned stops and one step that unpins. Running it twice, 16 steps, shows that the cycle
  // starts over after unpinning. "Not cycled" is in the list but is passed over.
  const std::vector<std::string> cycle = {"General", "Browser", "Code", "Media", "Zoom", "Teams", "Mine", "(unpinned)"};
  std::vector<std::string> seen;
  for (std::size_t i = 0; i < cycle.size() * 2; ++i) {
    context.pin_step();
    seen.push_back(context.pinned() ? context.current().name : "(unpinned)");
  }
  std::vector<std::string> twice = cycle;
  twice.insert(twice.end(), cycle.begin(), cycle.end());
  EXPECT_EQ(seen, twice);
  EXPECT_EQ(context.current().name, "Browser");  // unpinned: the foreground's profile again

  context.pin(*ProfileRef::parse("custom-4"));
  // A profile outside the cycle can still be pinned by its id.
  EXPECT_EQ(context.current().name, "Not cycled");
  context.pin(*ProfileRef::parse("custom-99"));  // names nothing: the pin stays
  EXPECT_EQ(context.current().name, "Not cycled");
  context.pin_step();  // the cycle goes on after the pinned profile: nothing left
  EXPECT_EQ(context.pinned(), std::nullopt);

  // A pin survives a new profile list that keeps its profile, at its new
  // place, and goes when the list drops it.
  context.pin(*ProfileRef::parse("custom-3"));
  // Removing a profile that stands before the pinned one moves that one down a place, so a pin
  // kept as a bare index would now point at its neighbour.
  profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(ProfileId::Zoom));
  context.set_profiles(profiles);
  ASSERT_TRUE(context.pinned());
  EXPECT_EQ(context.current().name, "Mine");
  // Only "Not cycled" follows it, hence the second to last place.
  EXPECT_EQ(*context.pinned(), profiles.size() - 2);
  // Two are removed because the pinned profile is now the last but one.
  profiles.pop_back();
  profiles.pop_back();
  context.set_profiles(profiles);
  EXPECT_EQ(context.pinned(), std::nullopt);
  // With the pin gone, the committed browser decides again.
  EXPECT_EQ(context.current().name, "Browser");
}

TEST(ProfileContext, NewProfilesKeepTheProtectedProfileById) {
  auto profiles = builtins();
  Context context(profiles, own_app);
  context.commit(Foreground::app("us.zoom.xos", "Zoom"));
  context.commit(PROMPT);
  // Browser stands before the active profile, so that profile's index drops by one while the
  // prompt is in front. Finding it by id keeps it active, although the prompt names no application
  // to match.
  profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(ProfileId::Browser));
  context.set_profiles(profiles);
  EXPECT_EQ(context.current().name, "Zoom");
  // The index is one less than the enumerator because Browser has already been taken out.
  profiles.erase(profiles.begin() + static_cast<std::ptrdiff_t>(ProfileId::Zoom) - 1);
  context.set_profiles(profiles);
  // The active profile is gone and the prompt gives nothing to match, so the first one takes over.
  EXPECT_EQ(context.active(), 0u);
}

TEST(ProfileContextDeathTest, AnEmptyProfileListStopsTheProgram) {
  // A death test runs its statement in a child process, so the test itself goes on to the second
  // case. The text is matched against what the child writes to standard error.
  EXPECT_DEATH(Context({}, own_app), "General is always there");
  Context context(builtins(), own_app);
  EXPECT_DEATH(context.set_profiles({}), "General is always there");
}

}  // namespace
