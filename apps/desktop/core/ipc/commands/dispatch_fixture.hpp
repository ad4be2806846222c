#pragma once

// A command dispatcher over the recording shell with a real application state
// for tests. The device end of the command channel stays with the test,
// which plays the device thread: it takes the commands and answers action
// tests as it likes.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "base/locked.hpp"
#include "ipc/commands/table.hpp"
#include "shell/recording.hpp"

namespace ipc::commands::testing {

using runtime::state::AppState;
using runtime::state::DeviceCommand;

// The page's side of the command table over a recording shell: calls made
// as a page makes them, answered by the real dispatcher. The shell and the
// states it manages must outlive it.
class PageCalls {
 public:
  explicit PageCalls(shell::RecordingShell& shell) : shell_(shell) {}

  // Calls as the page in `window` would and returns the answer once given.
  // A call not answered within the time is a test failure the caller sees
  // as the text "no answer".
  Answer call(std::string name, nlohmann::json args = nlohmann::json::object(), std::string window = "main",
              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    auto answered = start(std::move(name), std::move(args), std::move(window));
    if (answered.wait_for(wait) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return answered.get();
  }

  // Starts the call and returns at once with where its answer will be.
  std::future<Answer> start(std::string name, nlohmann::json args = nlohmann::json::object(),
                            std::string window = "main") {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    shell_.call_from_page(std::move(window), std::move(name), std::move(args),
                          [promise](Answer answer) { promise->set_value(std::move(answer)); });
    return answered;
  }

  // The commands that ran, in the order they started.
  std::vector<std::string> ran() const {
    return ran_commands_.with_locked([](const std::vector<std::string>& names) { return names; });
  }

 private:
  shell::RecordingShell& shell_;
  base::Locked<std::vector<std::string>> ran_commands_{"ran commands lock"};
  TaskPool pool_;
  std::shared_ptr<const Dispatcher> dispatcher_ = [this] {
    auto made = std::make_shared<const Dispatcher>(shell_, pool_, [this](std::string_view name) {
      ran_commands_.with_locked([&](std::vector<std::string>& names) { names.emplace_back(name); });
    });
    shell_.set_command_handler(
        [made](shell::PageCall call, shell::Reply reply) { made->dispatch(std::move(call), std::move(reply)); });
    return made;
  }();
};

struct DispatchFixture {
  // Without a store the settings live in memory, as on a computer without a
  // settings folder.
  explicit DispatchFixture(bool register_state = true, std::optional<config::store::ConfigStore> store = std::nullopt) {
    auto [tx, rx] = base::channel::unbounded<DeviceCommand>();
    device_end = std::move(rx);
    firmware::FirmwareStatus firmware;
    firmware.available = true;
    auto records = runtime::state::SharedRecords::starting(std::move(firmware));
    if (store) records.config = runtime::state::make_shared_config_store(std::move(*store));
    app = std::make_shared<AppState>(false, std::move(records), std::move(tx),
                                     std::make_shared<std::atomic<bool>>(false), std::nullopt);
    if (register_state) {
      shell.manage(app);
      shell.manage(readiness);
    }
  }

  // The device end goes first: commands still queued are dropped with their
  // outcome senders, so no task is left waiting when the pool joins.
  ~DispatchFixture() { device_end.reset(); }

  Answer call(std::string name, nlohmann::json args = nlohmann::json::object(), std::string window = "main",
              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    return page.call(std::move(name), std::move(args), std::move(window), wait);
  }
  std::future<Answer> start(std::string name, nlohmann::json args = nlohmann::json::object(),
                            std::string window = "main") {
    return page.start(std::move(name), std::move(args), std::move(window));
  }
  std::vector<std::string> ran() const { return page.ran(); }

  // The commands the device thread has been sent so far.
  std::vector<DeviceCommand> sent() {
    std::vector<DeviceCommand> commands;
    while (auto command = device_end->try_recv()) commands.push_back(std::move(*command));
    return commands;
  }

  shell::RecordingShell shell;
  std::optional<base::channel::Receiver<DeviceCommand>> device_end;
  std::shared_ptr<AppState> app;
  std::shared_ptr<runtime::Readiness> readiness = std::make_shared<runtime::Readiness>();
  PageCalls page{shell};
};

}  // namespace ipc::commands::testing
