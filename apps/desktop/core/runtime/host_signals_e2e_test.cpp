// Sleep, wake, lock and unlock of the host reach the device through the
// device thread: the device is asked to sleep while the screen is locked, and
// is let go, port and all, before the host sleeps.

#include <string>
#include <thread>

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

  // A repeated lock changes nothing.
  signal(HostSignalKind::Locked);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count(ActivityKind::HostLocked), 1U);

  signal(HostSignalKind::Unlocked);
  EXPECT_TRUE(sim_->wait_for("event state-request state=0", PATIENCE));
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostUnlocked) == 1; }, PATIENCE));
}

TEST_F(HostSignalsRoad, SleepLetsTheDeviceGoAndWakeTakesItBack) {
  connect();
  auto [ack, acked] = base::channel::oneshot<platform::host_events::Ack>();
  ASSERT_TRUE(signals_->send(HostSignal{std::move(ack), HostSignalKind::Suspending}));
  // The device is told the host is taking a break, and the sleep may go on.
  EXPECT_TRUE(sim_->wait_for("event goodbye reason=3", PATIENCE));
  EXPECT_TRUE(acked.recv_for(PATIENCE).has_value());
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostSuspending) == 1; }, PATIENCE));

  // Asleep, the host does not come back to the device.
  (void)sim_->take_unread();
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(sim_->wait_for("event hello", 10ms));

  signal(HostSignalKind::Resumed);
  EXPECT_TRUE(sim_->wait_for("event hello", PATIENCE)) << "no new session after waking";
  EXPECT_TRUE(eventually([&] { return count(ActivityKind::HostResumed) == 1; }, PATIENCE));
}

}  // namespace
