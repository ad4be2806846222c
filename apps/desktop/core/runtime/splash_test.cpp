#include "runtime/splash.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "shell/recording.hpp"
#include "support/patience.hpp"

namespace runtime::splash {
namespace {

using namespace std::chrono_literals;
using base::clock::SteadyTime;
using morvel_model::connection::ConnectionState;

// What the watcher saw when it went to sleep.
struct Moment {
  std::chrono::milliseconds at;
  std::chrono::milliseconds sleep;
  bool splash_exists;
  std::size_t events;
};

// Runs the watcher on a thread of its own against a recording shell and a
// manual clock: every sleep moves the clock, the page reports ready at
// `ready_at`, and this thread plays the event loop.
class SplashWatch : public testing::Test {
 protected:
  std::chrono::milliseconds now() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - SteadyTime{});
  }

  void run_watcher(std::optional<std::chrono::milliseconds> ready_at) {
    Watch watch;
    watch.app = shell_;
    watch.readiness = readiness_;
    watch.version = "0.3.1";
    watch.clock = &clock_;
    watch.status = [this] {
      ipc::dto::ConnectionStatusDto status;
      if (looking_from_ && now() >= *looking_from_) {
        status.connection = ConnectionState::Connecting;
        status.retry_count = 1;
      }
      return status;
    };
    // Runs on the watcher's thread while the event loop has nothing of the
    // watcher's to run, so the recorded windows may be read here.
    watch.sleep = [this, ready_at](SteadyTime::duration step, std::stop_token) {
      moments_.push_back({now(), std::chrono::duration_cast<std::chrono::milliseconds>(step),
                          shell_->window("splash").has_value(), shell_->events().size()});
      clock_.advance(step);
      if (ready_at && now() >= *ready_at) readiness_->mark_ready();
      return true;
    };
    watch.show_main = [this](shell::AppHandle&) {
      main_shown_at_ = now();
      splash_at_show_ = shell_->window("splash").has_value();
      events_at_show_ = shell_->events().size();
    };
    std::thread watcher([this, watch = std::move(watch)] {
      run(watch);
      done_.store(true);
    });
    while (!done_.load()) shell_->wait_and_run_posted(5ms);
    watcher.join();
  }

  std::vector<std::string> phases_sent() const {
    std::vector<std::string> phases;
    for (const auto& event : shell_->events_named(PHASE_EVENT)) {
      EXPECT_EQ(event.window, "splash");
      phases.push_back(event.payload.get<std::string>());
    }
    return phases;
  }

  // The first moment the splash existed, if ever.
  std::optional<std::chrono::milliseconds> splash_opened_at() const {
    auto found = std::ranges::find_if(moments_, &Moment::splash_exists);
    if (found == moments_.end()) return std::nullopt;
    return found->at;
  }

  base::clock::ManualSteadyClock clock_;
  std::shared_ptr<shell::RecordingShell> shell_ = std::make_shared<shell::RecordingShell>();
  std::shared_ptr<runtime::Readiness> readiness_ = std::make_shared<runtime::Readiness>();
  std::optional<std::chrono::milliseconds> looking_from_;
  std::vector<Moment> moments_;
  std::atomic<bool> done_{false};
  std::optional<std::chrono::milliseconds> main_shown_at_;
  bool splash_at_show_ = false;
  std::size_t events_at_show_ = 0;
};

TEST_F(SplashWatch, QuickStartShowsTheMainWindowWithoutASplash) {
  run_watcher(110ms);
  ASSERT_TRUE(main_shown_at_);
  EXPECT_GE(*main_shown_at_, 110ms);
  EXPECT_LE(*main_shown_at_, 125ms);
  EXPECT_FALSE(splash_opened_at());
  EXPECT_TRUE(shell_->events().empty());
  // Readiness is tested 25 ms after start and after every 25 ms sleep.
  ASSERT_FALSE(moments_.empty());
  for (const auto& moment : moments_) EXPECT_EQ(moment.sleep, 25ms);
  EXPECT_EQ(moments_.front().at, 0ms);
}

TEST_F(SplashWatch, ReadyBeforeTheFirstTestNeverPasses) {
  readiness_->mark_ready();
  run_watcher(std::nullopt);
  EXPECT_EQ(main_shown_at_, 25ms);
  EXPECT_EQ(moments_.size(), 1U);
}

