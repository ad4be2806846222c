#include "runtime/splash.hpp"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/logging.hpp"
#include "shell/recording.hpp"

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
    watch.sleep = [this, ready_at](SteadyTime::duration step) {
      moments_.push_back({now(), std::chrono::duration_cast<std::chrono::milliseconds>(step),
                          shell_->window("splash").has_value(), shell_->events().size()});
      clock_.advance(step);
      if (ready_at && now() >= *ready_at) readiness_->mark_ready();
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

TEST_F(SplashWatch, AnEndedEventLoopDoesNotHangTheWatcher) {
  shell_->stop_main_loop();
  base::logging::Capture capture;
  run_watcher(350ms);
  EXPECT_EQ(capture.with_message("could not open the splash window").size(), 2U);
  EXPECT_EQ(main_shown_at_, 350ms);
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

  // The watcher's thread is let go, so whatever it uses is its own: the page
  // is ready at 400 ms, after the splash opened, and the fade waits for this
  // thread.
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
                 fade_may_end](SteadyTime::duration step) {
    if (step == FADE_TIME) {
      fading->set_value();
      fade_may_end.wait();
      return;
    }
    clock->advance(step);
    if (clock->now() - SteadyTime{} >= 400ms) readiness->mark_ready();
  };
  watch_startup(std::move(watch));

  // This thread is the main one: it runs the window jobs until the fade.
  while (fade_began.wait_for(0s) != std::future_status::ready) shell->wait_and_run_posted(5ms);
  ASSERT_TRUE(shell->window("splash")) << "the splash opened";

  // The program quits while the splash fades: its shell goes with the last
  // reference the main thread lets go.
  shell.reset();
  const bool gone = taken_apart_on.wait_for(0s) == std::future_status::ready;
  go_on.set_value();
  ASSERT_TRUE(gone) << "the watcher kept the shell through the fade";
  EXPECT_EQ(taken_apart_on.get(), std::this_thread::get_id());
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
