/*
 * Runs power clients against the simulation on real threads. A client registers, attaches its
 * port's source to its own run loop and answers messages from the callback, while the test thread
 * plays the system by calling system_sleep and system_wake. Other tests use a registration that
 * never hears anything to check how a run loop finishes, times out and is stopped. Taking down
 * follows one order throughout: detach the source, deregister, close the root, destroy the port.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hostsim/testing.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/power.hpp"
#include "support/patience.hpp"

namespace {

using namespace platform::macsys;
using namespace std::chrono_literals;
using platform::hostsim::Call;
using platform::hostsim::sim;

using HostSimPower = platform::hostsim::SimulatedMacTest;

// A client as a power thread would be: registers, runs its run loop in short
// turns until told to stop, then takes everything down again.
struct Client {
  bool allow_will_sleep = true;
  std::atomic<bool> stop{false};
  // Set once the source is attached, so that after start() returns a message has a run loop to
  // arrive on.
  std::atomic<bool> ready{false};
  // Guards the two lists below, which the run-loop thread fills while the test thread looks on.
  std::mutex mutex;
  std::vector<natural_t> messages;
  std::vector<std::thread::id> threads;
  io_connect_t root = 0;
  std::thread thread;

  // Runs on the client's run-loop thread. The argument is the message's number and must go back
  // unchanged for the sleeping side to count the answer.
  static void on_message(void* refcon, io_service_t, natural_t type, void* argument) {
    auto* self = static_cast<Client*>(refcon);
    {
      // Held only while the lists are written, so this mutex is not held during the call into the
      // simulation, which takes its own lock.
      std::lock_guard lock(self->mutex);
      self->messages.push_back(type);
      self->threads.push_back(std::this_thread::get_id());
    }
    // The wake message is not answered, as nobody waits for it.
    if (type == kIOMessageCanSystemSleep || (type == kIOMessageSystemWillSleep && self->allow_will_sleep)) {
      IOAllowPowerChange(self->root, reinterpret_cast<std::intptr_t>(argument));
    }
  }

  void start() {
    thread = std::thread([this] {
      IONotificationPortRef port = nullptr;
      io_object_t notifier = 0;
      root = IORegisterForSystemPower(this, &port, on_message, &notifier);
      ASSERT_NE(root, 0u);
      CFRunLoopSourceRef source = IONotificationPortGetRunLoopSource(port);
      // Added for the common modes while the loop runs in the default mode, which is one of them.
      CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
      ready = true;
      while (!stop) CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, false);
      // The source belongs to the port, so it is detached while the port still exists. The port is
      // destroyed last.
      CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopCommonModes);
      EXPECT_EQ(IODeregisterForSystemPower(&notifier), kIOReturnSuccess);
      EXPECT_EQ(IOServiceClose(root), kIOReturnSuccess);
      IONotificationPortDestroy(port);
    });
    while (!ready) std::this_thread::sleep_for(1ms);
  }
  // The flag is looked at between turns of 0.05 seconds, so the thread ends soon after, and
  // joining makes its teardown complete before the test goes on.
  void finish() {
    stop = true;
    thread.join();
  }
  std::vector<natural_t> seen() {
    std::lock_guard lock(mutex);
    return messages;
  }
};

TEST_F(HostSimPower, SleepAndWakeReachTheClientOnItsRunLoopThread) {
  Client client;
  client.start();
  EXPECT_EQ(sim().power_registrations(), 1u);

  const auto report = sim().system_sleep(30s);
  EXPECT_EQ(report.clients, 1u);
  EXPECT_TRUE(report.can_sleep_allowed);
  EXPECT_TRUE(report.will_sleep_allowed);
  // This returns before the message is delivered, unlike system_sleep, so the test polls until the
  // third message has arrived.
  sim().system_wake();
  while (client.seen().size() < 3) std::this_thread::sleep_for(1ms);
  // Must be read before finish(), since a joined thread no longer has an id.
  const auto run_loop_thread = client.thread.get_id();
  client.finish();

  EXPECT_EQ(client.seen(),
            (std::vector<natural_t>{kIOMessageCanSystemSleep, kIOMessageSystemWillSleep, kIOMessageSystemHasPoweredOn}));
  for (const auto& id : client.threads) EXPECT_EQ(id, run_loop_thread);
  EXPECT_EQ(sim().power_registrations(), 0u);
}

// The client allows the first question and stays silent on the second, so only the second wait
// runs its full two seconds.
TEST_F(HostSimPower, AClientThatNeverAllowsDelaysSleepOnlyUntilTheLimit) {
  Client client;
  client.allow_will_sleep = false;
  client.start();
  // Time enough for a loaded machine to answer the first question.
  const auto report = sim().system_sleep(2s);
  client.finish();
  EXPECT_TRUE(report.can_sleep_allowed);
  EXPECT_FALSE(report.will_sleep_allowed);
  EXPECT_GE(report.will_sleep_wait, 2s);
}

// A registration that nobody hears from, taken down again as it goes.
struct SilentRegistration {
  // The port and notifier must be declared before the root. Members are initialised in order, and
  // the root's initialiser writes into both; if they came later, their own initialisers would wipe
  // the handles.
  IONotificationPortRef port = nullptr;
  io_object_t notifier = 0;
  io_connect_t root = IORegisterForSystemPower(nullptr, &port, [](void*, io_service_t, natural_t, void*) {}, &notifier);

  SilentRegistration() = default;
  // A copy would take the same registration down a second time.
  SilentRegistration(const SilentRegistration&) = delete;
  SilentRegistration& operator=(const SilentRegistration&) = delete;
  ~SilentRegistration() {
    // A root of 0 means the registration failed, and then there is nothing to take down.
    if (root == 0) return;
    IODeregisterForSystemPower(&notifier);
    IOServiceClose(root);
    IONotificationPortDestroy(port);
  }

  CFRunLoopSourceRef source() const { return IONotificationPortGetRunLoopSource(port); }
};

// The thirty seconds are only an upper bound: with no source attached the run must end as finished
// without using them. With a source that stays silent, it must last its full 50 ms and time out.
TEST_F(HostSimPower, RunLoopWithoutSourcesReturnsAtOnceAndAnIdleOneTimesOut) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 30.0, false), kCFRunLoopRunFinished);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "waited out its time";

  SilentRegistration registration;
  ASSERT_NE(registration.root, 0u);
  CFRunLoopSourceRef source = registration.source();
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  const auto waited_from = std::chrono::steady_clock::now();
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.05, true), kCFRunLoopRunTimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - waited_from, 50ms);

  // Leaving the registration up is what the leak count is for.
  EXPECT_EQ(sim().leaks().power_registrations, 1u);
  EXPECT_EQ(sim().leaks().attached_sources, 1u);
  EXPECT_EQ(sim().leaks().notification_ports, 1u);
  // Detached by hand because the registration's destructor knows nothing of this run loop.
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
}

TEST_F(HostSimPower, AStopEndsOnlyTheRunUnderWay) {
  SilentRegistration registration;
  ASSERT_NE(registration.root, 0u);
  CFRunLoopSourceRef source = registration.source();

  // A loop not running takes no stop: its next run goes its whole time.
  CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  // Nothing is running here, so this stop must leave no trace. If it were remembered, the next run
  // would end as stopped instead of timed out.
  CFRunLoopStop(CFRunLoopGetCurrent());
  EXPECT_EQ(CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0.01, false), kCFRunLoopRunTimedOut);
  CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);

  // One running far longer than the test waits is stopped from another
  // thread; the stop is asked for until the run has begun and takes it.
  std::atomic<CFRunLoopRef> loop{nullptr};
  // Zero stands for a run that has not ended, as the run loop's result codes start at 1.
  std::atomic<std::int32_t> ended{0};
  std::thread runner([&] {
    CFRunLoopAddSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
    loop = CFRunLoopGetCurrent();
    ended = CFRunLoopRunInMode(kCFRunLoopDefaultMode, 2.0 * test_support::PATIENCE.count() / 1000.0, false);
    CFRunLoopRemoveSource(CFRunLoopGetCurrent(), source, kCFRunLoopDefaultMode);
  });
  const bool stopped = test_support::eventually([&] {
    // The handle is null until the runner has published it. A stop sent between publishing and the
    // start of the run is lost, which is why it is repeated on every try.
    if (CFRunLoopRef running = loop.load()) CFRunLoopStop(running);
    return ended.load() != 0;
  });
  // Joined before the results are checked, and before the locals the thread refers to go away.
  runner.join();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(ended.load(), kCFRunLoopRunStopped);
}

TEST_F(HostSimPower, AFailedRegistrationAnswersNoPort) {
  sim().inject({.call = Call::RegisterForSystemPower, .object = {}, .selector = {}, .scope = {}, .status = -1,
                .size = {}, .times = 1});
  IONotificationPortRef port = nullptr;
  io_object_t notifier = 0;
  EXPECT_EQ(IORegisterForSystemPower(nullptr, &port, [](void*, io_service_t, natural_t, void*) {}, &notifier), 0u);
  EXPECT_EQ(port, nullptr);
  // Nothing was registered, so the sleep finds no client and does not wait out its limit.
  EXPECT_EQ(sim().system_sleep(10ms).clients, 0u);
}

}  // namespace
