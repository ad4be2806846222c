/*
 * Checks the grade and the side effects of each action against fake platform services. Most cases
 * are rows of one table: a setup scripts a fresh FakeHost, execute_while runs the action, and an
 * optional check inspects what the fakes recorded. The remaining tests cover what a table row
 * cannot show: refusal of stale or late jobs, the context handed to the synthesizer, and the
 * comparison of foregrounds. Time comes from a manual clock, so deadlines are exact and nothing
 * really sleeps.
 */
#include "action/execution.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "support/fake_platform.hpp"

namespace desk::actions {
namespace {

using platform::ActionAvailability;
using platform::ActionError;
using platform::BackendError;
using platform::Foreground;
using platform::MediaKey;
using platform::MicDevice;
using platform::MicMute;
using test_support::FakeAppVolume;
using test_support::FakeHost;
using test_support::FakeLauncher;
using test_support::FakeMic;
using test_support::FakeSynth;
using test_support::FakeVolume;

// These are spelled as numbers, not through FeedbackKind, so renumbering that enum fails the tests
// instead of passing unnoticed.
constexpr Outcome STATE{false, 1};
constexpr Outcome EXECUTED{false, 2};
constexpr Outcome UNVERIFIED{false, 3};
constexpr Outcome ERROR{false, 4};
// Differs from ERROR only in the flag, so a row expecting it also proves that the flag is set.
constexpr Outcome PERMISSION{true, 4};
constexpr Outcome QUIET{false, 5};

using test_support::FINDER;
// Must stay above the Action constants that copy it: globals in one source file are initialized in
// the order of their definitions.
const std::string APP = "com.spotify.client";

// The parse result is dereferenced unchecked, so the text has to be a valid shortcut.
platform::shortcut::Shortcut shortcut_of(std::string_view text) { return *platform::shortcut::Shortcut::from_str(text); }

using Setup = std::function<void(FakeHost&)>;
using Check = std::function<void(FakeHost&)>;

// One case of the table. A row without a check leaves that function empty, and then only the grade
// is compared.
struct Row {
  const char* name;
  Action action;
  Setup setup;
  Outcome expected;
  Check check = {};
};

// Leaves the fake host at its defaults, in which the rows find the volume at 50, the sound unmuted
// and FINDER in front.
Setup none() {
  return [](FakeHost&) {};
}
// Queues one failure for the next input. The error is captured by value, because the setup runs
// long after this function has returned.
Setup synth_answers(ActionError error) {
  return [=](FakeHost& h) { h.synth->with([&](FakeSynth::State& s) { s.answers.push_back(std::unexpected(error)); }); };
}
Setup volume(std::function<void(FakeVolume::State&)> fn) {
  return [=](FakeHost& h) { h.volume->with(fn); };
}
// Adds the application at 50 percent and unmuted before fn runs, so fn can change just what its
// row needs. Rows about an unknown application use an empty setup instead, so that APP is not
// registered.
Setup apps(std::function<void(FakeAppVolume::State&)> fn) {
  return [=](FakeHost& h) {
    h.app_volume->with([&](FakeAppVolume::State& s) {
      s.apps[APP] = FakeAppVolume::App{50, false};
      fn(s);
    });
  };
}
Setup mic(std::function<void(FakeMic::State&)> fn) {
  return [=](FakeHost& h) { h.mic->with(fn); };
}

// A device is known to be idle unless the row says otherwise. That matters for CannotMute, where
// true or an empty value makes it count as recording.
MicDevice device(std::string name, MicMute mute, std::optional<bool> capturing = false) {
  return MicDevice{std::move(name), mute, capturing};
}

// Compares the whole list, so an empty expectation proves that no input was sent.
Check sent(std::vector<FakeSynth::Sent> expected) {
  return [=](FakeHost& h) { EXPECT_EQ(h.synth->sent(), expected); };
}
// The order counts: a volume test has to write the nudge first and the old value last.
Check volume_writes(std::vector<std::uint8_t> expected) {
  return [=](FakeHost& h) { EXPECT_EQ(h.volume->with([](const FakeVolume::State& s) { return s.writes; }), expected); };
}
// Each write is recorded with its application, so this also proves that no other application was
// touched, before it compares the percentages.
Check app_writes(std::vector<std::uint8_t> expected) {
  return [=](FakeHost& h) {
    std::vector<std::uint8_t> writes;
    for (const auto& [app, percent] : h.app_volume->with([](const FakeAppVolume::State& s) { return s.writes; })) {
      EXPECT_EQ(app, APP);
      writes.push_back(percent);
    }
    EXPECT_EQ(writes, expected);
  };
}
// Records the mute value asked for, not the resulting device states: true for a mute, false for an
// unmute. An empty list means that the action stopped before writing.
Check mic_writes(std::vector<bool> expected) {
  return [=](FakeHost& h) { EXPECT_EQ(h.mic->with([](const FakeMic::State& s) { return s.writes; }), expected); };
}
// Looks at the state the fake ends in, not at the log of writes.
Check muted(bool expected) {
  return [=](FakeHost& h) { EXPECT_EQ(h.volume->with([](const FakeVolume::State& s) { return s.muted; }), expected); };
}

const Action PLAY_PAUSE = Action::PlayPause{};
const Action MUTE = Action::Mute{};
const Action MIC = Action::MicMute{};
const Action COPY = Action::Shortcut{shortcut_of("Meta+C")};
const Action LAUNCH = Action::Launch{"Notes"};
const Action APP_MUTE = Action::AppMute{APP};
// The flag is the step's down field: false raises the volume, true lowers it.
const Action APP_UP = Action::AppVolumeStep{APP, false};
const Action APP_DOWN = Action::AppVolumeStep{APP, true};
// Without an application the volume test goes to the system volume; APP_VOLUME below takes the
// other branch.
const Action SYSTEM_VOLUME = Action::Volume{};
const Action APP_VOLUME = Action::Volume{APP};

// Builds the rows that are run one by one on fresh hosts. Setups capture the shared failures below
// by value, since they run after this function has returned.
std::vector<Row> grading_table() {
  // A bare std::unexpected converts to an expected of any value type, so the same object can
  // script mute, volume and microphone answers alike.
  const auto unconfirmed = std::unexpected(BackendError::unconfirmed());
  const auto failed = std::unexpected(BackendError::failed("set failed (OSStatus -50)"));
  // A second failure that is not Unconfirmed, showing that such kinds are graded as errors too.
  const auto no_device = std::unexpected(BackendError::no_output_device());
  const auto unsupported = ActionAvailability::unsupported("Per-app volume isn't available on macOS");

  // Scripted answers are used up in order, one for each call. Where none is queued, the fake
  // carries out the call and answers with its new state.
  return {
      // Media keys: delivered input has nothing to read back.
      {"play/pause", PLAY_PAUSE, none(), QUIET, sent({MediaKey::PlayPause})},
      {"previous", Action::Previous{}, none(), QUIET, sent({MediaKey::PreviousTrack})},
      {"next", Action::Next{}, none(), QUIET, sent({MediaKey::NextTrack})},
      {"media key without permission", PLAY_PAUSE, synth_answers(ActionError::permission_required()), PERMISSION},
      {"media key unconfirmed", Action::Next{}, synth_answers(ActionError::unconfirmed()), UNVERIFIED},
      {"media key failed", Action::Previous{}, synth_answers(ActionError::failed("the app did not respond")), ERROR},

      // Shortcuts go only to the application in front when they were queued.
      {"shortcut", COPY, none(), QUIET, sent({shortcut_of("Meta+C")})},
      {"shortcut without permission", COPY, synth_answers(ActionError::permission_required()), PERMISSION},
      {"shortcut unconfirmed", COPY, synth_answers(ActionError::unconfirmed()), UNVERIFIED},
      {"shortcut failed", COPY, synth_answers(ActionError::failed("input was cancelled")), ERROR},
      {"shortcut after another app came to the front", COPY,
       [](FakeHost& h) { h.foreground->set(Foreground::app("com.apple.notes", "Notes")); }, ERROR, sent({})},
      {"shortcut with the same app under another name", COPY,
       [](FakeHost& h) { h.foreground->set(Foreground::app("com.apple.finder", "Finder (2)")); }, QUIET,
       sent({shortcut_of("Meta+C")})},
      {"shortcut while the screen is locked", COPY,
       [](FakeHost& h) { h.foreground->set(Foreground::protected_state()); }, ERROR, sent({})},

      // Launches: the opener ran.
      {"launch", LAUNCH, none(), EXECUTED,
       [](FakeHost& h) { EXPECT_EQ(h.launcher.launched(), std::vector<std::string>{"Notes"}); }},
      {"launch of a missing app", LAUNCH,
       [](FakeHost& h) {
         // The opener's own failure is passed on through delivered, without the permission flag.
         h.launcher.with([](FakeLauncher::State& s) {
           s.answers.push_back(std::unexpected(ActionError::failed("application not found")));
         });
       },
       ERROR},
      {"launch unconfirmed", LAUNCH,
       [](FakeHost& h) {
         // An opener that cannot confirm the launch gives Unverified, not the execution grade.
         h.launcher.with([](FakeLauncher::State& s) { s.answers.push_back(std::unexpected(ActionError::unconfirmed())); });
       },
       UNVERIFIED},

      // System mute: the flip is confirmed by the state read back; no
      // availability check is made.
      {"mute", MUTE, none(), STATE, muted(true)},
      {"unmute", MUTE, volume([](FakeVolume::State& s) { s.muted = true; }), STATE, muted(false)},
      {"mute of an unavailable service still tries", MUTE,
       volume([](FakeVolume::State& s) { s.availability = ActionAvailability::unknown(); }), STATE, muted(true)},
      {"mute read fails", MUTE, volume([](FakeVolume::State& s) { s.read_mute_error = BackendError::failed("x"); }),
       ERROR, [](FakeHost& h) { EXPECT_TRUE(h.volume->with([](const FakeVolume::State& s) { return s.mute_writes.empty(); })); }},
      {"mute that did not take", MUTE, volume([](FakeVolume::State& s) { s.set_mute_answers.push_back(false); }), ERROR},
      {"mute unconfirmed", MUTE, volume([=](FakeVolume::State& s) { s.set_mute_answers.push_back(unconfirmed); }), UNVERIFIED},
      {"mute failed", MUTE, volume([=](FakeVolume::State& s) { s.set_mute_answers.push_back(failed); }), ERROR},
      {"mute without an output", MUTE, volume([=](FakeVolume::State& s) { s.set_mute_answers.push_back(no_device); }), ERROR},

      // Application mute: as mute, behind the service's availability.
      {"app mute", APP_MUTE, apps([](FakeAppVolume::State&) {}), STATE,
       [](FakeHost& h) { EXPECT_TRUE(h.app_volume->with([](const FakeAppVolume::State& s) { return s.apps.at(APP).muted; })); }},
      {"app mute unsupported on macOS", APP_MUTE, apps([=](FakeAppVolume::State& s) { s.availability = unsupported; }),
       ERROR, [](FakeHost& h) { EXPECT_TRUE(h.app_volume->with([](const FakeAppVolume::State& s) { return s.mute_writes.empty(); })); }},
      {"app mute of an unknown app", APP_MUTE, [](FakeHost&) {}, ERROR},
      {"app mute unconfirmed", APP_MUTE, apps([=](FakeAppVolume::State& s) { s.set_mute_answers.push_back(unconfirmed); }), UNVERIFIED},
      {"app mute that did not take", APP_MUTE, apps([](FakeAppVolume::State& s) { s.set_mute_answers.push_back(false); }), ERROR},

      // Microphone mute: mute while anything may be heard, else unmute.
      {"mic: one live, one muted mutes both", MIC,
       mic([](FakeMic::State& s) { s.devices = {device("a", MicMute::Live), device("b", MicMute::Muted)}; }), STATE,
       mic_writes({true})},
      {"mic: all muted unmutes", MIC,
       mic([](FakeMic::State& s) { s.devices = {device("a", MicMute::Muted), device("b", MicMute::Muted)}; }), STATE,
       mic_writes({false})},
      {"mic: no devices", MIC, mic([](FakeMic::State&) {}), ERROR, mic_writes({true})},
      {"mic: unknown state mutes and stays unverified", MIC,
       mic([](FakeMic::State& s) {
         // No device is live, but b is unknown, so the toggle has to choose mute; with b muted it
         // would unmute.
         s.devices = {device("a", MicMute::Muted), device("b", MicMute::Unknown)};
         // The answer leaves b unknown. No device is certainly live, so the result is doubt and
         // not an error.
         s.set_answers.push_back(std::vector{device("a", MicMute::Muted), device("b", MicMute::Unknown)});
       }),
       UNVERIFIED, mic_writes({true})},
      {"mic: a device that cannot mute records on", MIC,
       mic([](FakeMic::State& s) { s.devices = {device("a", MicMute::Muted), device("b", MicMute::CannotMute, true)}; }),
       ERROR, mic_writes({true})},
      {"mic: a device that cannot mute, capturing unknown", MIC,
       mic([](FakeMic::State& s) {
         // An empty capturing value must be treated like true: b may still be recording after the
         // write, so the mute cannot count as done.
         s.devices = {device("a", MicMute::Muted), device("b", MicMute::CannotMute, std::nullopt)};
       }),
       ERROR, mic_writes({true})},
      {"mic: an idle device that cannot mute is left alone", MIC,
       mic([](FakeMic::State& s) { s.devices = {device("a", MicMute::Live), device("b", MicMute::CannotMute, false)}; }),
       STATE, mic_writes({true})},
      {"mic: no device can mute", MIC,
       mic([](FakeMic::State& s) { s.devices = {device("a", MicMute::CannotMute), device("b", MicMute::CannotMute)}; }),
       ERROR, mic_writes({true})},
      {"mic: unmute that left one muted", MIC,
       mic([](FakeMic::State& s) {
         // With both muted the toggle chooses unmute, which the recorded write of false confirms.
         s.devices = {device("a", MicMute::Muted), device("b", MicMute::Muted)};
         // Only a was unmuted. One device left muted is enough to fail the unmute.
         s.set_answers.push_back(std::vector{device("a", MicMute::Live), device("b", MicMute::Muted)});
       }),
       ERROR, mic_writes({false})},
      {"mic: write unconfirmed", MIC,
       mic([=](FakeMic::State& s) {
         s.devices = {device("a", MicMute::Live)};
         // The write itself reports doubt, so there is no device list to judge and the grade comes
         // from the error kind.
         s.set_answers.push_back(unconfirmed);
       }),
       UNVERIFIED},
      {"mic: write failed", MIC,
       mic([=](FakeMic::State& s) {
         s.devices = {device("a", MicMute::Live)};
         // The same live device as in the row above, with only the error kind changed, so that
         // kind alone makes the difference.
         s.set_answers.push_back(failed);
       }),
       ERROR},
      {"mic: device list unreadable", MIC,
       mic([](FakeMic::State& s) { s.devices_error = BackendError::failed("x"); }), ERROR, mic_writes({})},
      {"mic: service unavailable", MIC,
       mic([](FakeMic::State& s) {
         // A live device is present, so the error has to come from the availability check and not
         // from an empty list.
         s.devices = {device("a", MicMute::Live)};
         s.availability = ActionAvailability::unavailable("no input device");
       }),
       ERROR, mic_writes({})},

      // Application volume steps of 2 within 0 to 100.
      {"app step up", APP_UP, apps([](FakeAppVolume::State&) {}), STATE, app_writes({52})},
      {"app step down", APP_DOWN, apps([](FakeAppVolume::State&) {}), STATE, app_writes({48})},
      {"app step up at 100 writes nothing", APP_UP, apps([](FakeAppVolume::State& s) { s.apps[APP].percent = 100; }),
       STATE, app_writes({})},
      {"app step down at 1 ends at 0", APP_DOWN, apps([](FakeAppVolume::State& s) { s.apps[APP].percent = 1; }),
       STATE, app_writes({0})},
      {"app step read back differs", APP_UP, apps([](FakeAppVolume::State& s) { s.set_answers.push_back(60); }), ERROR},
      {"app step unconfirmed", APP_UP, apps([=](FakeAppVolume::State& s) { s.set_answers.push_back(unconfirmed); }), UNVERIFIED},
      {"app step failed", APP_UP, apps([=](FakeAppVolume::State& s) { s.set_answers.push_back(failed); }), ERROR},
      {"app step unsupported on macOS", APP_UP, apps([=](FakeAppVolume::State& s) { s.availability = unsupported; }),
       ERROR, app_writes({})},
      {"app step of an unknown app", APP_UP, [](FakeHost&) {}, ERROR},

      // The test of a volume binding nudges the volume and puts it back.
      {"volume test", SYSTEM_VOLUME, none(), STATE, volume_writes({52, 50})},
      {"volume test at 100", SYSTEM_VOLUME, volume([](FakeVolume::State& s) { s.percent = 100; }), STATE,
       volume_writes({98, 100})},
      {"volume test at 99", SYSTEM_VOLUME, volume([](FakeVolume::State& s) { s.percent = 99; }), STATE,
       volume_writes({100, 99})},
      {"volume test unavailable", SYSTEM_VOLUME,
       volume([](FakeVolume::State& s) { s.availability = ActionAvailability::unavailable("no output"); }), ERROR,
       volume_writes({})},
      {"volume test read fails", SYSTEM_VOLUME,
       volume([](FakeVolume::State& s) { s.read_error = BackendError::no_output_device(); }), ERROR, volume_writes({})},
      {"volume test nudge fails", SYSTEM_VOLUME, volume([=](FakeVolume::State& s) { s.set_answers.push_back(failed); }),
       ERROR, volume_writes({52})},
      {"volume test nudge unconfirmed", SYSTEM_VOLUME,
       volume([=](FakeVolume::State& s) { s.set_answers.push_back(unconfirmed); }), UNVERIFIED, volume_writes({52, 50})},
      {"volume test restore unconfirmed", SYSTEM_VOLUME,
       volume([=](FakeVolume::State& s) {
         // Answers the nudge from 50 to 52; the next answer belongs to the restore.
         s.set_answers.push_back(52);
         // The old volume was written but not read back, so the test cannot promise that the user
         // has it again.
         s.set_answers.push_back(unconfirmed);
       }),
       UNVERIFIED},
      {"volume test restore fails", SYSTEM_VOLUME,
       volume([=](FakeVolume::State& s) {
         s.set_answers.push_back(52);
         // Unlike the row above, the restore did fail, which is an error even though the nudge
         // worked.
         s.set_answers.push_back(no_device);
       }),
       ERROR},
      {"volume test restore reads back another value", SYSTEM_VOLUME,
       volume([=](FakeVolume::State& s) {
         s.set_answers.push_back(52);
         // The restore asked for 50 and read 52, so the volume was not put back, and a successful
         // call alone does not pass.
         s.set_answers.push_back(52);
       }),
       ERROR},
      {"app volume test", APP_VOLUME, apps([](FakeAppVolume::State&) {}), STATE, app_writes({52, 50})},
      {"app volume test unsupported on macOS", APP_VOLUME,
       apps([=](FakeAppVolume::State& s) { s.availability = unsupported; }), ERROR, app_writes({})},
  };
}

// Holds one host, a switch for the job's currency and a clock that moves only when told to.
class ExecutionTest : public ::testing::Test {
 protected:
  // Runs the action as a job queued while FINDER was in front. The currency check reads the switch
  // at each call, so a test can turn it off at any moment.
  Outcome run(const Action& action, std::optional<base::clock::SteadyTime> deadline = std::nullopt) {
    return execute_while(action, host.platform(), [this] { return current.load(); }, deadline, FINDER, timing);
  }