TEST_F(SplashWatch, SlowStartShowsThePhaseThenFadesAndClosesTheSplash) {
  looking_from_ = 500ms;
  run_watcher(2s);

  EXPECT_EQ(splash_opened_at(), 300ms);
  // The window the user sees.
  const auto config = splash_window("0.3.1", "starting");
  EXPECT_EQ(config.page, "splash.html?v=0.3.1&phase=starting");
  EXPECT_EQ(config.title, "Morvel");
  EXPECT_EQ(std::pair(config.width, config.height), std::pair(280U, 240U));
  EXPECT_FALSE(config.decorated || config.resizable || config.minimizable || config.maximizable || config.closable);
  EXPECT_TRUE(config.always_on_top && config.visible);
  EXPECT_FALSE(config.transparent);

  // "starting" right after opening, then "looking" once attempts begin; the
  // phase is repeated while the splash is open.
  auto phases = phases_sent();
  ASSERT_FALSE(phases.empty());
  EXPECT_EQ(phases.front(), "starting");
  auto distinct = phases;
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  EXPECT_EQ(distinct, (std::vector<std::string>{"starting", "looking"}));
  // Once a pass from 300 ms until ready at 2 s, so a page that subscribed
  // late still gets the phase as it stands.
  EXPECT_EQ(phases.size(), (2000U - 300U) / 25U);

  // The main window shows at the ready report, under the splash; then the
  // close notice, the 200 ms fade and the close.
  EXPECT_EQ(main_shown_at_, 2s);
  EXPECT_TRUE(splash_at_show_);
  const auto events = shell_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, CLOSE_EVENT);
  EXPECT_EQ(events.back().window, "splash");
  EXPECT_TRUE(events.back().payload.is_null());
  EXPECT_EQ(shell_->events_named(CLOSE_EVENT).size(), 1U);
  const auto& fade = moments_.back();
  EXPECT_EQ(fade.sleep, 200ms);
  EXPECT_EQ(fade.at, 2s);
  EXPECT_TRUE(fade.splash_exists);
  EXPECT_EQ(fade.events, events.size());
  EXPECT_EQ(events_at_show_, events.size() - 1) << "the close notice follows the main window";
  EXPECT_FALSE(shell_->window("splash"));
}

TEST_F(SplashWatch, AReadyReportThatNeverComesGivesUpAfterTenSeconds) {
  base::logging::Capture capture;
  run_watcher(std::nullopt);

  const auto gave_up = capture.with_message("frontend did not report ready in time; showing the window anyway");
  ASSERT_EQ(gave_up.size(), 1U);
  EXPECT_EQ(gave_up[0].level, base::logging::Level::Warn);
  EXPECT_EQ(splash_opened_at(), 300ms);
  const auto& fade = moments_.back();
  EXPECT_EQ(fade.at, 10s);
  EXPECT_EQ(fade.sleep, 200ms);
  EXPECT_EQ(shell_->events().back().name, CLOSE_EVENT);
  EXPECT_EQ(main_shown_at_, 10s);
  EXPECT_TRUE(splash_at_show_);
  EXPECT_FALSE(shell_->window("splash"));
}

TEST_F(SplashWatch, ASplashThatCannotOpenIsRetriedAndTheMainWindowStillShows) {
  // A window already holds the label, so every attempt is refused.
  application_context::WindowConfig other;
  other.label = "splash";
  other.visible = false;
  ASSERT_TRUE(shell_->open_window(other));
  base::logging::Capture capture;
  run_watcher(400ms);

  const auto failed = capture.with_message("could not open the splash window");
  // Passes at 300, 325, 350 and 375 ms.
  ASSERT_EQ(failed.size(), 4U);
  EXPECT_EQ(failed[0].fields,
            (std::vector<std::pair<std::string, std::string>>{{"error", "a window is already labelled splash"}}));
  EXPECT_EQ(main_shown_at_, 400ms);
  // Nothing was sent to a splash that never opened, and the window that was
  // there is left alone.
  EXPECT_TRUE(shell_->events().empty());
  EXPECT_TRUE(splash_at_show_);
}

TEST_F(SplashWatch, AnEndedEventLoopEndsTheWatcherQuietly) {
  shell_->stop_main_loop();
  base::logging::Capture capture;
  run_watcher(350ms);
  // Nothing is left to show: the splash's first attempt finds the loop gone,
  // and the watcher ends there without a word.
  EXPECT_TRUE(capture.records().empty());
  ASSERT_FALSE(moments_.empty());
  EXPECT_EQ(moments_.back().at, 275ms);
  EXPECT_FALSE(main_shown_at_);
}

