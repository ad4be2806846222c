/*
 * Runs `DeskRuntime` against a fake host, with either a real worker thread or a worker that
 * refuses every job. The tests open a rotation by filling in `knob` and `app_gestures` themselves,
 * send detents, and then compare the worker's records, the fake backends, the feedback and the
 * activity log. They also stand in for the device loop: nothing here updates `finished` and
 * `result` unless the test does so before calling `end_app_gesture`. Time for deadlines comes from
 * a manual clock, while waiting for the worker thread uses the real one.
 */
#include "desk/runtime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "activity/log.hpp"
#include "desk/builtins.hpp"
#include "support/fake_platform.hpp"
#include "support/patience.hpp"
#include "shell/recording.hpp"

namespace {

using desk::AppVolumeGesture;
using desk::DeskRuntime;
using desk::KnobGesture;
using desk::LastAction;
using desk::actions::Action;
using desk::actions::ActionCode;
using desk::actions::Finished;
using activity::ActivityKind;
using morvel_model::desk::ActionFeedback;
using morvel_model::desk::ActionKind;
using morvel_model::desk::FeedbackKind;
using morvel_model::input::Direction;
using platform::Foreground;
using namespace std::chrono_literals;

// The top bit is set, so a job id narrowed to fewer bits on its way through the worker would no
// longer match.
constexpr std::uint64_t GESTURE_JOB = (std::uint64_t{1} << 63) | 7;
constexpr std::uint16_t GESTURE_ID = 6;
using test_support::BROWSER;
using test_support::EDITOR;

// The services point at the fake host's own backends, so a test can set them up and inspect them
// through `host` while the runtime uses them.
platform::OsServices services_of(const test_support::FakeHost& host) {
  platform::OsServices services;
  services.volume = host.volume;
  services.app_volume = host.app_volume;
  services.mic = host.mic;
  services.synth = host.synth;
  services.media = host.media;
  services.foreground = host.foreground;
  return services;
}

platform::shortcut::Shortcut shortcut_of(std::string_view text) { return desk::profile::builtin_shortcut(text); }

// The runtime keeps a reference to `clock`, so each test holds its runtime as a local, which is
// destroyed before the fixture's members.
class DeskRuntimeTest : public ::testing::Test {
 protected:
  // The starting level of 40 is the base for the percentage expected after a rotation.
  DeskRuntimeTest() { host.app_volume->with([](auto& s) { s.apps["com.apple.music"] = {40, false}; }); }

  DeskRuntime start() { return DeskRuntime::start(services_of(host), host.launcher.function(), clock); }

  // A worker whose thread never started: every job is refused.
  DeskRuntime without_worker() {
    // The last argument starts the thread. Returning no handle makes the start fail, and from then
    // on `queue` answers false, which is how the tests reach the failure path without any timing.
    auto worker = desk::actions::ActionWorker::spawn(
        host.platform(), desk::actions::Timing::system(),
        [](std::move_only_function<void()>) -> std::optional<base::thread::JoinHandle> { return std::nullopt; });
    return DeskRuntime(services_of(host), std::move(worker), clock);
  }

