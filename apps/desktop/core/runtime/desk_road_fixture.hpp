#pragma once

// The device thread with its desk, against the device simulator; the host
// is the fakes of the test support, whose logs show what the actions did,
// and the simulator's log shows what reached the device.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "ipc/dto/diagnostics.hpp"
#include "runtime/device_sim_fixture.hpp"
#include "support/fake_platform.hpp"

namespace desk_road_test {

using namespace device_task_test;

class DeskRoad : public SimulatedDeviceTest {
 protected:
  DeskRoad() : SimulatedDeviceTest("morvel-deskroad") {}

  void start(config::ResolvedConfigHandle config = config::ResolvedConfig::defaults()) {
    runtime::device_task::Environment environment = plugged_environment();
    if (!simulated_mac_) {
      environment.host_services = [host = host_](platform::MainThreadRunner) {
        return runtime::device_task::HostServices{host.services(), host.launcher.function()};
      };
    }
    runtime::device_task::Handed handed = this->handed();
    handed.config = std::move(config);
    handed.desk_status = desk_status_;
    handed.offers = offers_;
    auto [signals, signal_receiver] = base::channel::unbounded<platform::host_events::HostSignal>();
    signals_.emplace(std::move(signals));
    handed.host_signals = std::move(signal_receiver);
    auto [commands, command_receiver] = base::channel::unbounded<runtime::state::DeviceCommand>();
    commands_.emplace(std::move(commands));
    handed.commands = std::move(command_receiver);
    if (edit_environment_) edit_environment_(environment);
    launch(std::move(handed), std::move(environment));
  }

  // Connected, with the device's clock offset measured by a first ping: the
  // thread takes it from a pong answered within half a second, which its
  // round trip in the diagnostics shows (refreshed once a second).
  void connect() {
    constexpr std::uint32_t QUICK_PONG_MS = 500;
    start();
    ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE)) << "no handshake";
    ASSERT_TRUE(sim_->wait_for("event ping", PATIENCE)) << "no ping";
    ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionStateChanged) >= 2; }, PATIENCE));
    ASSERT_TRUE(eventually(
        [&] {
          const auto rtt = diagnostics_->with_locked([](const ipc::dto::DiagnosticsSnapshot& now) { return now.rtt_ms; });
          return rtt && *rtt <= QUICK_PONG_MS;
        },
        PATIENCE))
        << "no quick pong";
  }

  void send(const std::string& line) { ASSERT_TRUE(sim_->command(line)) << line; }

  // A wish of the window side, as its command handlers send it.
  void command(runtime::state::DeviceCommand::Variant wish) {
    ASSERT_TRUE(commands_->send(runtime::state::DeviceCommand{std::move(wish)}).has_value());
  }

  // A whole turn of the thread begun after the call has ended, and all it
  // sent by then is in the simulator's log.
  void await_device_turn() {
    ASSERT_TRUE(turn_passed(*services_, *sim_, [&] { command(runtime::state::DeviceCommand::RequestInternals{}); }));
  }

  // Whether a feedback frame is in the simulator's log, unread.
  bool feedback_unread() {
    return std::ranges::any_of(sim_->unread(),
                               [](const std::string& line) { return line.starts_with("event message ActionFeedback"); });
  }

  // The next feedback frame the device received.
  std::optional<std::string> feedback(std::chrono::milliseconds limit = PATIENCE) {
    return sim_->wait_for("event message ActionFeedback", limit);
  }

  // The next feedback frame with the action's result. An action still
  // running after half a second is shown as processing first, which any
  // action may be on a loaded machine.
  std::optional<std::string> result_feedback(std::chrono::milliseconds limit = PATIENCE) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      auto frame = feedback(std::max(left, std::chrono::milliseconds(0)));
      if (!frame || !frame->ends_with(" result=0")) return frame;
    }
  }

  // A shortcut refused on a protected screen: the device is told it failed,
  // nothing is typed, and the request and its failure are recorded once.
  void expect_shortcut_refused_while_protected() {
    const auto frame = feedback();
    ASSERT_TRUE(frame);
    EXPECT_EQ(*frame, "event message ActionFeedback kind=3 result=4");
    EXPECT_TRUE(host_.synth->sent().empty());
    EXPECT_EQ(count(ActivityKind::DeskActionRequested), 1U);
    EXPECT_EQ(count(ActivityKind::DeskActionFailed), 1U);
  }

  // The host is the fakes below unless this is set before start(): then it
  // is the program's own services over the simulated Mac.
  bool simulated_mac_ = false;
  // Changes the thread's environment before start() launches it.
  std::function<void(runtime::device_task::Environment&)> edit_environment_;
  test_support::FakeHost host_;
  std::optional<base::channel::Sender<platform::host_events::HostSignal>> signals_;
  std::optional<base::channel::Sender<runtime::state::DeviceCommand>> commands_;
  runtime::state::SharedDeskStatus desk_status_ = runtime::state::make_shared_desk_status();
  runtime::state::SharedOfferTracker offers_ = runtime::state::make_shared_offer_tracker();
};

}  // namespace desk_road_test
