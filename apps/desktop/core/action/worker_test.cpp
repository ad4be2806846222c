/*
 * Drives the action worker against a fake host and checks what comes back by its three ways:
 * finished records, ids of stale jobs and the outcome queue of a waiting command. The fixture's
 * tests use a clock that moves only when the test advances it or the worker pauses, so deadlines
 * are exact and delays cost no real time. Where jobs must pile up, a gate holds the worker inside
 * a launch: wait until it is entered, queue the jobs, change the clock, generation or foreground,
 * then release. The last two tests use the real clock to measure how soon a macro stops in the
 * middle of a delay.
 */
#include "action/worker.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_platform.hpp"
#include "support/patience.hpp"

namespace desk::actions {
namespace {

using namespace std::chrono_literals;
using base::channel::TryRecvError;
using platform::Foreground;
using platform::MediaKey;
using test_support::FakeHost;
using test_support::FakeLauncher;
using test_support::FakeSynth;

using test_support::FINDER;

std::shared_ptr<const Macro> shared_macro(std::vector<Step> steps) {
  return std::make_shared<const Macro>(Macro{"m", "M", std::move(steps)});
}

// Holds the worker inside a launch until the test lets it go, so that jobs
// pile up behind it.
class Gate {
 public:
  // The hook stays in the fake launcher, so it holds its own share of the state and of the future
  // instead of `this`. Build the gate before queueing the launch it is to stop.
  explicit Gate(FakeLauncher& launcher) {
    launcher.with([this](FakeLauncher::State& s) {
      s.before_launch = [shared = shared_, open = open_.get_future().share()] {
        // Only the first launch waits.
        if (shared->first.exchange(false)) {
          shared->entered.set_value();
          open.wait();
        }
      };
    });
  }
  ~Gate() { release(); }

  // Call it once per gate, since a promise gives out its future only once and throws on a second
  // request. A launch that got there first is no problem: the wait then returns at once.
  void wait_entered() { shared_->entered.get_future().wait(); }
  // The flag makes a second call harmless: the destructor releases again after a test already has,
  // and setting the promise twice would throw.
  void release() {
    if (!released_) open_.set_value();
    released_ = true;
  }

 private:
  struct Shared {
    std::atomic<bool> first{true};
    std::promise<void> entered;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::promise<void> open_;
  bool released_ = false;
};

class WorkerTest : public ::testing::Test {
 protected:
  ActionWorker spawn() { return ActionWorker::spawn(host.platform(), timing); }

