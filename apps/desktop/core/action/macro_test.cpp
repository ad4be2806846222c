/*
 * Runs macros through execute_while against a fake host and compares the outcome with what reached
 * the synthesizer, the volume and the launcher. Time is a manual clock that moves only when the
 * macro sleeps, so long delays cost no real time. Each sleep also calls a hook, through which a
 * test changes the world in the middle of a macro: it can make the job stale or bring another
 * application to the front.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

#include "action/execution.hpp"
#include "support/fake_platform.hpp"

namespace desk::actions {
namespace {

using namespace std::chrono_literals;
using platform::ActionError;
using platform::BackendError;
using platform::Foreground;
using platform::MediaKey;
using test_support::FakeHost;
using test_support::FakeLauncher;
using test_support::FakeSynth;
using test_support::FakeVolume;

using test_support::FINDER;
using test_support::NOTES;

platform::shortcut::Shortcut save() { return *platform::shortcut::Shortcut::from_str("Meta+S"); }

Step act(Action action) { return Step::action(std::move(action)); }
Step wait(std::chrono::milliseconds delay) { return Step::delay(delay); }

Action macro_of(std::vector<Step> steps) {
  return Action::Macro(Macro{"m", "M", std::move(steps)});
}

class MacroTest : public ::testing::Test {
 public:
  Outcome run(const Action& macro, std::optional<base::clock::SteadyTime> deadline = std::nullopt) {
    // The check reads the flag anew at every call, so a hook can make the job stale while the
    // macro runs. FINDER is the foreground recorded at queueing, so a step that depends on it
    // fails once another application is in front.
    return execute_while(macro, host.platform(), [this] { return current.load(); }, deadline, FINDER, timing);
  }

  // Answers are queued and used up in order, one for each send, so a test that wants a later send
  // to fail must first queue an answer for the earlier ones.
  void synth_answers(ActionError error) {
    host.synth->with([&](FakeSynth::State& s) { s.answers.push_back(std::unexpected(error)); });
  }
  void mute_answers(std::expected<bool, BackendError> answer) {
    host.volume->with([&](FakeVolume::State& s) { s.set_mute_answers.push_back(answer); });
  }

  FakeHost host;
  std::atomic<bool> current{true};
  base::clock::ManualSteadyClock clock{base::clock::SteadyTime(std::chrono::hours(1))};
  std::vector<std::chrono::nanoseconds> sleeps;
  // Runs after every slice of sleep, at the clock's new time.
  std::function<void()> after_sleep = [] {};
  // The order matters: the pause is recorded and the clock moved before the hook runs, so a hook
  // that counts sleeps includes the current one. The hook is looked up at each call, which lets a
  // test replace it after the fixture is built.
  Timing timing{&clock, [this](std::chrono::nanoseconds pause) {
                  sleeps.push_back(pause);
                  clock.advance(pause);
                  after_sleep();
                }};
};

TEST_F(MacroTest, StepsRunInOrderAndTheWorstGradeIsAnswered) {
  std::vector<bool> muted_when_key_sent;
  host.synth->with([&](FakeSynth::State& s) {
    // Samples the mute state at the moment the key is sent. A true value shows that the mute step
    // had already taken effect.
    s.before_send = [&] { muted_when_key_sent.push_back(host.volume->with([](const auto& v) { return v.muted; })); };
  });
  // Mute is confirmed (1), the key only delivered (5): quiet is worse.
  EXPECT_EQ(run(macro_of({act(Action::Mute{}), wait(100ms), act(Action::PlayPause{})})), (Outcome{false, 5}));
  EXPECT_EQ(muted_when_key_sent, std::vector<bool>{true});
  EXPECT_EQ(host.synth->sent(), std::vector<FakeSynth::Sent>{MediaKey::PlayPause});
}

TEST_F(MacroTest, GradesCombineByTheirRankAndTheFirstFailureEndsTheMacro) {
  struct Case {
    const char* name;
    std::function<void(MacroTest&)> setup;
    std::vector<Step> steps;
    Outcome expected;
    // Media keys and shortcuts that reached the synthesizer.
    std::size_t sent;
  };
  // The grade numbers are not in order of severity: 5 is worse than 1, yet 3 outranks both 2 and
  // 5. Whether an unverified step ends the macro depends on its action: a mute goes on, a key or a
  // shortcut stops. The sent count leaves out sends that were answered with an error.
  const Case cases[] = {
      {"launch 2 then an unverified mute answers 3",
       [](MacroTest& t) { t.mute_answers(std::unexpected(BackendError::unconfirmed())); },
       {act(Action::Launch{"Notes"}), act(Action::Mute{})}, Outcome{false, 3}, 0},
      {"an unverified mute goes on; the later quiet key ranks better and the 3 stays",
       [](MacroTest& t) { t.mute_answers(std::unexpected(BackendError::unconfirmed())); },
       {act(Action::Mute{}), act(Action::PlayPause{})}, Outcome{false, 3}, 1},
      {"an unverified key ends the macro",
       [](MacroTest& t) { t.synth_answers(ActionError::unconfirmed()); },
       {act(Action::Next{}), act(Action::Mute{}), act(Action::Previous{})}, Outcome{false, 3}, 0},
      {"an unverified shortcut ends the macro",
       [](MacroTest& t) { t.synth_answers(ActionError::unconfirmed()); },
       {act(Action::Shortcut{save()}), act(Action::PlayPause{})}, Outcome{false, 3}, 0},
      {"a shortcut without permission ends it with the flag",
       [](MacroTest& t) {
         // A default answer is a success, used up by the first key; the permission error queued
         // after it then meets the shortcut.
         t.host.synth->with([](FakeSynth::State& s) { s.answers.emplace_back(); });
         t.synth_answers(ActionError::permission_required());
       },
       {act(Action::PlayPause{}), act(Action::Shortcut{save()}), act(Action::Next{})}, Outcome{true, 4}, 1},
      {"a failed step ends it",
       [](MacroTest& t) { t.mute_answers(std::unexpected(BackendError::failed("x"))); },
       {act(Action::Mute{}), act(Action::PlayPause{})}, Outcome{false, 4}, 0},
      {"confirmed steps stay confirmed", [](MacroTest&) {},
       {act(Action::Mute{}), wait(10ms), act(Action::Mute{})}, Outcome{false, 1}, 0},
      {"a nested macro is refused", [](MacroTest&) {},
       {act(Action::PlayPause{}), act(macro_of({act(Action::Next{})}))}, Outcome{false, 4}, 1},
      {"delays alone run no action", [](MacroTest&) {}, {wait(20ms), wait(20ms)}, Outcome{false, 4}, 0},
      {"no steps at all", [](MacroTest&) {}, {}, Outcome{false, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new host drops the queued answers and the recorded sends of the previous case. It must
    // come before the setup, which queues answers on the new one.
    host = FakeHost{};
    c.setup(*this);
    EXPECT_EQ(run(macro_of(c.steps)), c.expected);
    EXPECT_EQ(host.synth->sent().size(), c.sent);
  }
}

TEST_F(MacroTest, DelaysSleepInSlicesOfAtMostTenMilliseconds) {
  EXPECT_EQ(run(macro_of({wait(35ms), act(Action::PlayPause{})})), (Outcome{false, 5}));
  // 35 ms is three full slices and a rest of 5 ms; the rest is not rounded up to a full slice.
  EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{10ms, 10ms, 10ms, 5ms}));
}

TEST_F(MacroTest, AMacroStopsAtTheFirstSliceAfterItsJobStopsBeingCurrent) {
  after_sleep = [this] {
    // The full delay would take 1000 slices. Going stale after the third must stop it there, so
    // the check has to run between slices and not only between steps.
    if (sleeps.size() == 3) current = false;
  };
  EXPECT_EQ(run(macro_of({wait(10s), act(Action::PlayPause{})})), (Outcome{false, 4}));
  EXPECT_EQ(sleeps.size(), 3u);
  EXPECT_TRUE(host.synth->sent().empty());

  // Between two action steps as well.
  current = true;
  host.synth->with([this](FakeSynth::State& s) { s.before_send = [this] { current = false; }; });
  // The key's own context is checked by the synthesizer after the hook,
  // so the first key is refused too; the mute after it never runs.
  EXPECT_EQ(run(macro_of({act(Action::PlayPause{}), act(Action::Mute{})})), (Outcome{false, 4}));
  EXPECT_TRUE(host.volume->with([](const FakeVolume::State& s) { return s.mute_writes.empty(); }));
}

TEST_F(MacroTest, ShortcutAndLaunchStepsNeedTheQueuedForegroundStillInFront) {
  // The macro starts with FINDER in front and the switch comes with the first slice, so the
  // refusal must come from a check made after the delay, when the step is due.
  after_sleep = [this] { host.foreground->set(NOTES); };
  EXPECT_EQ(run(macro_of({wait(500ms), act(Action::Shortcut{save()})})), (Outcome{false, 4}));
  EXPECT_TRUE(host.synth->sent().empty());

  // Put back so that this macro too starts in the right foreground and loses it only during its
  // delay.
  host.foreground->set(FINDER);
  EXPECT_EQ(run(macro_of({wait(500ms), act(Action::Launch{"Notes"})})), (Outcome{false, 4}));
  EXPECT_TRUE(host.launcher.launched().empty());

  // A media key does not look at the foreground.
  host.foreground->set(FINDER);
  EXPECT_EQ(run(macro_of({wait(500ms), act(Action::PlayPause{})})), (Outcome{false, 5}));
  EXPECT_EQ(host.synth->sent(), std::vector<FakeSynth::Sent>{MediaKey::PlayPause});
}

TEST_F(MacroTest, TheDeadlineIsForStartingTheMacroNotForItsDelays) {
  const auto deadline = clock.now() + 100ms;
  // The delay ends 400 ms past the deadline and the launch still runs, answering 2. A deadline
  // checked again before each step would refuse it.
  EXPECT_EQ(run(macro_of({wait(500ms), act(Action::Launch{"Notes"})}), deadline), (Outcome{false, 2}));
  EXPECT_EQ(host.launcher.launched(), std::vector<std::string>{"Notes"});
}

}  // namespace
}  // namespace desk::actions
