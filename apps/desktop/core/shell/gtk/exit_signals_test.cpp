// The stop signals before and after there is an application to stop, sent
// to this test's own process: one that comes during start-up is answered on
// the main thread as the application is handed over (before a set-up could
// start the device thread), one that comes once it is handed over sets its
// exit flag in the handler itself, before the signals thread asks for the
// exit, and one that comes once the answering has ended is neither answered
// nor able to end the process. While the main loop is busy, see
// stop_while_busy_test.cpp.

#include "shell/gtk/exit_signals.hpp"

#include <signal.h>

#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/recording.hpp"
#include "support/patience.hpp"

namespace shell::gtk {
namespace {

using ::test_support::eventually;
using ::test_support::PATIENCE;

// The threads that made exit requests, in order.
std::shared_ptr<std::vector<std::thread::id>> note_requests(AppHandle& app) {
  auto askers = std::make_shared<std::vector<std::thread::id>>();
  app.set_exit_request_handler([askers] { askers->push_back(std::this_thread::get_id()); });
  return askers;
}

TEST(ExitSignals, OneThatCameDuringStartUpIsAnsweredOnTheMainThreadAsTheApplicationIsHandedOver) {
  ExitSignals signals;
  // Handled on this thread before raise returns.
  ASSERT_EQ(::raise(SIGTERM), 0);
  auto app = std::make_shared<RecordingShell>();
  const auto askers = note_requests(*app);
  ASSERT_TRUE(askers->empty());
  {
    const auto forwarding = signals.forward_to(app);
    EXPECT_EQ(*askers, std::vector<std::thread::id>{std::this_thread::get_id()})
        << "not answered before the set-up could start";
    EXPECT_TRUE(app->exit_flag()->load());
  }
  EXPECT_EQ(askers->size(), 1U);
}

TEST(ExitSignals, OneThatComesSetsTheExitFlagItselfWhileTheSignalsThreadIsHeld) {
  ExitSignals signals;
  auto app = std::make_shared<RecordingShell>();
  const auto askers = note_requests(*app);
  std::promise<void> taken;
  std::promise<void> release;
  const auto released = release.get_future().share();
  {
    const auto forwarding = signals.forward_to(app, [&](int) {
      taken.set_value();
      released.wait();
    });
    // Handled on this thread before raise returns.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(app->exit_flag()->load()) << "the device side waits for the signals thread to hear of the stop";
    EXPECT_EQ(taken.get_future().wait_for(PATIENCE), std::future_status::ready) << "the thread never took the signal";
    EXPECT_EQ(app->exit_code(), std::nullopt) << "asked for while the thread was held";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return app->exit_code() == 0; })) << "the held thread never asked for the exit";
  }
  ASSERT_EQ(askers->size(), 1U);
  EXPECT_NE(askers->front(), std::this_thread::get_id()) << "asked for by the signals thread";
}

TEST(ExitSignals, OneThatComesOnceTheAnsweringHasEndedNeitherAsksNorEndsTheProcess) {
  ExitSignals signals;
  auto app = std::make_shared<RecordingShell>();
  const auto askers = note_requests(*app);
  std::optional<ExitSignals::Forwarding> forwarding(signals.forward_to(app));
  forwarding.reset();
  // The shut-down is under way: a log-out's SIGHUP behind the SIGTERM.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) ASSERT_EQ(::raise(signal), 0);
  EXPECT_TRUE(askers->empty());
  EXPECT_FALSE(app->exit_flag()->load()) << "set by a signal that came after the answering ended";
}

}  // namespace
}  // namespace shell::gtk
