#pragma once

// What the updater's tests share: the recording shell with a real
// application state, the fake self-update plug-in, and a pacer that runs the
// worker's loop in virtual time on the test's thread. The pacer takes what
// the updater functions send over a real channel, and plays a script of
// timed steps (test code run at a given virtual time).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "activity/timestamp.hpp"
#include "base/channel.hpp"
#include "base/clock.hpp"
#include "base/logging.hpp"
#include "fake_update_plugin.hpp"
#include "firmware/status.hpp"
#include "ipc/events.hpp"
#include "runtime/state.hpp"
#include "shell/recording.hpp"
#include "updater/updates.hpp"
#include "updater/worker.hpp"

namespace updater::testing {

using base::clock::SteadyTime;
using namespace std::chrono_literals;

// Unix seconds of the wall clock when a test begins.
inline constexpr std::int64_t WALL_START = 1'780'000'000;

class VirtualTime final : public Pacer {
 public:
  explicit VirtualTime(base::channel::Receiver<Command> commands) : commands_(std::move(commands)) {}

  base::clock::ManualSteadyClock steady;
  base::clock::ManualWallClock wall{base::clock::WallTime(std::chrono::seconds(WALL_START))};

  // Time since the test began.
  Duration elapsed() const { return steady.now() - SteadyTime{}; }

  // Runs `step` once `at` (since the test began) has come; steps at the same
  // time run in the order they were added.
  void at(Duration when, std::function<void()> step) {
    auto place = std::upper_bound(script_.begin(), script_.end(), when,
                                  [](Duration time, const Step& held) { return time < held.at; });
    script_.insert(place, Step{when, std::move(step)});
  }

  // The worker's channel counts as closed once this much time has passed.
  void end_at(Duration when) { end_ = when; }

  // Takes what was sent to the worker and not yet taken.
  std::vector<Command> drain() {
    std::vector<Command> sent;
    while (auto command = commands_.try_recv()) sent.push_back(std::move(*command));
    return sent;
  }

  // Every wait the worker asked for, in order.
  const std::vector<Duration>& waits() const { return waits_; }

  std::expected<Command, base::channel::RecvTimeoutError> next(Duration limit) override {
    waits_.push_back(limit);
    const Duration deadline = elapsed() + limit;
    for (;;) {
      if (auto sent = commands_.try_recv()) return std::move(*sent);
      if (!script_.empty() && script_.front().at <= deadline && script_.front().at <= end_) {
        run_first_step();
        continue;
      }
      if (deadline > end_) return std::unexpected(base::channel::RecvTimeoutError::Closed);
      move_to(deadline);
      return std::unexpected(base::channel::RecvTimeoutError::Timeout);
    }
  }

  // A sleep past the end is cut short there, as the worker's stop cuts it.
  bool sleep(Duration pause) override {
    // A worker that went on sleeping once told to stop would sleep for ever.
    if (told_to_stop_) throw std::runtime_error("the worker slept on after it was told to stop");
    const Duration deadline = std::min(elapsed() + pause, end_);
    while (!script_.empty() && script_.front().at <= deadline) run_first_step();
    move_to(deadline);
    told_to_stop_ = deadline == end_;
    return !told_to_stop_;
  }

 private:
  struct Step {
    Duration at;
    std::function<void()> run;
  };

  void move_to(Duration when) {
    const Duration step = when - elapsed();
    if (step <= Duration::zero()) return;
    steady.advance(step);
    wall.advance(std::chrono::duration_cast<base::clock::WallTime::duration>(step));
  }

  void run_first_step() {
    auto step = std::move(script_.front());
    script_.erase(script_.begin());
    move_to(step.at);
    step.run();
  }

  base::channel::Receiver<Command> commands_;
  std::vector<Step> script_;
  std::vector<Duration> waits_;
  Duration end_ = std::chrono::hours(24 * 365);
  bool told_to_stop_ = false;
};

// The idle firmware status of a build that carries firmware.
inline firmware::FirmwareStatus idle_firmware() {
  firmware::FirmwareStatus status;
  status.available = true;
  return status;
}

// An application state registered with `shell`, as the set-up leaves it;
// what it sends the device thread waits in `device_end`.
inline std::shared_ptr<runtime::state::AppState> register_app_state(
    shell::AppHandle& shell, std::optional<base::channel::Receiver<runtime::state::DeviceCommand>>& device_end) {
  auto [tx, rx] = base::channel::unbounded<runtime::state::DeviceCommand>();
  device_end.emplace(std::move(rx));
  auto state = std::make_shared<runtime::state::AppState>(false, runtime::state::SharedRecords::starting(idle_firmware()),
                                                          std::move(tx), std::make_shared<std::atomic<bool>>(false),
                                                          std::nullopt);
  shell.manage(state);
  return state;
}

struct UpdaterFixture {
  // A machine in `initial`, registered with the shell beside an application
  // state, its sender feeding the virtual pacer.
  explicit UpdaterFixture(policy::UpdateState initial = policy::UpdateState::Idle{}) {
    state = register_app_state(shell, device_end);
    auto [commands, receiver] = base::channel::unbounded<Command>();
    time = std::make_unique<VirtualTime>(std::move(receiver));
    policy::Machine machine;
    machine.state = std::move(initial);
    updates = std::make_shared<Updates>(std::move(machine), input_active, std::move(commands));
    shell.manage(updates);
  }

  Worker worker(bool auto_check = true) {
    return Worker({shell, updates, plugin, time->steady, time->wall, *semver::parse("0.3.1")}, auto_check);
  }

  // Runs a worker until `end` with the script given so far.
  void run(Duration end, bool auto_check = true) {
    time->end_at(end);
    auto made = worker(auto_check);
    made.run(*time);
  }

  policy::Machine machine() const {
    return updates->machine.with_locked([](const policy::Machine& held) { return held; });
  }

  void set_phase(firmware::FirmwarePhase phase) {
    state->firmware->with_locked([&](firmware::FirmwareStatus& status) { status.phase = phase; });
  }

  // The payloads of "updater://status", oldest first.
  std::vector<nlohmann::ordered_json> statuses() const {
    std::vector<nlohmann::ordered_json> payloads;
    for (const auto& event : shell.events_named(ipc::events::UPDATER_STATUS_EVENT)) payloads.push_back(event.payload);
    return payloads;
  }

  // The summaries of the activity entries emitted, oldest first.
  std::vector<std::string> activity() const {
    std::vector<std::string> summaries;
    for (const auto& event : shell.events_named(ipc::events::ACTIVITY_LOG_EVENT)) {
      summaries.push_back(event.payload.at("summary").get<std::string>());
    }
    return summaries;
  }

  shell::RecordingShell shell;
  std::optional<base::channel::Receiver<runtime::state::DeviceCommand>> device_end;
  std::shared_ptr<runtime::state::AppState> state;
  std::shared_ptr<std::atomic<bool>> input_active = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<test_support::FakeUpdatePlugin> plugin = std::make_shared<test_support::FakeUpdatePlugin>();
  std::unique_ptr<VirtualTime> time;
  std::shared_ptr<Updates> updates;
};

inline policy::Release release(std::string_view version) {
  return policy::Release::make(*semver::parse(version), "Fixes.", std::nullopt);
}

}  // namespace updater::testing
