/*
 * Builds one device task on first use and lets a test step it, feed it commands and read back what
 * it recorded. A test sets up the fields first, then calls connect() or turn(), which reach the
 * task through task(); after that apply() sends commands, and the record and log helpers show the
 * outcome. The fixture shares the status records and the log with the task, so it sees what the
 * task writes without asking it.
 */
#pragma once

// The device thread turn by turn on a manual clock, against the simulated
// device in memory and the fake host services, with both channels of the
// window side and the records the page reads.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/identity.hpp"
#include "runtime/device_task.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "shell/recording.hpp"
#include "support/fake_platform.hpp"

namespace device_task_test {

class FakeHostTaskTest : public ::testing::Test {
 protected:
  using DeviceCommand = runtime::state::DeviceCommand;
  using HostSignal = platform::host_events::HostSignal;

  // The members are already initialized when this body runs, so the port's device can be given the
  // legacy product and board before any task talks to it.
  FakeHostTaskTest() {
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    port.device().settings.identity = device_sim::Identity{legacy.product, legacy.board};
  }

  // Later calls return the same task. The fields are handed over on the first call, so a test that
  // replaces config or host must do it before anything that calls this, turn() and connect()
  // included.
  runtime::device_task::DeviceTask& task() {
    if (task_) return *task_;
    runtime::device_task::Handed handed{shell, status, log, firmware_status,
                                        std::make_shared<std::atomic<bool>>(false),
                                        std::make_shared<std::atomic<bool>>(false)};
    handed.config = config;
    handed.desk_status = desk_status;
    // The fixture keeps the sending end and the task gets the receiving end. Until this has run,
    // commands_ and signals_ are empty and must not be dereferenced.
    auto [commands, command_receiver] = base::channel::unbounded<DeviceCommand>();
    commands_.emplace(std::move(commands));
    handed.commands = std::move(command_receiver);
    auto [signals, signal_receiver] = base::channel::unbounded<HostSignal>();
    signals_.emplace(std::move(signals));
    handed.host_signals = std::move(signal_receiver);

    auto environment = manual_environment(steady, port);
    // The factory holds its own copy of host, so it does not depend on the fixture's member when
    // it is called.
    environment.host_services = [host = host](platform::MainThreadRunner) {
      return runtime::device_task::HostServices{host.services(), host.launcher.function()};
    };
    task_.emplace(std::move(handed), std::move(environment));
    return *task_;
  }

  void turn() { run_turn(task(), steady); }

  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return run_turns_until(task(), steady, done, limit);
  }

  void connect() {
    // Waits for both the manager's state and the session, as one alone does not show that the
    // other is ready. A failed ASSERT leaves only this helper; the test body carries on unless it
    // checks for the failure itself.
    ASSERT_TRUE(run_until(
        [&] {
          return task().upkeep().manager().state() == morvel_model::connection::ConnectionState::Connected &&
                 task().upkeep().session().established();
        },
        2s));
    // Let the first frames of the session go out before looking at new ones.
    for (int i = 0; i < 3; ++i) turn();
  }

  // Sends the command and runs the turn that takes it.
  void apply(DeviceCommand::Variant wish) {
    // Needs a task built earlier, by connect() for example, since the sender is made along with
    // it.
    ASSERT_TRUE(commands_->send(DeviceCommand{std::move(wish)}).has_value());
    turn();
  }

  // The device's event lines from `from` on that start with the prefix.
  std::vector<std::string> device_lines(std::size_t from, std::string_view prefix) const {
    // The start is an index into all events so far: with five events and a start of 3, only those
    // at 3 and 4 are looked at. A start at or past the end gives an empty list.
    std::vector<std::string> out;
    const auto& events = port.events();
    for (std::size_t i = from; i < events.size(); ++i) {
      if (events[i].starts_with(prefix)) out.push_back(events[i]);
    }
    return out;
  }

  std::vector<activity::ActivityEvent> entries(ActivityKind kind) const {
    std::vector<activity::ActivityEvent> out;
    // Asks for as many entries as the log can hold, so the result and count() cover what it still
    // keeps, not just the latest turn.
    for (auto& event : log->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      if (event.kind == kind) out.push_back(event);
    }
    return out;
  }

  std::size_t count(ActivityKind kind) const { return entries(kind).size(); }

  // The records as the page reads them.
  ipc::dto::ConnectionStatusDto connection_record() const {
    // The lambda returns by value, so the copy is made under the lock and stays valid after it is
    // released.
    return status->with_locked([](const ipc::dto::ConnectionStatusDto& record) { return record; });
  }
  ipc::dto::DeskStatusDto desk_record() const {
    return desk_status->with_locked([](const ipc::dto::DeskStatusDto& record) { return record; });
  }

  base::clock::ManualSteadyClock steady{base::clock::SteadyTime(std::chrono::hours(2))};
  std::shared_ptr<shell::RecordingShell> shell = std::make_shared<shell::RecordingShell>();
  std::shared_ptr<activity::ActivityLog> log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
  runtime::state::SharedConnectionStatus status = runtime::state::make_shared_connection_status();
  runtime::state::SharedDeskStatus desk_status = runtime::state::make_shared_desk_status();
  runtime::state::SharedFirmwareStatus firmware_status =
      runtime::state::make_shared_firmware_status(firmware::initial_status());
  config::ResolvedConfigHandle config = config::ResolvedConfig::defaults();
  test_support::FakeHost host;
  test_support::SimPort port = make_port();
  std::optional<base::channel::Sender<DeviceCommand>> commands_;
  std::optional<base::channel::Sender<HostSignal>> signals_;
  // Declared last so that it is destroyed first, while the clock, port and senders above still
  // exist.
  std::optional<runtime::device_task::DeviceTask> task_;
};

}  // namespace device_task_test