  // Every record of what ran before now: a marker job queued behind them
  // comes back last, since the worker runs jobs in order.
  static std::vector<Finished> finished_so_far(DeskRuntime& desk) {
    // Has to differ from the job ids under test, or the wait would stop at the first of their
    // records.
    constexpr std::uint64_t MARKER = 0xFEED;
    // Needs a worker that accepts jobs, so this helper is of no use with `without_worker`. The
    // marker's own record is left out of the answer.
    EXPECT_TRUE(desk.worker.queue(MARKER, Action::Mute{}, std::nullopt, std::nullopt));
    std::vector<Finished> finished;
    // Real time, not the fixture's clock: that one stands still, and the loop would never give up.
    const auto give_up = std::chrono::steady_clock::now() + test_support::PATIENCE;
    while (std::chrono::steady_clock::now() < give_up) {
      if (auto record = desk.worker.try_finished()) {
        if (record->id == MARKER) return finished;
        finished.push_back(*record);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
    ADD_FAILURE() << "the marker job never finished";
    // The failure is already noted, so the partial list only helps the caller's own checks to show
    // what did arrive.
    return finished;
  }

  // What was recorded, as kind and action code.
  std::vector<std::pair<ActivityKind, std::uint8_t>> recorded() const {
    std::vector<std::pair<ActivityKind, std::uint8_t>> out;
    for (const auto& event : log->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      const auto* action = event.detail ? std::get_if<activity::ActivityDetail::DeskAction>(&event.detail->value)
                                        : nullptr;
      // 255 stands for an entry without a desk action, so an entry of the wrong sort shows up in
      // the comparison instead of being dropped.
      out.emplace_back(event.kind, action ? action->action : 255);
    }
    return out;
  }

  test_support::FakeHost host;
  // No test moves this clock, so a budget of 200 ms never runs out however slowly the test runs,
  // and a budget of 0 ms is used up at once.
  base::clock::ManualSteadyClock clock{base::clock::SteadyTime{} + 1h};
  shell::RecordingShell shell;
  std::unique_ptr<activity::ActivityLog> log = std::make_unique<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);

  // Built anew for each call so that it writes to the current log; one kept across `reset_log`
  // would still be tied to the log that was replaced.
  runtime::device_task::Recorder record() { return {shell, *log}; }
  void reset_log() { log = std::make_unique<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY); }
};

TEST_F(DeskRuntimeTest, StartsWithTheBuiltInProfilesAndNothingOpen) {
  DeskRuntime desk = start();
  EXPECT_EQ(desk.context.profiles(), desk::profile::builtins_for(desk::profile::HostOs::MacOs));
  EXPECT_EQ(desk.context.pinned(), std::nullopt);
  EXPECT_EQ(desk.context.committed(), Foreground::unknown());
  EXPECT_EQ(desk.context.recent_app(), std::nullopt);
  EXPECT_FALSE(desk.knob);
  EXPECT_TRUE(desk.app_gestures.empty());
  EXPECT_TRUE(desk.feedback.empty());
  EXPECT_EQ(desk.failed_job, std::nullopt);
  // Construction does not read the microphones; the value stays unknown until the first
  // `sample_mic`.
  EXPECT_EQ(desk.mic_in_use, std::nullopt);
}

TEST_F(DeskRuntimeTest, DetentsOfAnotherGestureGoToTheVolumeGesture) {
  DeskRuntime desk = start();
  // With no knob gesture open, any detent belongs to the caller.
  EXPECT_TRUE(desk.on_detent(GESTURE_ID, Direction::Clockwise, std::nullopt, record()));
  desk.knob = KnobGesture{EDITOR, KnobGesture::AppVolume{"com.apple.music"}, GESTURE_JOB, GESTURE_ID};
  EXPECT_TRUE(desk.on_detent(GESTURE_ID + 1, Direction::Clockwise, std::nullopt, record()));
  // Only the binding changes. The gesture id still matches, so the detent counts as handled
  // although it does nothing.
  desk.knob->binding = KnobGesture::NoBinding{};
  EXPECT_FALSE(desk.on_detent(GESTURE_ID, Direction::Clockwise, std::nullopt, record()));  // swallowed
  // Neither the detents handed back nor the swallowed one may leave a job or an activity entry
  // behind.
  EXPECT_TRUE(finished_so_far(desk).empty());
  EXPECT_TRUE(recorded().empty());
}

// Ten detents queue ten steps under the gesture's job; the device loop
// counts them finished and keeps the worst result; the end reports once.
TEST_F(DeskRuntimeTest, AnApplicationVolumeRotationReportsOnceAfterItsLastStep) {
  DeskRuntime desk = start();
  desk.knob = KnobGesture{EDITOR, KnobGesture::AppVolume{"com.apple.music"}, GESTURE_JOB, GESTURE_ID};
  desk.app_gestures.push_back(AppVolumeGesture{.job = GESTURE_JOB});

  for (int i = 0; i < 10; ++i) {
    // The 300 ms budget has no effect here, since application-volume steps are queued without a
    // deadline. The turns at 7, 8 and 9 go down, which gives 40 + 14 - 6 = 48.
    EXPECT_FALSE(desk.on_detent(GESTURE_ID, i < 7 ? Direction::Clockwise : Direction::CounterClockwise, 300ms, record()));
  }
  ASSERT_EQ(desk.app_gestures.size(), 1u);
  EXPECT_EQ(desk.app_gestures[0].queued, 10u);

  const auto finished = finished_so_far(desk);
  ASSERT_EQ(finished.size(), 10u);
  for (const auto& f : finished) {
    EXPECT_EQ(f.id, GESTURE_JOB);
    EXPECT_EQ(f.kind, ActionCode::AppVolume);
  }
  // 40 up seven times by 2, then down three times.
  host.app_volume->with([](auto& s) { EXPECT_EQ(s.apps["com.apple.music"].percent, 48); });

  // The end comes before the last step is back: nothing yet.
  AppVolumeGesture& gesture = desk.app_gestures[0];
  // Plays the device loop with one step still out: 9 finished is less than 10 queued, so the first
  // call only marks the rotation as ended.
  gesture.finished = 9;
  gesture.result = finished[0].result;
  desk.end_app_gesture(GESTURE_JOB, record());
  EXPECT_EQ(desk.app_gestures.size(), 1u);
  EXPECT_TRUE(desk.app_gestures[0].ended);
  EXPECT_TRUE(desk.feedback.empty());

  // Now 10 of 10 are finished, and the second call removes the entry and reports the result.
  desk.app_gestures[0].finished = 10;
  desk.end_app_gesture(GESTURE_JOB, record());
  EXPECT_TRUE(desk.app_gestures.empty());
  // The 1 is `StateConfirmed`, taken over from the first finished step, and the 8 in the activity
  // entry below is the code of `AppVolume`.
  EXPECT_EQ(desk.last_action, (LastAction{ActionCode::AppVolume, 1, false}));
  EXPECT_EQ(desk.feedback, (std::vector{ActionFeedback{ActionKind::Volume, FeedbackKind::StateConfirmed}}));
  EXPECT_EQ(recorded(), (std::vector<std::pair<ActivityKind, std::uint8_t>>{{ActivityKind::DeskActionConfirmed, 8}}));

  desk.end_app_gesture(GESTURE_JOB, record());  // gone: nothing more
  EXPECT_EQ(desk.feedback.size(), 1u);
}

// Each row is a rotation whose counts already match, so a single call settles it. What differs is
// the result and whether a failure was reported before.
TEST_F(DeskRuntimeTest, SettlingAnApplicationVolumeRotation) {
  struct Row {
    const char* what;
    AppVolumeGesture gesture;
    std::vector<ActionFeedback> feedback;
    std::vector<std::pair<ActivityKind, std::uint8_t>> activity;
  };
  // The result numbers are 2 for execution confirmed, 3 for unverified, 4 for error and 5 for
  // quiet. The first row keeps the default of 255, so there is nothing to report although 0 of 0
  // steps are finished.
  const Row rows[] = {
      {"no step finished", {.job = GESTURE_JOB, .queued = 0, .finished = 0}, {}, {}},
      {"failure already reported", {.job = GESTURE_JOB, .queued = 2, .finished = 2, .result = 4, .failed = true}, {}, {}},
      {"unverified",
       {.job = GESTURE_JOB, .queued = 2, .finished = 2, .result = 3},
       {{ActionKind::Volume, FeedbackKind::Unverified}},
       {{ActivityKind::DeskActionUnverified, 8}}},
      {"quiet",
       {.job = GESTURE_JOB, .queued = 1, .finished = 1, .result = 5},
       {{ActionKind::Volume, FeedbackKind::Quiet}},
       {{ActivityKind::DeskActionUnverified, 8}}},
      {"execution confirmed",
       {.job = GESTURE_JOB, .queued = 1, .finished = 1, .result = 2},
       {{ActionKind::Volume, FeedbackKind::ExecutionConfirmed}},
       {{ActivityKind::DeskActionConfirmed, 8}}},
      {"error not yet reported",
       {.job = GESTURE_JOB, .queued = 1, .finished = 1, .result = 4},
       {{ActionKind::Volume, FeedbackKind::Error}},
       {{ActivityKind::DeskActionFailed, 8}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    reset_log();
    DeskRuntime desk = without_worker();
    // The entry for job 1 is a bystander. It has to come through unchanged, its `ended` flag
    // included, which shows that only the named job is settled.
    desk.app_gestures = {AppVolumeGesture{.job = 1}, row.gesture};
    desk.end_app_gesture(GESTURE_JOB, record());
    EXPECT_EQ(desk.app_gestures, (std::vector{AppVolumeGesture{.job = 1}}));
    EXPECT_EQ(desk.feedback, row.feedback);
    EXPECT_EQ(recorded(), row.activity);
  }
}

TEST_F(DeskRuntimeTest, AnApplicationVolumeRotationThatCannotRunFailsOnce) {
  DeskRuntime desk = without_worker();
  desk.knob = KnobGesture{EDITOR, KnobGesture::AppVolume{"com.apple.music"}, GESTURE_JOB, GESTURE_ID};
  desk.app_gestures.push_back(AppVolumeGesture{.job = GESTURE_JOB});
  // Three refused detents all answer false, because they still belong to this rotation, but only
  // the first is reported.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(desk.on_detent(GESTURE_ID, Direction::Clockwise, std::nullopt, record()));

  EXPECT_EQ(desk.failed_job, GESTURE_JOB);
  EXPECT_EQ(desk.last_action, (LastAction{ActionCode::AppVolume, 4, false}));
  EXPECT_EQ(desk.feedback, (std::vector{ActionFeedback{ActionKind::Volume, FeedbackKind::Error}}));
  EXPECT_EQ(recorded(), (std::vector<std::pair<ActivityKind, std::uint8_t>>{{ActivityKind::DeskActionFailed, 8}}));
  ASSERT_EQ(desk.app_gestures.size(), 1u);
  EXPECT_TRUE(desk.app_gestures[0].failed);
  // Refused steps are not counted, so the end below has nothing to wait for.
  EXPECT_EQ(desk.app_gestures[0].queued, 0u);

  // With 0 of 0 steps outstanding the entry is dropped at once, and the failure reported earlier
  // keeps this call from adding a second report.
  desk.end_app_gesture(GESTURE_JOB, record());
  EXPECT_TRUE(desk.app_gestures.empty());
  EXPECT_EQ(desk.feedback.size(), 1u);
  EXPECT_EQ(log->recent(10).size(), 1u);
}

// A shortcut rotation sends its keys only to the application it began in.
TEST_F(DeskRuntimeTest, ShortcutDetentsStopWhenTheForegroundChanges) {
  const auto tab = shortcut_of("Ctrl+Tab");
  const auto back = shortcut_of("Ctrl+Shift+Tab");
  struct Row {
    const char* what;
    // Copied into the binding; false makes every detent fail whatever is in front.
    bool usable;
    // Applied to the context after the rotation began.
    std::function<void(desk::profile::Context&)> then;
    bool runs;
  };
  // An application that is only pending already stops the keys, because the comparison uses the
  // current foreground and not the committed one. Seeing the same application again changes
  // nothing.
  const Row rows[] = {
      {"same application", true, [](auto&) {}, true},
      {"another application pending", true, [](auto& c) { c.observe(BROWSER, base::clock::SteadyTime{}); }, false},
      {"another application committed", true, [](auto& c) { c.commit(BROWSER); }, false},
      {"the same application seen again", true, [](auto& c) { c.observe(EDITOR, base::clock::SteadyTime{}); }, true},
      {"password prompt in front", true, [](auto& c) { c.commit(Foreground::protected_state()); }, false},
      {"began on a protected screen", false, [](auto&) {}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // The host outlives the rows, so keys sent in an earlier row have to be cleared or they would
    // be counted again.
    host.synth->with([](auto& s) { s.sent.clear(); });
    host.foreground->set(EDITOR);
    reset_log();
    DeskRuntime desk = start();
    desk.context.commit(EDITOR);
    desk.knob = KnobGesture{EDITOR, KnobGesture::Shortcuts{tab, back, row.usable}, GESTURE_JOB, GESTURE_ID};
    // Runs after the knob gesture has stored EDITOR as its foreground, so the change falls in the
    // middle of the rotation.
    row.then(desk.context);

    // Mixing the directions checks the choice of key as well as the count: clockwise sends `tab`,
    // counter-clockwise sends `back`.
    for (const auto direction : {Direction::Clockwise, Direction::CounterClockwise, Direction::Clockwise}) {
      EXPECT_FALSE(desk.on_detent(GESTURE_ID, direction, 200ms, record()));
    }
    if (row.runs) {
      ASSERT_EQ(finished_so_far(desk).size(), 3u);
      EXPECT_EQ(host.synth->sent(), (std::vector<test_support::FakeSynth::Sent>{tab, back, tab}));
      // `on_detent` itself reports only failures. The results of steps that ran are still in the
      // worker's records, and nothing here passes them on.
      EXPECT_TRUE(desk.feedback.empty());
      EXPECT_TRUE(recorded().empty());
    } else {
      // The detents are stopped before they reach the queue, so only the marker job comes back.
      // Three failures under one job still make one report, with 4 as both the error result and
      // the code of `Shortcut`.
      EXPECT_TRUE(finished_so_far(desk).empty());
      EXPECT_TRUE(host.synth->sent().empty());
      EXPECT_EQ(desk.failed_job, GESTURE_JOB);
      EXPECT_EQ(desk.last_action, (LastAction{ActionCode::Shortcut, 4, false}));
      EXPECT_EQ(desk.feedback, (std::vector{ActionFeedback{ActionKind::Shortcut, FeedbackKind::Error}}));
      EXPECT_EQ(recorded(), (std::vector<std::pair<ActivityKind, std::uint8_t>>{{ActivityKind::DeskActionFailed, 4}}));
    }
  }
}

TEST_F(DeskRuntimeTest, AShortcutDetentGetsTheBudgetAsItsDeadline) {
  DeskRuntime desk = start();
  desk.context.commit(EDITOR);
  host.foreground->set(EDITOR);
  // The two directions have different keys, so the key that was sent tells which of the two
  // detents ran.
  desk.knob = KnobGesture{EDITOR, KnobGesture::Shortcuts{shortcut_of("Down"), shortcut_of("Up"), true}, GESTURE_JOB, GESTURE_ID};
  // No time left: the deadline is now, and the worker's clock (the same
  // clock, standing still) is already at it.
  EXPECT_FALSE(desk.on_detent(GESTURE_ID, Direction::Clockwise, 0ms, record()));
  // No budget (a plain turn): no deadline at all.
  EXPECT_FALSE(desk.on_detent(GESTURE_ID, Direction::CounterClockwise, std::nullopt, record()));
  const auto finished = finished_so_far(desk);
  ASSERT_EQ(finished.size(), 2u);
  // The detent without time left comes back as an error (4) and sends nothing. The one without a
  // deadline runs and ends as quiet (5).
  EXPECT_EQ(finished[0].result, 4);
  EXPECT_EQ(finished[1].result, 5);
  EXPECT_EQ(host.synth->sent(), (std::vector<test_support::FakeSynth::Sent>{shortcut_of("Up")}));
}

TEST_F(DeskRuntimeTest, SampleMicReadsDevicesAndUse) {
  // Sampling goes straight to the microphone backend, so it works even when the worker refuses
  // every job.
  DeskRuntime desk = without_worker();
  const std::vector<platform::MicDevice> devices{{"Built-in", platform::MicMute::Live, false}};
  host.mic->with([&](auto& s) {
    s.devices = devices;
    s.in_use = true;
  });
  desk.sample_mic();
  EXPECT_EQ(desk.mic_devices, devices);
  EXPECT_EQ(desk.mic_in_use, true);

  // The list from the first sample must not survive a failed read, or the status would go on
  // showing devices nobody could confirm. An unknown use likewise replaces the earlier true.
  host.mic->with([](auto& s) {
    s.devices_error = platform::BackendError::failed("listing failed");
    s.in_use = std::nullopt;
  });
  desk.sample_mic();
  EXPECT_TRUE(desk.mic_devices.empty());
  EXPECT_EQ(desk.mic_in_use, std::nullopt);
}

}  // namespace
