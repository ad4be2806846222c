// The command table behind the real window: an action test started by the
// page waits for its outcome off the main thread while the main loop goes on
// answering the page's other calls.

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/commands/table.hpp"
#include "runtime/readiness.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/temp_dir.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using runtime::state::DeviceCommand;
using test_support::spin_until;

TEST(CommandsInTheWindow, AnActionTestAnswersItsOutcomeWhileTheMainLoopAnswersOtherCalls) {
  morvel::test_support::TempDir data;
  auto created = GtkShell::create(test_support::context(), data.path());
  ASSERT_TRUE(created) << created.error();
  std::shared_ptr<GtkShell> shell = std::move(*created);

  auto [commands, device_end] = base::channel::unbounded<DeviceCommand>();
  firmware::FirmwareStatus firmware;
  auto state = std::make_shared<runtime::state::AppState>(
      false, runtime::state::SharedRecords::starting(firmware), std::move(commands),
      std::make_shared<std::atomic<bool>>(false), std::nullopt);
  auto readiness = std::make_shared<runtime::Readiness>();
  shell->manage(state);
  shell->manage(readiness);
  ipc::commands::TaskPool tasks;
  shell->set_command_handler(
      [&, table = ipc::commands::command_handler(*shell, tasks)](PageCall call, Reply reply) {
        const bool ready_report = call.name == "app_ready";
        table(std::move(call), std::move(reply));
        if (ready_report && readiness->is_ready()) (void)shell->show_window("main");
      });
  ASSERT_TRUE(shell->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell->window_visible("main"); }));

  auto run_js = [&](std::string body) { return test_support::run_js(*shell, "main", std::move(body)); };

  EXPECT_EQ(run_js("window.__test = window.__MORVEL__.invoke('test_action', {action: {kind: 'playPause'}})"
                   "  .then((v) => { window.__settled = true; return v; });"
                   "return 'started';"),
            "\"started\"");
  std::optional<DeviceCommand::TestAction> test;
  ASSERT_TRUE(spin_until([&] {
    if (auto command = device_end.try_recv()) {
      if (auto* asked = std::get_if<DeviceCommand::TestAction>(&command->value)) test = std::move(*asked);
    }
    return test.has_value();
  }));

  // The test waits; the page's other calls are answered meanwhile.
  EXPECT_EQ(run_js("return (await window.__MORVEL__.invoke('get_connection_status')).connection;"),
            "\"disconnected\"");
  EXPECT_EQ(run_js("return await window.__MORVEL__.invoke('list_states');"),
            R"(["booting","idle","happy","busy","sleeping","offline"])");
  EXPECT_EQ(run_js("return window.__settled === undefined;"), "true");

  EXPECT_EQ(test->reply.offer(desk::actions::Outcome{true, 4}), base::channel::Offer::Ok);
  // The page's own text of the answer: a value handed out of the page keeps
  // no key order.
  EXPECT_EQ(run_js("return JSON.stringify(await window.__test);"),
            nlohmann::json(R"({"action":"playPause","result":"error","permissionRequired":true})").dump());
  // A refused argument reaches the page as its text.
  EXPECT_EQ(run_js("return await window.__MORVEL__.invoke('set_brightness', {step: 2.5}).catch((e) => e);"),
            R"("invalid args `step` for command `set_brightness`: invalid type: floating point `2.5`, expected u8")");
}

}  // namespace
}  // namespace shell::gtk