// Managed by a shell, so it goes with the shell: tells which thread took the
// shell apart.
struct TakenApart {
  std::promise<std::thread::id> on;
  ~TakenApart() { on.set_value(std::this_thread::get_id()); }
};

TEST(SplashWatcherThread, AQuitDuringTheFadeTakesTheShellApartOnTheThreadThatLetsItGo) {
  auto shell = std::make_shared<shell::RecordingShell>();
  std::promise<std::thread::id> taken_apart;
  auto taken_apart_on = taken_apart.get_future();
  (void)shell->manage(std::make_shared<TakenApart>(std::move(taken_apart)));

  // Whatever the watcher uses is its own: the page is ready at 400 ms, after
  // the splash opened, and the fade waits for this thread.
  auto clock = std::make_shared<base::clock::ManualSteadyClock>();
  auto readiness = std::make_shared<runtime::Readiness>();
  std::promise<void> fading;
  auto fade_began = fading.get_future();
  std::promise<void> go_on;
  std::shared_future<void> fade_may_end = go_on.get_future().share();
  Watch watch;
  watch.app = shell;
  watch.readiness = readiness;
  watch.version = "0.3.1";
  watch.clock = clock.get();
  watch.status = [] { return ipc::dto::ConnectionStatusDto{}; };
  watch.show_main = [](auto&&...) {};
  watch.sleep = [clock, readiness, fading = std::make_shared<std::promise<void>>(std::move(fading)),
                 fade_may_end](SteadyTime::duration step, std::stop_token) {
    if (step == FADE_TIME) {
      fading->set_value();
      fade_may_end.wait();
      return true;
    }
    clock->advance(step);
    if (clock->now() - SteadyTime{} >= 400ms) readiness->mark_ready();
    return true;
  };
  auto watcher = watch_startup(std::move(watch));

  // This thread is the main one: it runs the window jobs until the fade.
  while (fade_began.wait_for(0s) != std::future_status::ready) shell->wait_and_run_posted(5ms);
  ASSERT_TRUE(shell->window("splash")) << "the splash opened";

  // The program quits while the splash fades: its shell goes with the last
  // reference the main thread lets go.
  shell.reset();
  const bool gone = taken_apart_on.wait_for(0s) == std::future_status::ready;
  go_on.set_value();
  watcher->stop();
  ASSERT_TRUE(gone) << "the watcher kept the shell through the fade";
  EXPECT_EQ(taken_apart_on.get(), std::this_thread::get_id());
}

// Where a stop finds the watcher.
enum class StopAt {
  // In a poll step, before the splash is due.
  Waiting,
  // In a poll step with the splash open.
  SplashShown,
  // Waiting for the main thread to open the splash, which is busy.
  MainThreadBusy,
  // In the fade, the main window shown.
  Fading,
  // After showing the main window of a quick start, on its way out.
  MainShown,
};

