#pragma once

// Firmware jobs as the program runs them: the application state over the
// device thread on the real clock (which a test may move on), the device
// simulator on a pseudo-terminal and the stand-in flashing tool as a child
// process. The stand-in hands the image to the simulator, which resets into
// it and comes back (or not) on its port; only what the simulator then says
// of itself completes a job.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device/identity.hpp"
#include "firmware/bundle_embedded.hpp"
#include "runtime/device_task.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "runtime/state.hpp"
#include "shell/recording.hpp"
#include "support/device_sim_client.hpp"
#include "support/flash_tool.hpp"
#include "support/simulated_device.hpp"
#include "support/steered_clock.hpp"

namespace firmware_flash_test {

using namespace device_task_test;
using firmware::FirmwarePhase;
using firmware::FlashFailure;
using morvel_model::connection::ConnectionState;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The version of the image the program carries for the simulated device.
inline std::string carried_version() { return firmware::bundled_images().images.at(0).version; }

struct Seen {
  FirmwarePhase phase;
  std::string message;
  bool operator==(const Seen&) const = default;
};

inline void PrintTo(const Seen& seen, std::ostream* out) {
  *out << firmware::word(seen.phase) << " \"" << seen.message << '"';
}

// Polling sees a status only when it lasts: every state seen must come from
// the expected ones, in their order.
inline bool in_order(const std::vector<Seen>& seen, const std::vector<Seen>& expected) {
  auto next = expected.begin();
  for (const auto& one : seen) {
    next = std::find(next, expected.end(), one);
    if (next == expected.end()) return false;
  }
  return true;
}

class FirmwareFlashEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    work_ = fs::path(testing::TempDir()) /
            ("morvel-flash-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
    fs::create_directories(work_);
    port_path_ = (work_ / "ttyACM0").string();
    flashed_ = (work_ / "flashed.elf").string();
    // Stamped, so a test can tell what the device saw after a given moment.
    auto started = test_support::DeviceSim::start({"--link", port_path_, "--flash-file", flashed_, "--stamps"});
    ASSERT_TRUE(started.has_value()) << started.error();
    sim_.emplace(std::move(*started));
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    send("identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board));
    // Older than the carried image, so the update is worth something.
    send("firmware 0.1.0");
    ::setenv(test_support::FLASH_CONTROL_VARIABLE, (work_ / "control").c_str(), 1);
    // The stand-in checks the image, gives it to the device and waits until
    // the device has taken it, as the real tool ends only once the device
    // has been reset.
    tool({"check-image", "write-image " + flashed_, "wait-taken " + flashed_});
  }

  void TearDown() override {
    stop();
    if (sim_) sim_->stop();
    ::unsetenv(test_support::FLASH_CONTROL_VARIABLE);
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  void send(const std::string& line) { ASSERT_TRUE(sim_->command(line)) << line; }

  void tool(const std::vector<std::string>& lines) {
    std::ofstream out(work_ / "control", std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
  }

  // A file the stand-in tool can wait on ("wait-taken <gate>"): it goes on
  // only once the test removes it, so the test decides what comes first.
  std::string closed_gate(const std::string& name) {
    const auto gate = work_ / name;
    std::ofstream(gate) << "the tool waits until this is gone\n";
    return gate.string();
  }

  void start(std::chrono::milliseconds reconnect_wait = runtime::device_task::RECONNECT_WAIT) {
    auto records = runtime::state::SharedRecords::starting(firmware::initial_status());
    auto [commands, receiver] = base::channel::unbounded<runtime::state::DeviceCommand>();
    runtime::device_task::Handed handed{shell_, records.status, records.activity, records.firmware, shutdown_,
                                        std::make_shared<std::atomic<bool>>(false)};
    handed.commands = std::move(receiver);
    handed.services = records.services;
    services_ = records.services;
    handed.desk_status = records.desk;
    handed.offers = records.offers;
    handed.diagnostics = records.diagnostics;
    log_ = records.activity;

    runtime::device_task::Environment environment;
    environment.clock = &clock_;
    const auto id = allowed_usb_id();
    environment.ports.list = [path = port_path_, id]() -> std::vector<device::discovery::PortCandidate> {
      if (!fs::exists(path)) return {};
      return {{path, id.vendor, id.product}};
    };
    environment.firmware.flash = test_support::stand_in_flash_settings();
    environment.firmware.reconnect_wait = reconnect_wait;
    auto thread = runtime::device_task::spawn(std::move(handed), std::move(environment));
    state_ = std::make_shared<runtime::state::AppState>(false, std::move(records), std::move(commands), shutdown_,
                                                        std::move(thread));
  }

  void stop() {
    if (state_) state_->shutdown();
  }


  firmware::FirmwareStatus firmware_status() const { return state_->firmware_status_snapshot(); }
  ipc::dto::ConnectionStatusDto connection() const { return state_->status_snapshot(); }

  bool connected_with(const std::string& version) const {
    const auto status = connection();
    return status.connection == ConnectionState::Connected && status.device &&
           status.device->firmware_version == version;
  }

  // Connected to the simulator, with the carried image shown for it.
  void connect() {
    start(reconnect_wait_);
    ASSERT_TRUE(eventually([&] { return connected_with("0.1.0"); }, PATIENCE)) << "never connected";
    // The session's log entry is recorded just after the status it publishes.
    ASSERT_TRUE(eventually(
        [&] {
          const auto states = states_after(0);
          return !states.empty() && states.back() == ConnectionState::Connected;
        },
        PATIENCE));
    ASSERT_TRUE(eventually([&] { return firmware_status().bundled_version == carried_version(); }, PATIENCE));
    EXPECT_EQ(firmware_status().advice, firmware::UpdateAdvice::UpdateAvailable);
    EXPECT_EQ(firmware_status().image_size, firmware::bundled_images().images.at(0).bytes.size());
  }

  // Queues the flash and follows the status until it rests, noting each
  // phase and message it passes through; `looked` sees every status read.
  std::vector<Seen> flash(const std::function<void(const firmware::FirmwareStatus&)>& looked = {}) {
    return follow(
        [&] {
          const auto queued = state_->queue_firmware_flash();
          EXPECT_TRUE(queued.has_value()) << queued.error();
        },
        [&] {
          auto status = firmware_status();
          if (looked) looked(status);
          return status;
        },
        PATIENCE);
  }

  // Starts a job with `begin` and follows the status `read` gives until it
  // rests.
  static std::vector<Seen> follow(const std::function<void()>& begin,
                                  const std::function<firmware::FirmwareStatus()>& read,
                                  std::chrono::milliseconds limit) {
    std::vector<Seen> seen;
    const auto note = [&] {
      const auto status = read();
      Seen now{status.phase, status.message};
      if (seen.empty() || seen.back() != now) seen.push_back(std::move(now));
      return !firmware::is_busy(status.phase);
    };
    begin();
    note();
    eventually(note, limit);
    return seen;
  }

  // A whole turn of the thread begun after the call has ended.
  void await_turn() { ASSERT_TRUE(turn_passed(*services_)); }

  // The same, and all it sent the device by then is in the simulator's log.
  void await_device_turn() {
    ASSERT_TRUE(turn_passed(*services_, *sim_, [&] {
      ASSERT_TRUE(state_->send_command({runtime::state::DeviceCommand::RequestInternals{}}).has_value());
    }));
  }

  // The firmware job's own entries, in the order recorded.
  std::vector<ActivityKind> firmware_kinds() const {
    std::vector<ActivityKind> out;
    for (const auto& event : log_->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      if (event.category == activity::ActivityCategory::Firmware) out.push_back(event.kind);
    }
    return out;
  }

  // The "type" of every activity event sent to the page, in order.
  std::vector<std::string> emitted_types() const {
    std::vector<std::string> out;
    for (const auto& event : shell_->events_named("activity-log://event")) out.push_back(event.payload["type"]);
    return out;
  }

  std::vector<ConnectionState> states_after(std::uint64_t id) const {
    std::vector<ConnectionState> out;
    for (const auto& event : log_->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      if (event.id <= id || event.kind != ActivityKind::ConnectionStateChanged || !event.detail) continue;
      out.push_back(std::get<activity::ActivityDetail::Connection>(event.detail->value).state);
    }
    return out;
  }

  std::optional<activity::ActivityEvent> last_of(ActivityKind kind) const {
    const auto events = log_->recent(activity::ACTIVITY_LOG_CAPACITY);
    const auto found = std::find_if(events.rbegin(), events.rend(), [&](const auto& e) { return e.kind == kind; });
    if (found == events.rend()) return std::nullopt;
    return *found;
  }

  // The device is the simulator, so the stand-in image is the one to write.
  test_support::SimulatedDevice simulated_;
  fs::path work_;
  std::string port_path_;
  std::string flashed_;
  std::chrono::milliseconds reconnect_wait_ = runtime::device_task::RECONNECT_WAIT;
  std::optional<test_support::DeviceSim> sim_;
  std::shared_ptr<shell::RecordingShell> shell_ = std::make_shared<shell::RecordingShell>();
  std::shared_ptr<std::atomic<bool>> shutdown_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<activity::ActivityLog> log_;
  std::shared_ptr<desk::catalog::ServicesSlot> services_;
  // The thread's clock: real time unless the test moves it on.
  test_support::SteeredClock clock_;
  std::shared_ptr<runtime::state::AppState> state_;
};

// What the device prints when told the port goes for a flash.
inline const std::string GOODBYE_FOR_FLASH = "event goodbye reason=4";

// The phases of a flash that ends verified, in order.
inline const std::vector<Seen> VERIFIED_FLASH{
    {FirmwarePhase::Preparing, "Preparing firmware update."},
    {FirmwarePhase::Flashing, "Flashing firmware."},
    {FirmwarePhase::Reconnecting, "Firmware flashed. Reconnecting to device for verification."},
    {FirmwarePhase::Succeeded, "Firmware update verified."},
};

inline const std::vector<ActivityKind> UNTIL_FLASHER = {
    ActivityKind::FirmwareAvailable,      ActivityKind::FirmwareFlashRequested, ActivityKind::FirmwarePreparing,
    ActivityKind::FirmwareSerialReleased, ActivityKind::FirmwareFlasherStarted,
};

inline std::vector<ActivityKind> with(std::vector<ActivityKind> head, std::initializer_list<ActivityKind> tail) {
  head.insert(head.end(), tail);
  return head;
}

}  // namespace firmware_flash_test