  // The next finished record, once it comes.
  static std::optional<Finished> next_finished(ActionWorker& worker) {
    // Polls in real time, because the fixture's clock stands still while nobody moves it. When
    // patience runs out the answer is empty, so a missing record fails the comparison instead of
    // hanging the test.
    for (auto until = std::chrono::steady_clock::now() + test_support::PATIENCE; std::chrono::steady_clock::now() < until;) {
      if (auto record = worker.try_finished()) return record;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  FakeHost host;
  base::clock::ManualSteadyClock clock{base::clock::SteadyTime(std::chrono::hours(1))};
  // A pause moves the test's clock on by its length and returns at once, on the thread that asked
  // for it.
  Timing timing{&clock, [this](std::chrono::nanoseconds pause) { clock.advance(pause); }};
};

TEST_F(WorkerTest, RunsJobsInQueueOrderOnItsNamedThread) {
  std::string thread_name;
  host.synth->with([&](FakeSynth::State& s) {
    s.before_send = [&] {
      // The name has 14 characters, so with its closing zero it takes 15 of these 16 bytes.
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread_name = name;
    };
  });
  ActionWorker worker = spawn();
  // Put in before job 3 is queued, so the worker cannot get to that job first.
  host.app_volume->with([](auto& s) { s.apps["com.spotify.client"] = {}; });
  ASSERT_TRUE(worker.queue(1, Action::Mute{}, std::nullopt, std::nullopt));
  ASSERT_TRUE(worker.queue(2, Action::PlayPause{}, std::nullopt, std::nullopt));
  ASSERT_TRUE(worker.queue(3, Action::Volume{"com.spotify.client"}, std::nullopt, std::nullopt));
  ASSERT_TRUE(worker.queue(4, Action::Volume{}, std::nullopt, std::nullopt));
  ASSERT_TRUE(worker.queue(5, Action::Launch{"Notes"}, std::nullopt, std::nullopt));

  const Finished expected[] = {
      {1, ActionCode::Mute, false, 1},
      {2, ActionCode::PlayPause, false, 5},
      // The test of an application's volume reports as application volume.
      {3, ActionCode::AppVolume, false, 1},
      {4, ActionCode::Volume, false, 1},
      {5, ActionCode::Launch, false, 2},
  };
  for (const Finished& record : expected) EXPECT_EQ(next_finished(worker), record);
  // Read only after the fifth record has arrived, when no job is left that could still be writing
  // the name.
  EXPECT_EQ(thread_name, WORKER_THREAD_NAME);
  EXPECT_EQ(worker.try_stale(), std::nullopt);
}

// The fake refuses the shortcut for want of a permission. The same flag and number, true and 4,
// must reach both the waiting command and the finished record.
TEST_F(WorkerTest, AWaitingCommandGetsTheOutcomeBeforeTheFinishedRecord) {
  ActionWorker worker = spawn();
  host.synth->with([](FakeSynth::State& s) { s.answers.push_back(std::unexpected(platform::ActionError::permission_required())); });
  auto [reply, outcome] = outcome_queue();
  ASSERT_TRUE(worker.queue(9, Action::Shortcut{*platform::shortcut::Shortcut::from_str("Meta+S")}, std::nullopt,
                           std::move(reply)));
  // The record is awaited first because the reads of the outcome below do not wait: they find it
  // only if the worker offered it earlier.
  const auto finished = next_finished(worker);
  EXPECT_EQ(finished, (Finished{9, ActionCode::Shortcut, true, 4}));
  // Offered before the record was sent, and the sender is gone after it.
  EXPECT_EQ(outcome.try_recv(), (Outcome{true, 4}));
  EXPECT_EQ(outcome.try_recv(), std::unexpected(TryRecvError::Closed));
}

TEST_F(WorkerTest, AnOutcomeWithoutRoomOrReceiverIsLostButTheJobIsStillFinished) {
  ActionWorker worker = spawn();
  auto [full, full_receiver] = outcome_queue();
  // Takes up the queue's only place, so the worker's own offer for job 1 finds no room.
  EXPECT_EQ(full.offer(Outcome{false, 2}), base::channel::Offer::Ok);
  auto [abandoned, abandoned_receiver] = outcome_queue();
  { auto gone = std::move(abandoned_receiver); }

  ASSERT_TRUE(worker.queue(1, Action::PlayPause{}, std::nullopt, std::move(full)));
  ASSERT_TRUE(worker.queue(2, Action::PlayPause{}, std::nullopt, std::move(abandoned)));
  EXPECT_EQ(next_finished(worker), (Finished{1, ActionCode::PlayPause, false, 5}));
  EXPECT_EQ(next_finished(worker), (Finished{2, ActionCode::PlayPause, false, 5}));
  // The 2 put in beforehand differs from the 5 in the job's record, which shows that the old
  // outcome stayed and the worker's was the one lost.
  EXPECT_EQ(full_receiver.try_recv(), (Outcome{false, 2}));
  EXPECT_EQ(full_receiver.try_recv(), std::unexpected(TryRecvError::Closed));
}

// With the clock at T, job 2 may start until T+100 ms and job 3 until T+200 ms. The clock moves to
// T+200 ms while both wait, so job 2 is 100 ms late and job 3 exactly on its limit.
TEST_F(WorkerTest, AJobWhoseDeadlinePassedWhileItWaitedIsReportedStale) {
  Gate gate(host.launcher);
  ActionWorker worker = spawn();
  auto [reply, outcome] = outcome_queue();
  ASSERT_TRUE(worker.queue(1, Action::Launch{"Notes"}, std::nullopt, std::nullopt));
  gate.wait_entered();
  ASSERT_TRUE(worker.queue(2, Action::PlayPause{}, clock.now() + 100ms, std::move(reply)));
  // Exactly at its deadline a job is taken, and then refused by the
  // execution, which counts that instant as too late.
  ASSERT_TRUE(worker.queue(3, Action::PlayPause{}, clock.now() + 200ms, std::nullopt));
  // A test command's job has no deadline and is never stale.
  ASSERT_TRUE(worker.queue(4, Action::Next{}, std::nullopt, std::nullopt));
  // Must come before the release, or the worker could reach job 2 while it is still in time.
  clock.advance(200ms);
  gate.release();

  EXPECT_EQ(next_finished(worker), (Finished{1, ActionCode::Launch, false, 2}));
  EXPECT_EQ(next_finished(worker), (Finished{3, ActionCode::PlayPause, false, 4}));
  EXPECT_EQ(next_finished(worker), (Finished{4, ActionCode::NextTrack, false, 5}));
  // Needs no wait: job 4's record has arrived, so job 2, which was ahead of it in the queue, has
  // been dealt with.
  EXPECT_EQ(worker.try_stale(), 2u);
  EXPECT_EQ(worker.try_stale(), std::nullopt);
  EXPECT_EQ(outcome.try_recv(), std::unexpected(TryRecvError::Closed));
  // The one key is job 4's. Job 3 has a finished record but sent nothing.
  EXPECT_EQ(host.synth->sent(), std::vector<FakeSynth::Sent>{MediaKey::NextTrack});
}

TEST_F(WorkerTest, RaisingTheGenerationDropsQueuedJobsUnrunAndUnreported) {
  Gate gate(host.launcher);
  ActionWorker worker = spawn();
  ASSERT_TRUE(worker.queue(1, Action::Launch{"Notes"}, std::nullopt, std::nullopt));
  // The launch must be running before the generation is raised; still in the queue, it would be
  // dropped with the others.
  gate.wait_entered();
  auto [reply, outcome] = outcome_queue();
  ASSERT_TRUE(worker.queue(2, Action::PlayPause{}, std::nullopt, std::move(reply)));
  // Its deadline is a second away on a clock that nobody moves, so only the raised generation can
  // keep this job from running.
  ASSERT_TRUE(worker.queue(3, Action::Mute{}, clock.now() + 1s, std::nullopt));
  worker.raise_generation();
  EXPECT_EQ(worker.generation(), 1u);
  // A job of the new session runs as usual.
  ASSERT_TRUE(worker.queue(4, Action::Next{}, std::nullopt, std::nullopt));
  gate.release();

  // The launch had already started and finishes with its own result.
  EXPECT_EQ(next_finished(worker), (Finished{1, ActionCode::Launch, false, 2}));
  EXPECT_EQ(next_finished(worker), (Finished{4, ActionCode::NextTrack, false, 5}));
  // Job 4's record came last, so anything reported for jobs 2 and 3 would already be here.
  EXPECT_EQ(worker.try_finished(), std::nullopt);
  EXPECT_EQ(worker.try_stale(), std::nullopt);
  EXPECT_EQ(outcome.try_recv(), std::unexpected(TryRecvError::Closed));
  EXPECT_EQ(host.synth->sent(), std::vector<FakeSynth::Sent>{MediaKey::NextTrack});
  EXPECT_TRUE(host.volume->with([](const auto& s) { return s.mute_writes.empty(); }));
}

TEST_F(WorkerTest, TheForegroundIsTheOneInFrontWhenTheJobWasQueued) {
  Gate gate(host.launcher);
  ActionWorker worker = spawn();
  ASSERT_TRUE(worker.queue(1, Action::Launch{"Notes"}, std::nullopt, std::nullopt));
  gate.wait_entered();
  ASSERT_TRUE(worker.queue(2, Action::Shortcut{*platform::shortcut::Shortcut::from_str("Meta+W")}, std::nullopt,
                           std::nullopt));
  // Changed after the shortcut was queued and before the worker can reach it. The job compares
  // against the earlier foreground, ends with 4 and sends no key.
  host.foreground->set(Foreground::app("com.apple.notes", "Notes"));
  gate.release();
  EXPECT_EQ(next_finished(worker), (Finished{1, ActionCode::Launch, false, 2}));
  EXPECT_EQ(next_finished(worker), (Finished{2, ActionCode::Shortcut, false, 4}));
  EXPECT_TRUE(host.synth->sent().empty());
}

TEST_F(WorkerTest, WithoutAThreadEveryJobIsRefusedAndItsReplyClosedAtOnce) {
  // This starter drops the body and answers nothing, as when the system refuses a thread.
  ActionWorker worker = ActionWorker::spawn(host.platform(), timing,
                                            [](std::move_only_function<void()>) { return std::nullopt; });
  auto [reply, outcome] = outcome_queue();
  EXPECT_FALSE(worker.queue(1, Action::PlayPause{}, std::nullopt, std::move(reply)));
  // Closed, not merely empty, so a command waiting for its outcome learns at once that none will
  // come.
  EXPECT_EQ(outcome.try_recv(), std::unexpected(TryRecvError::Closed));
  EXPECT_EQ(worker.try_finished(), std::nullopt);
  EXPECT_TRUE(host.synth->sent().empty());
}

// The tests below run on the real clock: a waiting macro notices that it is
// no longer wanted long before its delay is over (how soon, in slices, is for
// the tests above on the test's clock).

const auto LONG_DELAY = std::chrono::seconds(30);
// Far from the delay the stop cut short, whatever the machine's load.
const auto CUT_SHORT = LONG_DELAY / 10;

// Real time, telling of the first pause: a macro's delay is under way from
// then on.
struct RealTimeTold {
  std::shared_ptr<std::promise<void>> paused = std::make_shared<std::promise<void>>();
  std::shared_future<void> first_pause = paused->get_future().share();
  // The function owns shares of the promise and the flag, so copies of it tell of one first pause
  // between them and do not depend on this struct.
  Timing timing{&base::clock::system_steady(),
                [paused = paused, told = std::make_shared<std::atomic<bool>>(false)](std::chrono::nanoseconds pause) {
                  // Told before the sleep begins, so the test can act while the delay is running.
                  // Later pauses skip it, as a promise can be set only once.
                  if (!told->exchange(true)) paused->set_value();
                  std::this_thread::sleep_for(pause);
                }};
};

TEST(WorkerRealClock, RaisingTheGenerationStopsAMacroInItsDelayWithinASlice) {
  FakeHost host;
  RealTimeTold time;
  ActionWorker worker = ActionWorker::spawn(host.platform(), time.timing);
  // The key after the delay is the evidence: it would be sent if the macro ran on past the stop.
  const auto macro = shared_macro({Step::delay(LONG_DELAY), Step::action(Action::PlayPause{})});
  ASSERT_TRUE(worker.queue(1, *Action::Macro::shared(macro), std::nullopt, std::nullopt));
  // Without this wait the generation could be raised while the macro is still queued. It would
  // then be dropped unreported and no record would ever come.
  time.first_pause.wait();

  const auto raised = std::chrono::steady_clock::now();
  worker.raise_generation();
  std::optional<Finished> finished;
  // Gives up after the full 30 seconds, so a lost record fails the test instead of looping for
  // ever.
  while (!(finished = worker.try_finished()) && std::chrono::steady_clock::now() - raised < LONG_DELAY) {
    std::this_thread::sleep_for(1ms);
  }
  const auto took = std::chrono::steady_clock::now() - raised;
  EXPECT_EQ(finished, (Finished{1, ActionCode::Macro, false, 4}));
  // The limit is a tenth of the delay, 3 seconds: wide enough for a busy machine, yet well short
  // of a macro that slept to its end.
  EXPECT_LT(took, CUT_SHORT);
  ::testing::Test::RecordProperty(
      "stop_us", static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
  EXPECT_TRUE(host.synth->sent().empty());
}

TEST(WorkerRealClock, DroppingTheWorkerEndsAWaitingMacroAndTheJobsBehindIt) {
  FakeHost host;
  // Declared outside the block so that the receiver outlives the worker and can be read after it
  // is gone.
  auto [reply, outcome] = outcome_queue();
  std::chrono::steady_clock::duration took{};
  {
    RealTimeTold time;
    ActionWorker worker = ActionWorker::spawn(host.platform(), time.timing);
    const auto macro = shared_macro({Step::delay(LONG_DELAY), Step::action(Action::PlayPause{})});
    ASSERT_TRUE(worker.queue(1, *Action::Macro::shared(macro), std::nullopt, std::nullopt));
    ASSERT_TRUE(worker.queue(2, Action::Mute{}, std::nullopt, std::move(reply)));
    time.first_pause.wait();
    const auto dropped = std::chrono::steady_clock::now();
    {
      // Ends with this inner block, so its destructor, which waits for the thread, runs between
      // the two clock readings.
      ActionWorker gone = std::move(worker);
    }
    took = std::chrono::steady_clock::now() - dropped;
  }
  EXPECT_LT(took, CUT_SHORT);
  // Job 2 never ran: its reply was dropped without an outcome, and the volume below shows no mute.
  EXPECT_EQ(outcome.try_recv(), std::unexpected(TryRecvError::Closed));
  EXPECT_TRUE(host.synth->sent().empty());
  EXPECT_TRUE(host.volume->with([](const auto& s) { return s.mute_writes.empty(); }));
}

}  // namespace
}  // namespace desk::actions
