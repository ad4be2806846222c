#include "platform/macos/host_events.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/thread.hpp"
#include "platform/hostsim/testing.hpp"
#include "support/patience.hpp"
#include "support/thread_names.hpp"

namespace {

using base::channel::RecvTimeoutError;
using platform::host_events::HostSignal;
using platform::host_events::HostSignalKind;
using platform::hostsim::Call;
using platform::hostsim::sim;
using namespace std::chrono_literals;
namespace host_events = platform::macos::host_events;

using Clock = std::chrono::steady_clock;

using test_support::PATIENCE;

// Real threads on the simulated Mac: sleeps, wakes and screen locks are
// driven through the simulation and arrive on the channel.
class HostEvents : public platform::hostsim::SimulatedMacTest {
 protected:
  // The guard waits for both threads as it goes: once it is gone, the power
  // thread has taken its registration down and the poller's last read is
  // over, so the simulation is clean for the next test.
  static void expect_stopped() {
    const auto names = morvel::test_support::thread_names();
    EXPECT_FALSE(names.contains("morvel-power") || names.contains("morvel-lock"))
        << "a host events thread is still running";
  }

  static HostSignal next(base::channel::Receiver<HostSignal>& signals, std::chrono::milliseconds within = PATIENCE) {
    auto signal = signals.recv_for(within);
    if (!signal) {
      ADD_FAILURE() << "no signal";
      return HostSignal{};
    }
    return std::move(*signal);
  }
};

TEST_F(HostEvents, SleepIsAllowedOnceTheDeviceThreadAcknowledges) {
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  {
    auto guard = host_events::start(sender);
    ASSERT_TRUE(guard) << guard.error().message();
    EXPECT_EQ(sim().power_registrations(), 1u);

    // The device thread: takes the signal, lets go of the device for 100 ms,
    // then acknowledges.
    std::thread device([&] {
      HostSignal signal = next(signals);
      EXPECT_EQ(signal.kind, HostSignalKind::Suspending);
      ASSERT_TRUE(signal.ack);
      std::this_thread::sleep_for(100ms);
      (void)std::move(*signal.ack).send({});
    });
    const auto report = sim().system_sleep(2s);
    device.join();
    EXPECT_TRUE(report.can_sleep_allowed);
    EXPECT_TRUE(report.will_sleep_allowed);
    EXPECT_GE(report.will_sleep_wait, 100ms);
    EXPECT_LT(report.will_sleep_wait, host_events::ACK_WAIT);

    sim().system_wake();
    const HostSignal woke = next(signals);
    EXPECT_EQ(woke.kind, HostSignalKind::Resumed);
    EXPECT_FALSE(woke.ack);
  }
  expect_stopped();
  EXPECT_EQ(sim().power_registrations(), 0u);
}

TEST_F(HostEvents, SleepWaitsAtMost500msForAnAcknowledgement) {
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  {
    auto guard = host_events::start(sender);
    ASSERT_TRUE(guard) << guard.error().message();
    // The signal stays queued, its acknowledgement neither sent nor dropped.
    const auto report = sim().system_sleep(2s);
    EXPECT_TRUE(report.will_sleep_allowed);
    EXPECT_GE(report.will_sleep_wait, host_events::ACK_WAIT);
    // Not on to the simulation's own limit: a loaded machine may be late by
    // a little, never by another wait.
    EXPECT_LT(report.will_sleep_wait, 2 * host_events::ACK_WAIT);
    EXPECT_EQ(next(signals).kind, HostSignalKind::Suspending);

    // A device thread that drops the signal unanswered lets the sleep go on
    // at once.
    std::thread device([&] { (void)next(signals); });
    const auto dropped = sim().system_sleep(2s);
    device.join();
    EXPECT_TRUE(dropped.will_sleep_allowed);
    EXPECT_LT(dropped.will_sleep_wait, host_events::ACK_WAIT);
  }
  expect_stopped();
}

TEST_F(HostEvents, SleepIsAllowedAtOnceWhenTheDeviceThreadIsGone) {
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  auto guard = host_events::start(sender);
  ASSERT_TRUE(guard) << guard.error().message();
  { auto gone = std::move(signals); }
  const auto report = sim().system_sleep(2s);
  EXPECT_TRUE(report.will_sleep_allowed);
  EXPECT_LT(report.will_sleep_wait, host_events::ACK_WAIT);  // not the wait an unanswered signal costs
  sim().system_wake();  // nobody to tell; the power thread carries on
  EXPECT_EQ(sim().power_registrations(), 1u);
  { auto dropped = std::move(*guard); }
  expect_stopped();
  EXPECT_EQ(sim().power_registrations(), 0u);
}

TEST_F(HostEvents, LockAndUnlockArriveWithinAPollPeriod) {
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  {
    auto guard = host_events::start(sender);
    ASSERT_TRUE(guard) << guard.error().message();
    // Unlocked at start: nothing to say.
    EXPECT_EQ(signals.recv_for(host_events::LOCK_POLL + 100ms).error(), RecvTimeoutError::Timeout);

    // 250 ms between reads, and as much again for a loaded machine: a
    // poller that missed a read would take a period more.
    const auto allowance = 2 * host_events::LOCK_POLL;
    for (const bool locked : {true, false, true}) {
      SCOPED_TRACE(locked ? "locking" : "unlocking");
      const auto changed = Clock::now();
      sim().set_screen_locked(locked);
      const HostSignal signal = next(signals);
      EXPECT_LE(Clock::now() - changed, allowance);
      EXPECT_EQ(signal.kind, locked ? HostSignalKind::Locked : HostSignalKind::Unlocked);
      EXPECT_FALSE(signal.ack);
    }
  }
  expect_stopped();
}

TEST_F(HostEvents, AScreenLockedAtStartIsReportedAtOnce) {
  sim().set_screen_locked(true);
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  {
    auto guard = host_events::start(sender);
    ASSERT_TRUE(guard) << guard.error().message();
    // Before the first poll period is over.
    auto signal = signals.recv_for(host_events::LOCK_POLL);
    ASSERT_TRUE(signal);
    EXPECT_EQ(signal->kind, HostSignalKind::Locked);
  }
  expect_stopped();
}

TEST_F(HostEvents, AStopEndsTheScreenLockPollersWaitAtOnce) {
  // A period far longer than any test: only the stop can end the wait.
  static constexpr std::chrono::milliseconds EVERY = std::chrono::hours(1);
  sim().set_screen_locked(true);
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  auto stop = base::thread::make_stop_source();
  auto ended = std::make_shared<std::promise<void>>();
  auto ended_at = ended->get_future();
  // Holds nothing of the test's: a poller deaf to the stop is left behind.
  std::thread poller([sender, stop = stop.get_token(), ended] {
    host_events::poll_screen_lock(sender, stop, EVERY);
    ended->set_value();
  });
  // Read at once, then waiting out its period.
  EXPECT_EQ(next(signals).kind, HostSignalKind::Locked);
  stop.request_stop();
  const bool stopped = ended_at.wait_for(PATIENCE) == std::future_status::ready;
  if (stopped) {
    poller.join();
  } else {
    poller.detach();
  }
  EXPECT_TRUE(stopped) << "the poller sleeps out its period after the stop";
}

TEST_F(HostEvents, AFailedRegistrationStartsNoThreadAtAll) {
  sim().set_screen_locked(true);
  sim().inject(platform::hostsim::every_call_fails(Call::RegisterForSystemPower));
  auto [sender, signals] = base::channel::unbounded<HostSignal>();
  auto guard = host_events::start(std::move(sender));
  ASSERT_FALSE(guard);
  EXPECT_EQ(guard.error().message(), "IORegisterForSystemPower failed");
  // Every sender is gone with the threads that never ran: no poller reports
  // the locked screen.
  EXPECT_EQ(signals.recv_for(PATIENCE).error(), RecvTimeoutError::Closed);
  sim().clear_failures();
}

}  // namespace
