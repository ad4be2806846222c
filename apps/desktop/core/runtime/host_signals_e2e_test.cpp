// Sleep, wake, lock and unlock of the host reach the device through the
// device thread: the device is asked to sleep while the screen is locked, and
// is let go, port and all, before the host sleeps.

#include <string>

#include "runtime/desk_road_fixture.hpp"

namespace {

using namespace desk_road_test;
using platform::host_events::HostSignal;
using platform::host_events::HostSignalKind;

class HostSignalsRoad : public DeskRoad {
 protected:
  void signal(HostSignalKind kind) { ASSERT_TRUE(signals_->send(HostSignal{std::nullopt, kind})); }
};

TEST_F(HostSignalsRoad, LockedScreenAsksTheDeviceToSleepUntilUnlocked) {
  connect();
  (void)sim_->take_unread();
  signal(HostSignalKind::Locked);
  EXPECT_TRUE(sim_->wait_for("event state-request state=3", PATIENCE));
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostLocked) == 1; }, PATIENCE));

  // A repeated lock changes nothing: the signals are taken in order, so by
  // the time the unlock has its effects the repeat has had its own.
  signal(HostSignalKind::Locked);
  signal(HostSignalKind::Unlocked);
  EXPECT_EQ(sim_->wait_for("event state-request", PATIENCE), "event state-request state=0");
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostUnlocked) == 1; }, PATIENCE));
  EXPECT_EQ(count(ActivityKind::HostLocked), 1U);
}

TEST_F(HostSignalsRoad, SleepLetsTheDeviceGoAndWakeTakesItBack) {
  connect();
  const auto attempts = count(ActivityKind::ConnectionAttempted);
  auto [ack, acked] = base::channel::oneshot<platform::host_events::Ack>();
  ASSERT_TRUE(signals_->send(HostSignal{std::move(ack), HostSignalKind::Suspending}));
  // The device is told the host is taking a break, and the sleep may go on.
  EXPECT_TRUE(sim_->wait_for("event goodbye reason=3", PATIENCE));
  EXPECT_TRUE(acked.recv_for(PATIENCE).has_value());
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostSuspending) == 1; }, PATIENCE));

  // Asleep, the host does not come back to the device. The port was let go
  // with no back-off, so a thread that looked for it would open it in the
  // turn that took the signal, or the next.
  await_turn();
  EXPECT_EQ(count(ActivityKind::ConnectionAttempted), attempts);
  (void)sim_->take_unread();

  signal(HostSignalKind::Resumed);
  EXPECT_TRUE(sim_->wait_for("event hello", PATIENCE)) << "no new session after waking";
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostResumed) == 1; }, PATIENCE));
}

}  // namespace
