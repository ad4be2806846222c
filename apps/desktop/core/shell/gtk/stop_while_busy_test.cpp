// A stop signal that comes while the main loop is busy with one long job (a
// busy web view can hold it for seconds) reaches the device thread as it
// comes, even while the signals thread cannot run yet (a loaded machine may
// leave it waiting for tens of milliseconds): from then on the device thread
// opens no port, greets no device and starts no flashing tool. The loop ends
// once the job is done, with status 0, and the shut-down joins the device
// thread. The real shell, set-up, device thread and signals in this test's
// own process, against the device simulator on a pseudo-terminal and the
// stand-in flashing tool.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/identity.hpp"
#include "firmware/status.hpp"
#include "runtime/connection_upkeep.hpp"
#include "runtime/startup.hpp"
#include "runtime/state.hpp"
#include "shell/gtk/exit_signals.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/device_sim_client.hpp"
#include "support/flash_tool.hpp"
#include "support/patience.hpp"
#include "support/simulated_device.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_names.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using ::test_support::eventually;
using ::test_support::PATIENCE;
namespace fs = std::filesystem;

bool device_thread_running() { return morvel::test_support::thread_names().contains("morvel-device"); }

// A closed gate holds whoever passes until it opens; it says when someone
// is waiting in it.
class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_ = false;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    changed_.notify_all();
  }
  void pass() {
    std::unique_lock lock(mutex_);
    if (!closed_) return;
    waiting_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !closed_; });
  }
  bool someone_waits(std::chrono::milliseconds limit = PATIENCE) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return waiting_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closed_ = false;
  bool waiting_ = false;
};

// The serial link as the program opens it, but the wait that ends each of
// the device thread's turns passes the gate first: closed, it keeps the
// thread from its next turn, and from the commands queued for it.
class GatedLink final : public device::transport::SerialLink {
 public:
  GatedLink(std::unique_ptr<device::transport::SerialLink> link, std::shared_ptr<Gate> gate)
      : link_(std::move(link)), gate_(std::move(gate)) {}

  std::expected<std::size_t, device::transport::LinkError> read(std::span<std::uint8_t> buffer) override {
    return link_->read(buffer);
  }
  std::expected<std::size_t, device::transport::LinkError> write(std::span<const std::uint8_t> bytes) override {
    return link_->write(bytes);
  }
  std::expected<void, device::transport::LinkError> wait(std::chrono::milliseconds timeout) override {
    gate_->pass();
    return link_->wait(timeout);
  }
  std::expected<void, device::transport::LinkError> wait_or_wake(std::chrono::milliseconds timeout,
                                                                 int wake) override {
    gate_->pass();
    return link_->wait_or_wake(timeout, wake);
  }

 private:
  std::unique_ptr<device::transport::SerialLink> link_;
  std::shared_ptr<Gate> gate_;
};

// The signal, and whether the signals thread is held from taking it up until
// the scenario has ended.
using Stop = std::tuple<int, bool>;

