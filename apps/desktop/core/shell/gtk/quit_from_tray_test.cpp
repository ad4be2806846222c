// The companion's own set-up on a real display: the tray shows the
// connection as the device thread publishes it, and Quit from the tray ends
// the loop without waiting for the device thread even while the device
// thread keeps publishing changes (each of which refreshes the tray). The
// click tells the device thread to stop at once; the shut-down after the
// loop joins it, as for a stop signal.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/startup.hpp"
#include "runtime/state.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_names.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using platform::host_events::HostSignal;
using platform::host_events::HostSignalKind;
using test_support::context;
using test_support::spin_until;

// The device thread as the program starts it, but with no serial ports to
// look at: its connection status changes only with the host's lock state.
base::thread::JoinHandle device_thread_without_ports(runtime::device_task::Handed handed) {
  runtime::device_task::Environment environment;
  environment.ports.list = [] { return std::vector<device::discovery::PortCandidate>{}; };
  return runtime::device_task::spawn(std::move(handed), std::move(environment));
}

std::vector<std::string> texts(const std::vector<TrayItem>& items) {
  std::vector<std::string> shown;
  for (const auto& item : items) shown.push_back(item.text);
  return shown;
}

TEST(QuitFromTheTray, EndsTheLoopWithoutWaitingForTheDeviceThreadWhileItPublishes) {
  morvel::test_support::TempDir data;
  auto created = GtkShell::create(context(), data.path());
  ASSERT_TRUE(created) << created.error();
  std::shared_ptr<GtkShell> shell = std::move(*created);
  ASSERT_TRUE(shell->open_configured_windows());

  std::optional<base::channel::Sender<HostSignal>> signals;
  runtime::startup::Setup setup;
  setup.arguments = {"morvel", "--autostart"};
  setup.package = context().package;
  setup.steps.spawn_device = device_thread_without_ports;
  setup.steps.start_host_events = [&](base::channel::Sender<HostSignal> sender) {
    signals.emplace(std::move(sender));
    return runtime::state::HostEventsHandle{};
  };
  ASSERT_TRUE(runtime::startup::setup_app(shell, std::move(setup)));
  ASSERT_TRUE(signals);
  ASSERT_TRUE(spin_until([&] { return !shell->tray_items().empty() && shell->tray_items().front().text == "Not connected"; }));
  EXPECT_THAT(texts(shell->tray_items()), testing::ElementsAre("Not connected", "Open Morvel", "Launch at login", "Quit"));
  EXPECT_EQ(shell->tray_tooltip(), "Morvel · Desktop 0.3.1");

  // The screen locks and unlocks over and over: every turn of the device
  // thread publishes a changed status and refreshes the tray.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    bool locked = false;
    while (!stop) {
      locked = !locked;
      (void)signals->send(HostSignal{std::nullopt, locked ? HostSignalKind::Locked : HostSignalKind::Unlocked});
      std::this_thread::sleep_for(20ms);
    }
  });
  EXPECT_TRUE(spin_until([&] { return shell->tray_items().front().text == "Paused while locked"; }));
  EXPECT_TRUE(spin_until([&] { return shell->tray_items().front().text == "Not connected"; }));

  // Quit is clicked from inside the running loop, as a user's click arrives.
  // It ends the loop and tells the device thread to stop, without joining
  // it: joined inside the click, the thread held the loop still while
  // whatever it waited for from the main thread ran out its time.
  bool clicked = false;
  ASSERT_TRUE(shell->post_to_main([&] { clicked = shell->click_tray_item("quit"); }));
  const int code = shell->run();
  stop = true;
  flipper.join();

  EXPECT_TRUE(clicked);
  EXPECT_EQ(code, 0);
  auto state = shell->try_state<runtime::state::AppState>();
  ASSERT_TRUE(state);
  // Set by the click itself, before the loop ended: the device thread opens
  // no port and greets no device while the program winds down.
  EXPECT_TRUE(state->shutdown_flag->load());
  // The program's shut-down after the loop joins the device thread.
  runtime::startup::on_exit(*shell);
  EXPECT_TRUE(state->shutdown_flag->load());
  EXPECT_FALSE(morvel::test_support::thread_names().contains("morvel-device"));
}

}  // namespace
}  // namespace shell::gtk