  FakeHost host;
  std::atomic<bool> current{true};
  // Has to be declared before timing, whose sleep and clock pointer both refer to it.
  base::clock::ManualSteadyClock clock{base::clock::SteadyTime(std::chrono::hours(1))};
  // The sleep moves the clock on. Without that, a wait that loops until a moment is reached would
  // not end.
  Timing timing{&clock, [this](std::chrono::nanoseconds pause) { clock.advance(pause); }};
};

TEST_F(ExecutionTest, EveryKindIsGradedByWhatHappened) {
  for (const Row& row : grading_table()) {
    SCOPED_TRACE(row.name);
    // A new host for each row keeps unused answers and recorded writes from leaking into the next
    // one.
    FakeHost fresh;
    row.setup(fresh);
    EXPECT_EQ(execute_while(row.action, fresh.platform(), [] { return true; }, std::nullopt, FINDER, timing),
              row.expected);
    // Runs after the action, because it reads what the fakes recorded meanwhile.
    if (row.check) row.check(fresh);
  }
}

TEST_F(ExecutionTest, AJobNoLongerCurrentOrPastItsDeadlineRunsNothing) {
  // Both an input and a mute are tried, as they reach different services and neither may be
  // touched.
  current = false;
  EXPECT_EQ(run(PLAY_PAUSE), ERROR);
  EXPECT_EQ(run(MUTE), ERROR);
  current = true;
  // At the deadline is already too late; just before it the action runs.
  EXPECT_EQ(run(PLAY_PAUSE, clock.now()), ERROR);
  EXPECT_EQ(run(MUTE, clock.now() - std::chrono::milliseconds(1)), ERROR);
  // Must come before the last run, which is allowed and does send a key. Together the two checks
  // cover all four refused runs.
  EXPECT_TRUE(host.synth->sent().empty());
  EXPECT_TRUE(host.volume->with([](const FakeVolume::State& s) { return s.mute_writes.empty(); }));
  // One millisecond is enough, because the manual clock does not advance between the two readings.
  EXPECT_EQ(run(PLAY_PAUSE, clock.now() + std::chrono::milliseconds(1)), QUIET);
}

// Keeps the contexts after the actions have returned and calls their checks later, to show that
// these read the present state and not a result fixed at sending.
TEST_F(ExecutionTest, InputCarriesTheJobsCurrencyAndDeadline) {
  const auto deadline = clock.now() + std::chrono::milliseconds(300);
  std::vector<platform::InputContext> contexts;
  // Stands in for the synthesizer, keeps a copy of each context and reports success, so both
  // actions end as QUIET.
  class Recording final : public platform::InputSynth {
   public:
    explicit Recording(std::vector<platform::InputContext>& seen) : seen_(seen) {}
    std::expected<void, ActionError> send_media_key(MediaKey, const platform::InputContext& c) const override {
      seen_.push_back(c);
      return {};
    }
    std::expected<void, ActionError> send_shortcut(const platform::shortcut::Shortcut&,
                                                   const platform::InputContext& c) const override {
      seen_.push_back(c);
      return {};
    }

   private:
    // A reference, so that the const methods can still append and the test sees the entries in its
    // own vector.
    std::vector<platform::InputContext>& seen_;
  };
  // Only the synthesizer is replaced. The foreground service stays the host's, so changing it
  // there reaches the shortcut's check.
  Platform platform = host.platform();
  platform.synth = std::make_shared<Recording>(contexts);
  auto check = [this] { return current.load(); };
  EXPECT_EQ(execute_while(PLAY_PAUSE, platform, check, deadline, FINDER, timing), QUIET);
  EXPECT_EQ(execute_while(COPY, platform, check, deadline, FINDER, timing), QUIET);
  // Stops the test here if a context is lacking, since the lines below index both.
  ASSERT_EQ(contexts.size(), 2u);
  for (const auto& context : contexts) EXPECT_EQ(context.deadline, deadline);

  // The media key asks only whether the job is current; the shortcut also
  // whether its application is still in front.
  host.foreground->set(Foreground::app("com.apple.notes", "Notes"));
  EXPECT_TRUE(contexts[0].still_wanted());
  EXPECT_FALSE(contexts[1].still_wanted());
  // Brings the application back first, so that the shortcut's refusal further down can come only
  // from the job no longer being current.
  host.foreground->set(FINDER);
  EXPECT_TRUE(contexts[1].still_wanted());
  current = false;
  EXPECT_FALSE(contexts[0].still_wanted());
  EXPECT_FALSE(contexts[1].still_wanted());
}

// The pairs cover a changed name, a changed application, and the unknown and protected states. Two
// unknown readings match, while two protected ones do not, so a job queued on a locked screen has
// no foreground that suits it.
TEST(ForegroundUnchanged, ComparesApplicationsByIdentifierOnly) {
  const Foreground notes = Foreground::app("com.apple.notes", "Notes");
  struct Case {
    Foreground queued;
    Foreground now;
    bool unchanged;
  };
  const Case cases[] = {
      {FINDER, FINDER, true},
      {FINDER, Foreground::app("com.apple.finder", "Finder (renamed)"), true},
      {FINDER, notes, false},
      {FINDER, Foreground::unknown(), false},
      {FINDER, Foreground::protected_state(), false},
      {Foreground::unknown(), Foreground::unknown(), true},
      {Foreground::unknown(), FINDER, false},
      {Foreground::protected_state(), Foreground::protected_state(), false},
  };
  for (const Case& c : cases) {
    // The cases have no names, so the trace shows the kind and identifier of both sides. It reads
    // id() for the unknown and protected states as well, which therefore has to work for them.
    SCOPED_TRACE(testing::Message() << int(c.queued.kind()) << c.queued.id() << " -> " << int(c.now.kind())
                                    << c.now.id());
    EXPECT_EQ(foreground_unchanged(c.queued, c.now), c.unchanged);
  }
}

}  // namespace
}  // namespace desk::actions