class StopWhileTheLoopIsBusy : public testing::TestWithParam<Stop> {
 protected:
  // The companion's set-up on the real shell, its device thread on the
  // simulator's port, which is listed only while the device is plugged in,
  // as a USB port is. Every port it opens is counted.
  void start() {
    const fs::path port = home_.path() / "device";
    auto started = ::test_support::DeviceSim::start({"--link", port.string(), "--flash-file", flashed_.string()});
    ASSERT_TRUE(started) << started.error();
    sim_.emplace(std::move(*started));
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    ASSERT_TRUE(sim_->command("identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board)));
    // Older than the image the program carries: an update is on offer.
    ASSERT_TRUE(sim_->command("firmware 0.1.0"));
    // A tool that is started says so, then waits to be stopped.
    std::ofstream(home_.path() / "tool") << "record " << tool_started_.string() << "\nhang\n";
    ::setenv(::test_support::FLASH_CONTROL_VARIABLE, (home_.path() / "tool").c_str(), 1);

    auto created = GtkShell::create(test_support::context(), home_.path() / "data");
    ASSERT_TRUE(created) << created.error();
    shell_ = std::move(*created);
    if (std::get<1>(GetParam())) signals_gate_->close();
    forwarding_.emplace(signals_.forward_to(shell_, [gate = signals_gate_](int) { gate->pass(); }));

    runtime::startup::Setup setup;
    setup.arguments = {"morvel", "--autostart"};
    setup.package = test_support::context().package;
    setup.steps.spawn_device = [this, port](runtime::device_task::Handed handed) {
      runtime::device_task::Environment environment;
      const auto id = device::discovery::default_allowlist().front();
      environment.ports.list = [port, id]() -> std::vector<device::discovery::PortCandidate> {
        if (!fs::exists(port)) return {};
        return {{port.string(), id.vendor, id.product}};
      };
      environment.ports.open = [this, open = runtime::device_task::system_port_access().open](
                                   const std::string& path)
          -> std::expected<runtime::device_task::PortAccess::Link, device::transport::LinkError> {
        ++ports_opened_;
        auto link = open(path);
        if (!link) return link;
        return std::make_unique<GatedLink>(std::move(*link), gate_);
      };
      environment.firmware.flash = ::test_support::stand_in_flash_settings();
      return runtime::device_task::spawn(std::move(handed), std::move(environment));
    };
    setup.steps.start_host_events = [](auto) { return runtime::state::HostEventsHandle{}; };
    ASSERT_TRUE(runtime::startup::setup_app(shell_, std::move(setup)));
    state_ = shell_->try_state<runtime::state::AppState>();
    ASSERT_TRUE(state_);
    ASSERT_TRUE(sim_->wait_for("event confirm", PATIENCE)) << "the device was never greeted";
    // What the device heard up to now is of no interest.
    (void)sim_->take_unread();
  }

  // Runs the loop, held by a job from its first turn, while `scenario` runs
  // on a thread of its own; the hold ends when the scenario does, and so does
  // that of the signals thread. An exit the scenario has not brought about
  // ends the loop with status 1. Gives the loop's status.
  int run_held(const std::function<void()>& scenario) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    EXPECT_TRUE(shell_->post_to_main([&] {
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }));
    std::thread driver([&] {
      {
        std::unique_lock lock(mutex);
        if (changed.wait_for(lock, PATIENCE, [&] { return held; })) {
          lock.unlock();
          scenario();
        } else {
          ADD_FAILURE() << "the loop never took the job that holds it";
        }
      }
      gate_->open();
      signals_gate_->open();
      if (!signalled_) shell_->request_exit(1);
      {
        std::lock_guard lock(mutex);
        released = true;
      }
      changed.notify_all();
    });
    const int code = shell_->run();
    driver.join();
    return code;
  }

  void signal() {
    ASSERT_EQ(::kill(::getpid(), std::get<0>(GetParam())), 0);
    signalled_ = true;
    if (std::get<1>(GetParam())) {
      EXPECT_TRUE(signals_gate_->someone_waits()) << "the signals thread never took the signal up";
    }
  }

  void TearDown() override {
    if (shell_) runtime::startup::on_exit(*shell_);
    signals_gate_->open();
    forwarding_.reset();
    state_.reset();
    shell_.reset();
    if (sim_) sim_->stop();
    ::unsetenv(::test_support::FLASH_CONTROL_VARIABLE);
  }

  // Caught before this test starts any thread.
  ExitSignals signals_;
  // The program offers the image it carries to the simulated device.
  ::test_support::SimulatedDevice simulated_;
  morvel::test_support::TempDir home_;
  const fs::path flashed_ = home_.path() / "flashed.elf";
  const fs::path tool_started_ = home_.path() / "tool-started";
  std::optional<::test_support::DeviceSim> sim_;
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
  // Passed by the signals thread before it answers a signal.
  std::shared_ptr<Gate> signals_gate_ = std::make_shared<Gate>();
  std::atomic<int> ports_opened_{0};
  std::shared_ptr<GtkShell> shell_;
  std::optional<ExitSignals::Forwarding> forwarding_;
  std::shared_ptr<runtime::state::AppState> state_;
  std::atomic<bool> signalled_{false};
};

TEST_P(StopWhileTheLoopIsBusy, ADeviceThatComesBackIsNeitherOpenedNorGreeted) {
  start();
  if (HasFatalFailure()) return;
  int opened_before = 0;
  std::optional<std::string> greeted;
  const int code = run_held([&] {
    // Unplugged as the hold begins: the port leaves the list at once.
    ASSERT_TRUE(sim_->command("unplug"));
    opened_before = ports_opened_.load();
    signal();
    ASSERT_TRUE(sim_->command("replug"));
    // The stop ends the device thread; one that did not hear it greets the
    // device that came back.
    EXPECT_TRUE(eventually([&] {
      if (!greeted) greeted = sim_->wait_for("event hello", 0ms);
      return greeted || !device_thread_running();
    }));
    EXPECT_FALSE(device_thread_running()) << "the device thread runs on while the loop is held";
  });
  EXPECT_FALSE(greeted) << "greeted after the signal: " << greeted.value_or("");
  EXPECT_EQ(ports_opened_.load(), opened_before) << "a port was opened after the signal";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(state_->shutdown_flag->load());
}

TEST_P(StopWhileTheLoopIsBusy, AnAcceptedUpdateStillWaitingStartsNoFlashingTool) {
  start();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return state_->firmware_status_snapshot().advice == firmware::UpdateAdvice::UpdateAvailable; }));
  const int code = run_held([&] {
    // The device thread is kept from its next turn, so the update accepted
    // now is still waiting for it when the signal comes.
    gate_->close();
    ASSERT_TRUE(gate_->someone_waits()) << "the device thread never came to its wait";
    const auto queued = state_->queue_firmware_flash();
    ASSERT_TRUE(queued) << queued.error();
    signal();
    EXPECT_TRUE(eventually([&] { return state_->shutdown_flag->load(); }))
        << "the stop did not reach the device side while the loop was held";
    gate_->open();
    EXPECT_TRUE(eventually([&] { return !device_thread_running() || fs::exists(tool_started_); }));
    EXPECT_FALSE(fs::exists(tool_started_)) << "the flashing tool was started after the signal";
  });
  EXPECT_FALSE(fs::exists(tool_started_));
  const auto status = state_->firmware_status_snapshot();
  EXPECT_EQ(status.phase, firmware::FirmwarePhase::Failed);
  EXPECT_EQ(status.failure, firmware::FlashFailure::Cancelled);
  EXPECT_EQ(code, 0);
}

INSTANTIATE_TEST_SUITE_P(StopSignals, StopWhileTheLoopIsBusy,
                         testing::Combine(testing::Values(SIGTERM, SIGHUP), testing::Bool()),
                         [](const testing::TestParamInfo<Stop>& info) {
                           return std::string(sigabbrev_np(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "WithTheSignalsThreadHeld" : "");
                         });

}  // namespace
}  // namespace shell::gtk