TEST(SplashWatcherThread, AStopAtAnyMomentEndsItAtOnceAndLeavesTheWindowsAndTheLogAlone) {
  struct Case {
    std::string_view name;
    StopAt moment;
    std::optional<std::chrono::milliseconds> ready_at;
    bool splash_open;
  };
  for (const auto& c : std::vector<Case>{{"waiting", StopAt::Waiting, std::nullopt, false},
                                         {"splash shown", StopAt::SplashShown, std::nullopt, true},
                                         {"main thread busy", StopAt::MainThreadBusy, std::nullopt, false},
                                         {"fading", StopAt::Fading, 400ms, true},
                                         {"main shown", StopAt::MainShown, 100ms, false}}) {
    SCOPED_TRACE(c.name);
    auto shell = std::make_shared<shell::RecordingShell>();
    auto clock = std::make_shared<base::clock::ManualSteadyClock>();
    auto readiness = std::make_shared<runtime::Readiness>();
    // Only the watcher's own copy of the watch holds it.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch_alive = held;
    std::promise<void> arrived;
    auto at_moment = arrived.get_future();
    auto reached = std::make_shared<std::promise<void>>(std::move(arrived));
    std::atomic<bool> main_shown{false};
    // Ends the wait at the moment when the stop does not: a test that fails
    // ends all the same.
    std::mutex give_up_mutex;
    std::condition_variable_any give_up_told;
    bool give_up = false;

    Watch watch;
    watch.app = shell;
    watch.readiness = readiness;
    watch.version = "0.3.1";
    watch.clock = clock.get();
    watch.status = [held = std::move(held)] { return ipc::dto::ConnectionStatusDto{}; };
    watch.show_main = [&](shell::AppHandle&) {
      main_shown.store(true);
      if (c.moment == StopAt::MainShown) reached->set_value();
    };
    // The clock moves only until the moment; there only the stop ends the
    // sleep, however long it takes to come.
    watch.sleep = [&, reached](SteadyTime::duration step, std::stop_token stop) {
      const auto at = clock->now() - SteadyTime{};
      const bool here = (c.moment == StopAt::Waiting && at >= 100ms) ||
                        (c.moment == StopAt::SplashShown && at >= 500ms) ||
                        (c.moment == StopAt::Fading && step == FADE_TIME);
      if (here) {
        reached->set_value();
        std::unique_lock lock(give_up_mutex);
        (void)give_up_told.wait(lock, stop, [&] { return give_up; });
        // Slow to leave: an owner that does not wait for the thread is seen.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        return false;
      }
      clock->advance(step);
      if (c.ready_at && clock->now() - SteadyTime{} >= *c.ready_at) readiness->mark_ready();
      return true;
    };
    auto watcher = watch_startup(std::move(watch));

    // This thread plays the main thread until the moment; when the moment is
    // a busy main thread, it leaves the splash's job waiting.
    const auto deadline = std::chrono::steady_clock::now() + test_support::PATIENCE;
    while (at_moment.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
      if (c.moment == StopAt::MainThreadBusy) {
        if (shell->pending_jobs() > 0) break;
        std::this_thread::yield();
      } else {
        shell->wait_and_run_posted(5ms);
      }
    }
    ASSERT_TRUE(c.moment == StopAt::MainThreadBusy ? shell->pending_jobs() > 0
                                                   : at_moment.wait_for(0s) == std::future_status::ready)
        << "the watcher never got there";
    EXPECT_EQ(shell->window("splash").has_value(), c.splash_open);
    const auto events_before = shell->events().size();

    base::logging::Capture capture;
    auto stopped = std::async(std::launch::async, [&watcher] { watcher->stop(); });
    const bool ended = stopped.wait_for(test_support::PATIENCE) == std::future_status::ready;
    const bool thread_ended = watch_alive.expired();
    if (!ended || !thread_ended) {
      // The thread waits on this case's own objects: it is let go, and seen
      // to end, before they go.
      {
        std::lock_guard lock(give_up_mutex);
        give_up = true;
      }
      give_up_told.notify_all();
      shell->stop_main_loop();
      ASSERT_TRUE(test_support::eventually([&] { return watch_alive.expired(); }))
          << "the watcher's thread outlives its stop and the give-up";
    }
    ASSERT_TRUE(ended) << "the stop did not end the watcher";
    EXPECT_TRUE(thread_ended) << "the stop returned before the watcher's thread had ended";

    // Nothing more from it: no window change runs, nothing is sent or logged.
    shell->run_posted();
    EXPECT_EQ(shell->window("splash").has_value(), c.splash_open);
    EXPECT_EQ(shell->events().size(), events_before);
    EXPECT_EQ(main_shown.load(), c.moment == StopAt::Fading || c.moment == StopAt::MainShown);
    EXPECT_TRUE(capture.records().empty());
    watcher->stop();  // again: nothing to do
  }
}

TEST(SplashPhase, StartingOnlyBeforeTheFirstAttempt) {
  struct Case {
    ConnectionState connection;
    std::uint32_t retries;
    std::string_view phase;
  };
  for (const auto& c : std::vector<Case>{{ConnectionState::Disconnected, 0, "starting"},
                                         {ConnectionState::Disconnected, 1, "looking"},
                                         {ConnectionState::Connecting, 0, "looking"},
                                         {ConnectionState::Connected, 0, "looking"},
                                         {ConnectionState::Error, 0, "looking"}}) {
    ipc::dto::ConnectionStatusDto status;
    status.connection = c.connection;
    status.retry_count = c.retries;
    EXPECT_EQ(phase(status), c.phase) << morvel_model::connection::debug_string(c.connection) << " " << c.retries;
  }
}

}  // namespace
}  // namespace runtime::splash
