#pragma once

// The device thread with its desk, against the device simulator on a
// pseudo-terminal, with real threads, the real clock and a real serial link;
// the host is the fakes of the test support, whose logs show what the
// actions did, and the simulator's log shows what reached the device.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "device/identity.hpp"
#include "runtime/device_task.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "shell/recording.hpp"
#include "support/device_sim_client.hpp"
#include "support/fake_platform.hpp"

namespace desk_road_test {

using namespace device_task_test;
using morvel_model::connection::ConnectionState;
using Clock = std::chrono::steady_clock;

class DeskRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    port_path_ = testing::TempDir() + "morvel-deskroad-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
    auto started = test_support::DeviceSim::start({"--link", port_path_});
    ASSERT_TRUE(started.has_value()) << started.error();
    sim_.emplace(std::move(*started));
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    ASSERT_TRUE(sim_->command("identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board)));
  }

  void TearDown() override {
    stop();
    if (sim_) sim_->stop();
    std::filesystem::remove(port_path_);
  }

  void start(config::ResolvedConfigHandle config = config::ResolvedConfig::defaults()) {
    runtime::device_task::Environment environment;
    const auto id = allowed_usb_id();
    environment.ports.list = [path = port_path_, id]() -> std::vector<device::discovery::PortCandidate> {
      if (!std::filesystem::exists(path)) return {};
      return {{path, id.vendor, id.product}};
    };
    if (!simulated_mac_) {
      environment.host_services = [host = host_](platform::MainThreadRunner) {
        return runtime::device_task::HostServices{host.services(), host.launcher.function()};
      };
    }
    runtime::device_task::Handed handed{shell_, runtime::state::make_shared_connection_status(), log_,
                                        runtime::state::make_shared_firmware_status(firmware::initial_status()),
                                        shutdown_, input_active_};
    handed.config = std::move(config);
    handed.desk_status = desk_status_;
    handed.services = services_;
    handed.offers = offers_;
    handed.diagnostics = diagnostics_;
    auto [signals, signal_receiver] = base::channel::unbounded<platform::host_events::HostSignal>();
    signals_.emplace(std::move(signals));
    handed.host_signals = std::move(signal_receiver);
    auto [commands, command_receiver] = base::channel::unbounded<runtime::state::DeviceCommand>();
    commands_.emplace(std::move(commands));
    handed.commands = std::move(command_receiver);
    thread_ = runtime::device_task::spawn(std::move(handed), std::move(environment));
    started_ = true;
  }

  void stop() {
    if (!started_) return;
    started_ = false;
    shutdown_->store(true, std::memory_order_release);
    thread_.join();
  }

  // Connected, with the device's clock offset measured by a first ping.
  void connect() {
    start();
    ASSERT_TRUE(sim_->wait_for("event confirm", 5s)) << "no handshake";
    ASSERT_TRUE(sim_->wait_for("event ping", 3s)) << "no ping";
    ASSERT_TRUE(eventually([&] { return count(ActivityKind::ConnectionStateChanged) >= 2; }, 1s));
    std::this_thread::sleep_for(100ms);
  }

  void send(const std::string& line) { ASSERT_TRUE(sim_->command(line)) << line; }

  // A wish of the window side, as its command handlers send it.
  void command(runtime::state::DeviceCommand::Variant wish) {
    ASSERT_TRUE(commands_->send(runtime::state::DeviceCommand{std::move(wish)}).has_value());
  }

  // The next feedback frame the device received.
  std::optional<std::string> feedback(std::chrono::milliseconds limit = 2s) {
    return sim_->wait_for("event message ActionFeedback", limit);
  }

  std::size_t count(ActivityKind kind) const { return count_of(kinds(*log_), kind); }

  std::string port_path_;
  std::optional<test_support::DeviceSim> sim_;
  // The host is the fakes below unless this is set before start(): then it
  // is the program's own services over the simulated Mac.
  bool simulated_mac_ = false;
  test_support::FakeHost host_;
  std::shared_ptr<shell::RecordingShell> shell_ = std::make_shared<shell::RecordingShell>();
  std::shared_ptr<activity::ActivityLog> log_ = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
  std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> input_active_ = std::make_shared<std::atomic<bool>>(false);
  std::optional<base::channel::Sender<platform::host_events::HostSignal>> signals_;
  std::optional<base::channel::Sender<runtime::state::DeviceCommand>> commands_;
  runtime::state::SharedDeskStatus desk_status_ = runtime::state::make_shared_desk_status();
  std::shared_ptr<desk::catalog::ServicesSlot> services_ = desk::catalog::new_services_slot();
  runtime::state::SharedOfferTracker offers_ = runtime::state::make_shared_offer_tracker();
  runtime::state::SharedDiagnostics diagnostics_ = runtime::state::make_shared_diagnostics();
  base::thread::JoinHandle thread_;
  bool started_ = false;
};

}  // namespace desk_road_test
