// The main page in the real window following the device thread as the
// program runs it, against the device simulator on a pseudo-terminal: the
// ready report, the connection pill and its notices as the device comes and
// goes, and screenshots left in the build folder.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "activity/log.hpp"
#include "catalog/catalog.hpp"
#include "device/discovery.hpp"
#include "device/identity.hpp"
#include "firmware/firmware.hpp"
#include "ipc/dto/connection.hpp"
#include "platform/hostsim/simulation.hpp"
#include "runtime/device_task.hpp"
#include "runtime/state.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/device_sim_client.hpp"
#include "support/temp_dir.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using test_support::spin_until;

// Notes every notice the page shows from now on, in order, as "type: title",
// however briefly it stays: a notice leaves after a few seconds, which a
// loaded machine may take before the test looks.
constexpr std::string_view NOTE_NOTICES = R"(
  window.__notices = [];
  const note = () => {
    for (const toast of document.querySelectorAll("[data-sonner-toast]")) {
      if (toast.__noted) continue;
      toast.__noted = true;
      window.__notices.push(toast.dataset.type + ": " + toast.querySelector("[data-title]")?.textContent);
    }
  };
  new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
  return true;)";
// The notices noted so far, one a line.
constexpr std::string_view NOTICES = R"(return window.__notices.join("\n");)";

TEST(LiveWindow, PillAndNoticesFollowTheSimulatedDevice) {
  (void)platform::hostsim::sim().reset();
  morvel::test_support::TempDir data;
  const std::string port = testing::TempDir() + "morvel-live-window-" + std::to_string(::getpid());
  auto started = ::test_support::DeviceSim::start({"--link", port});
  ASSERT_TRUE(started) << started.error();
  std::optional<::test_support::DeviceSim> sim(std::move(*started));
  const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  ASSERT_TRUE(sim->command("identity " + std::to_string(legacy.product) + " " + std::to_string(legacy.board)));
  // Plugged in only once the page is up, so the page sees the device come.
  std::atomic<bool> plugged{false};

  auto created = GtkShell::create(test_support::context(), data.path());
  ASSERT_TRUE(created) << created.error();
  std::shared_ptr<GtkShell> shell = std::move(*created);

  const auto status = runtime::state::make_shared_connection_status();
  const auto shutdown = std::make_shared<std::atomic<bool>>(false);
  runtime::device_task::Environment environment;
  const auto id = device::discovery::default_allowlist().front();
  environment.ports.list = [&plugged, port, id]() -> std::vector<device::discovery::PortCandidate> {
    if (!plugged.load() || !std::filesystem::exists(port)) return {};
    return {{port, id.vendor, id.product}};
  };
  auto thread = runtime::device_task::spawn(
      runtime::device_task::Handed{shell, status, std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY),
                                   runtime::state::make_shared_firmware_status(firmware::initial_status()), shutdown,
                                   std::make_shared<std::atomic<bool>>(false)},
      std::move(environment));

  // The two commands the page needs here; the rest are refused, which the
  // page survives.
  int ready_reports = 0;
  shell->set_command_handler([&](PageCall call, Reply reply) {
    if (call.name == "get_connection_status") {
      reply.resolve(ipc::dto::to_json(status->with_locked([](const ipc::dto::ConnectionStatusDto& now) { return now; })));
    } else if (call.name == "app_ready") {
      ++ready_reports;
      (void)shell->show_window("main");
      reply.resolve(nullptr);
    } else {
      reply.reject("command " + call.name + " not found");
    }
  });

  ASSERT_TRUE(shell->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return ready_reports > 0; }, 60s)) << "the page never reported ready";
  ASSERT_TRUE(test_support::page_shows(*shell, "main", "#connection", "Not connected"));
  ASSERT_EQ(test_support::run_js(*shell, "main", std::string(NOTE_NOTICES)), "true");

  plugged = true;
  ASSERT_TRUE(test_support::page_shows(*shell, "main", "#connection", "Connected", 30s));
  ASSERT_TRUE(spin_until([&] { return test_support::run_js(*shell, "main", std::string(NOTICES)) == "\"success: Morvel connected\""; }))
      << test_support::run_js(*shell, "main", std::string(NOTICES));
  EXPECT_TRUE(test_support::settle_page(*shell, "main"));
  EXPECT_TRUE(shell->screenshot("main", std::filesystem::path(MORVEL_BUILD_DIR) / "gui-live-connected.png"));

  // The simulated Mac muted: Home says so from the next desk status, which
  // the device thread reads once a second (its cadence is the device
  // thread's own tests' to time).
  ASSERT_TRUE(test_support::page_shows(*shell, "main", "[data-mute]", "Sound on"));
  platform::hostsim::sim().set_output_mute(platform::hostsim::STANDARD_OUTPUT, true);
  ASSERT_TRUE(test_support::page_shows(*shell, "main", "[data-mute]", "Muted", 30s));

  sim->stop();
  sim.reset();
  ASSERT_TRUE(test_support::page_shows(*shell, "main", "#connection", "Reconnecting…", 30s));
  // The warning is the only notice since.
  ASSERT_TRUE(spin_until([&] {
    const auto shown = nlohmann::json::parse(test_support::run_js(*shell, "main", std::string(NOTICES)), nullptr, false);
    return shown == "success: Morvel connected\nwarning: Morvel disconnected — reconnecting automatically";
  })) << test_support::run_js(*shell, "main", std::string(NOTICES));
  EXPECT_TRUE(test_support::settle_page(*shell, "main"));
  EXPECT_TRUE(shell->screenshot("main", std::filesystem::path(MORVEL_BUILD_DIR) / "gui-live-reconnecting.png"));
  EXPECT_EQ(ready_reports, 1);

  shutdown->store(true, std::memory_order_release);
  thread.join();
  std::filesystem::remove(port);
}

}  // namespace
}  // namespace shell::gtk
