#pragma once

// The device thread as the program runs it, against the device simulator on
// a pseudo-terminal: real thread, real serial link, and the real clock, which
// a test may hold still or move on. Ports are listed the way a USB system
// lists them: the simulator's port while it is plugged in, nothing while it
// is not. Fixtures add what their thread is handed beyond the common part.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "activity/log.hpp"
#include "catalog/catalog.hpp"
#include "device/identity.hpp"
#include "firmware/firmware.hpp"
#include "runtime/device_task.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "runtime/state.hpp"
#include "shell/recording.hpp"
#include "support/device_sim_client.hpp"
#include "support/simulated_device.hpp"
#include "support/steered_clock.hpp"

namespace device_task_test {

using morvel_model::connection::ConnectionState;
using Clock = std::chrono::steady_clock;

class SimulatedDeviceTest : public ::testing::Test {
 protected:
  // `port_name` starts the simulator's link name, which is unique per test.
  explicit SimulatedDeviceTest(std::string port_name) : port_name_(std::move(port_name)) {}

  void SetUp() override {
    static int serial = 0;
    port_path_ = testing::TempDir() + port_name_ + "-" + std::to_string(::getpid()) + "-" + std::to_string(++serial);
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

  // The simulator's port while its link exists, and the test's clock.
  runtime::device_task::Environment plugged_environment() const {
    runtime::device_task::Environment environment;
    environment.clock = &clock_;
    const auto id = allowed_usb_id();
    environment.ports.list = [path = port_path_, id]() -> std::vector<device::discovery::PortCandidate> {
      if (!std::filesystem::exists(path)) return {};
      return {{path, id.vendor, id.product}};
    };
    return environment;
  }

  // What every thread here is handed: this fixture's shell, log, flags,
  // services slot and diagnostics, and fresh connection and firmware records.
  runtime::device_task::Handed handed() const {
    runtime::device_task::Handed handed{shell_, runtime::state::make_shared_connection_status(), log_,
                                        runtime::state::make_shared_firmware_status(firmware::initial_status()),
                                        shutdown_, input_active_};
    handed.services = services_;
    handed.diagnostics = diagnostics_;
    return handed;
  }

  void launch(runtime::device_task::Handed handed, runtime::device_task::Environment environment) {
    thread_ = runtime::device_task::spawn(std::move(handed), std::move(environment));
    started_ = true;
  }

  void stop() {
    if (!started_) return;
    started_ = false;
    shutdown_->store(true, std::memory_order_release);
    thread_.join();
  }

  std::size_t count(ActivityKind kind) const { return count_of(kinds(*log_), kind); }

  // Returns once the thread has run a whole turn begun after the call.
  void await_turn() { ASSERT_TRUE(turn_passed(*services_)); }

  // Declared as the README's simulator recipe declares it, so the stand-in
  // image is the firmware for it.
  test_support::SimulatedDevice simulated_;
  std::string port_path_;
  std::optional<test_support::DeviceSim> sim_;
  std::shared_ptr<shell::RecordingShell> shell_ = std::make_shared<shell::RecordingShell>();
  std::shared_ptr<activity::ActivityLog> log_ = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
  std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> input_active_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<desk::catalog::ServicesSlot> services_ = desk::catalog::new_services_slot();
  runtime::state::SharedDiagnostics diagnostics_ = runtime::state::make_shared_diagnostics();
  // The thread's clock: real time unless the test holds it or moves it on.
  test_support::SteeredClock clock_;

 private:
  std::string port_name_;
  base::thread::JoinHandle thread_;
  bool started_ = false;
};

}  // namespace device_task_test
