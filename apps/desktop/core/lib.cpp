#include "lib.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <thread>

#include "activity/log.hpp"
#include "firmware/firmware.hpp"
#include "base/logging.hpp"
#include "runtime/device_task.hpp"
#include "runtime/state.hpp"
#include "shell/app_handle.hpp"

namespace morvel {
namespace {

std::atomic<bool> stop_requested{false};

void on_signal(int) { stop_requested.store(true); }

// The program has no window yet: events have nobody to go to, and there is
// no event loop to run jobs on. Both are refused, which their senders treat
// as a closed window.
class WindowlessShell final : public shell::AppHandle {
 public:
  std::expected<void, std::string> emit(std::string_view, const nlohmann::ordered_json&) override {
    return std::unexpected(std::string("no window is open"));
  }
  std::expected<void, std::string> emit_to(std::string_view, std::string_view,
                                           const nlohmann::ordered_json&) override {
    return std::unexpected(std::string("no window is open"));
  }
  std::expected<void, std::string> post_to_main(std::move_only_function<void()>) override {
    return std::unexpected(std::string("no event loop is running"));
  }
  std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
};

}  // namespace

int run(int /*argc*/, char** /*argv*/) {
  base::logging::install();
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  base::logging::info("lib", "morvel companion started");

  // One set of shared records: the device thread publishes into exactly the
  // objects the application state reads.
  auto records = runtime::state::SharedRecords::starting(firmware::initial_status());
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  auto device_thread = runtime::device_task::spawn(runtime::device_task::Handed{
      std::make_shared<WindowlessShell>(), records.status, records.activity, records.firmware, shutdown,
      std::make_shared<std::atomic<bool>>(false)});

  // The device thread does not read the command channel, so its end is let
  // go: a command is refused as "device runtime is not available" rather than
  // queued where nothing will take it.
  auto [commands, unread] = base::channel::unbounded<runtime::state::DeviceCommand>();
  { auto dropped = std::move(unread); }
  runtime::state::AppState state(false, std::move(records), std::move(commands), shutdown, std::move(device_thread));

  while (!stop_requested.load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The device thread says goodbye to the device before it ends.
  state.shutdown();
  base::logging::info("lib", "morvel companion stopped");
  return 0;
}

}  // namespace morvel
