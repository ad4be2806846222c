// The stop signals before and after there is an application to stop, sent
// to this test's own process: one that comes during start-up is answered on
// the main thread as the application is handed over (before a set-up could
// start the device thread), one that comes once the answering has ended is
// neither answered nor able to end the process. While it runs, see
// stop_while_busy_test.cpp.

#include "shell/gtk/exit_signals.hpp"

#include <signal.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "shell/recording.hpp"

namespace shell::gtk {
namespace {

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
  }
  EXPECT_EQ(askers->size(), 1U);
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
}

}  // namespace
}  // namespace shell::gtk
