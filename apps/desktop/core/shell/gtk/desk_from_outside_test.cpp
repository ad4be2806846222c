// The companion as it is started by hand, driven from outside by the device
// simulator on a pseudo-terminal: the port is given through the environment,
// and the simulated device's knob turn, press and hold come back as the
// general profile's frames. A web process of its window that is killed is
// replaced. However it is ended (a stop signal, a log-out, its display going
// away), it says goodbye to the device and exits cleanly, with none of the web
// engine's helpers left running.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "platform/process.hpp"
#include "shell/gtk/companion_from_outside.hpp"
#include "shell/gtk/outside_window.hpp"
#include "support/children.hpp"
#include "support/device_sim_client.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using outside::companion_environment;
using outside::current_device;
using outside::Drain;
using outside::PATIENCE;
using ::testing::Contains;
using ::testing::Not;
namespace process = platform::process;

// `shell_first`, when given, is a shell command run before the companion, in
// the shell that then becomes the companion, as a launcher's script does.
std::expected<process::Child, process::SpawnError> start_companion(const std::filesystem::path& home,
                                                                       const std::string& port,
                                                                       std::vector<std::string> arguments = {"--autostart"},
                                                                       const std::vector<std::string>& replaced = {},
                                                                       const std::string& shell_first = {}) {
  process::Command command{MORVEL_EXECUTABLE, std::move(arguments), companion_environment(home, port, replaced),
                           process::Stdio::Null, process::Stdio::Null, process::Stdio::Pipe};
  if (!shell_first.empty()) {
    command.args.insert(command.args.begin(), {"-c", shell_first + "\nexec \"$0\" \"$@\"", command.program});
    command.program = "/bin/sh";
  }
  return process::spawn(command);
}

// Whether the process handles `signal` itself rather than dying of it.
bool catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigCgt:")) return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1U) != 0;
  }
  return false;
}

std::string names(const std::vector<int>& signals) {
  std::string text;
  for (const int signal : signals) text += std::string(text.empty() ? "" : "+") + sigabbrev_np(signal);
  return text;
}

TEST(DeskFromOutside, TheGeneralProfilesFramesComeBackFromTheRunningCompanion) {
  morvel::test_support::TempDir home;
  const std::string port = (home.path() / "device").string();
  auto started = current_device(port);
  ASSERT_TRUE(started.has_value()) << started.error();
  auto& sim = *started;

  auto companion = start_companion(home.path(), port);
  ASSERT_TRUE(companion) << companion.error().text;
  {
    Drain drain(companion->stderr_pipe().get());
    ASSERT_TRUE(sim.wait_for("event confirm", PATIENCE)) << "the companion never shook hands";
    ASSERT_TRUE(sim.wait_for("event message ControlLabels", PATIENCE));

    ASSERT_TRUE(sim.command("inputs 1 rotary start step:cw step:cw end"));
    const auto shown = sim.wait_for("event message Presentation", PATIENCE);
    ASSERT_TRUE(shown);
    EXPECT_NE(shown->find("value=54/"), std::string::npos) << *shown;

    ASSERT_TRUE(sim.command("input 2 button:1 press"));
    const auto played = sim.wait_for("event message ActionFeedback kind=1 ", PATIENCE);
    ASSERT_TRUE(played);
    EXPECT_FALSE(played->ends_with("result=4")) << *played;

    ASSERT_TRUE(sim.command("input 3 knob hold"));
    const auto muted = sim.wait_for("event message ActionFeedback kind=2 ", PATIENCE);
    ASSERT_TRUE(muted);
    EXPECT_EQ(*muted, "event message ActionFeedback kind=2 result=1");

    ASSERT_EQ(::kill(companion->pid(), SIGTERM), 0);
    EXPECT_TRUE(sim.wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
  }
  const auto status = companion->wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  sim.stop();
}

// The companion started by hand against a current device, in a home of its
// own, with its log kept.
class CompanionRun {
 public:
  std::expected<void, std::string> start(std::vector<std::string> arguments = {"--autostart"},
                                         const std::vector<std::string>& replaced = {},
                                         const std::string& shell_first = {}) {
    const std::string port = (home_.path() / "device").string();
    auto device = current_device(port);
    if (!device) return std::unexpected(device.error());
    sim.emplace(std::move(*device));
    auto child = start_companion(home_.path(), port, std::move(arguments), replaced, shell_first);
    if (!child) return std::unexpected(child.error().text);
    companion.emplace(std::move(*child));
    drain_.emplace(companion->stderr_pipe().get());
    return {};
  }

  // Waits for the companion to end, up to the patience: whether it ended
  // well, and its log. One that does not end is killed, and its log says so.
  std::pair<bool, std::string> ended() {
    std::expected<std::optional<process::ExitStatus>, std::string> status = std::nullopt;
    const bool over = test_support::eventually(
        [&] {
          status = companion->try_wait();
          return !status || status->has_value();
        },
        PATIENCE);
    std::string stuck;
    if (!over) {
      stuck = test_support::threads_of(companion->pid());
      (void)companion->signal_group(SIGKILL);
      (void)companion->wait();
    }
    std::string log = drain_->stop();
    if (!over) log += "\n[the companion did not end in time and was killed; its threads were:]\n" + stuck;
    return {over && status && *status && (*status)->success(), std::move(log)};
  }

  // Waits until the companion's log holds `needle`.
  bool logs(std::string_view needle, std::chrono::milliseconds limit) { return drain_->shows(needle, limit); }
  // The companion's log so far.
  std::string log() { return drain_->text(); }

  // What became of a companion that has not done what was waited for: how it
  // ended, or, as it still runs, where each of its threads is.
  std::string whereabouts() {
    const auto state = companion->try_wait();
    if (!state) return state.error();
    if (!*state) return "it still runs; its threads:\n" + test_support::threads_of(companion->pid());
    return outside::how_it_ended(**state);
  }

  std::optional<test_support::DeviceSim> sim;
  std::optional<process::Child> companion;

 private:
  morvel::test_support::TempDir home_;
  std::optional<Drain> drain_;
};

// A virtual X server of the test's own, which the test ends as a log-out does.
class OwnDisplay {
 public:
  // One that has answered a client: a busy machine has shown a server that
  // announced its display and refused the first connection to it, as the
  // wrapper every window test runs in knows too. Such a server is ended and
  // another started in its place. As in the wrapper, the server never resets
  // when its last client leaves: a client that connects during the reset,
  // as the companion may just after that check, is dropped.
  static std::expected<OwnDisplay, std::string> start() {
    constexpr int ATTEMPTS = 3;
    std::string refused;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
      auto started = announced();
      if (!started) return started;
      if (started->answers()) return started;
      refused += fmt::format(" {} did not answer;", started->name());
      started->end();
    }
    return std::unexpected("the virtual X server never answered:" + refused);
  }

  const std::string& name() const { return name_; }

  // The server goes, and every connection to it with it.
  void end() {
    (void)server_.signal_group(SIGTERM);
    (void)server_.wait();
  }

 private:
  OwnDisplay(process::Child server, std::string name) : server_(std::move(server)), name_(std::move(name)) {}

  // A server that has written the number of the display it took, which it
  // does once it listens.
  static std::expected<OwnDisplay, std::string> announced() {
    auto server = process::spawn(process::Command{MORVEL_XVFB,
                                                  {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp",
                                                   "-noreset"},
                                                  std::nullopt, process::Stdio::Null, process::Stdio::Pipe,
                                                  process::Stdio::Null});
    if (!server) return std::unexpected(server.error().text);
    std::string number;
    char c = 0;
    pollfd entry{server->stdout_pipe().get(), POLLIN, 0};
    while (::poll(&entry, 1, 30'000) == 1 && ::read(entry.fd, &c, 1) == 1 && c != '\n') number += c;
    if (c != '\n' || number.empty()) return std::unexpected(std::string("the virtual X server did not start"));
    return OwnDisplay(std::move(*server), ":" + number);
  }

  // Whether a client is served on the display.
  bool answers() const {
    const auto probe = process::run(process::Command{"/usr/bin/xdotool", {"getdisplaygeometry"},
                                                     std::vector<std::string>{"DISPLAY=" + name_}},
                                    process::RunOptions{.time_limit = PATIENCE});
    return probe && probe->success();
  }

  process::Child server_;
  std::string name_;
};

TEST(DeskFromOutside, TheTestsDisplaysServeAClientThatComesJustAsTheLastOneLeft) {
  // A server that resets once its last client has gone drops a client that
  // connects during the reset, as the companion may just after a check.
  auto own = OwnDisplay::start();
  ASSERT_TRUE(own) << own.error();
  const char* wrapper = std::getenv("DISPLAY");
  ASSERT_NE(wrapper, nullptr) << "no display from the wrapper";
  for (const std::string& display : {std::string(wrapper), own->name()}) {
    SCOPED_TRACE(display);
    int dropped = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
      xcb_connection_t* client = xcb_connect(display.c_str(), nullptr);
      if (xcb_connection_has_error(client) != 0) ++dropped;
      xcb_disconnect(client);
    }
    EXPECT_EQ(dropped, 0) << "of 100 clients, one after the other";
  }
}

TEST(DeskFromOutside, ALostDisplayEndsTheCompanionWithAGoodbye) {
  // At a log-out the display often goes first, whether the window is hidden
  // (started at login) or on screen.
  struct Case {
    std::string_view name;
    std::vector<std::string> arguments;
    std::string_view shown;
  };
  for (const auto& c : {Case{"hidden", {"--autostart"}, ""}, Case{"shown", {}, "first paint window=main"}}) {
    SCOPED_TRACE(c.name);
    auto display = OwnDisplay::start();
    ASSERT_TRUE(display) << display.error();
    CompanionRun run;
    const auto started = run.start(c.arguments, {"DISPLAY=" + display->name(), "GDK_BACKEND=x11"});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(run.sim->wait_for("event confirm", PATIENCE))
        << "the companion never shook hands; " << run.whereabouts() << "\nits log: " << run.log();
    if (!c.shown.empty()) {
      ASSERT_TRUE(run.logs(c.shown, PATIENCE)) << "the window never showed; " << run.whereabouts();
    }

    const pid_t group = run.companion->pid();
    display->end();
    EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
    const auto [ended_well, log] = run.ended();
    // Seen as its end is: the web engine's helpers are in its group.
    EXPECT_FALSE(test_support::group_alive(group)) << "a helper outlived the companion";
    EXPECT_TRUE(ended_well) << log;
    EXPECT_NE(log.find("morvel companion stopped"), std::string::npos) << log;
  }
}

// What the way out logs as it waits for the web engine's helpers to end by
// themselves, at the debug level of the shell's log.
constexpr std::string_view WAITING_FOR_HELPERS = "shell: waiting for the web engine's helpers to end pids=";

// The helpers the way out waited for, as its log names them; none when it
// waited for none.
std::vector<pid_t> helpers_waited_for(const std::string& log) {
  std::vector<pid_t> pids;
  const auto at = log.find(WAITING_FOR_HELPERS);
  if (at == std::string::npos) return pids;
  const auto from = at + WAITING_FOR_HELPERS.size();
  std::istringstream list(log.substr(from, log.find_first_of(" \n", from) - from));
  for (std::string pid; std::getline(list, pid, ',');) pids.push_back(static_cast<pid_t>(std::stoi(pid)));
  return pids;
}

TEST(DeskFromOutside, ADisplayLostWhileTheWayOutWaitsForTheHelpersEndsTheCompanionCleanly) {
  // At a log-out the stop signal may come first, and the display go while
  // the companion waits for its helpers to end. Its web processes, held
  // stopped, keep it waiting.
  auto display = OwnDisplay::start();
  ASSERT_TRUE(display) << display.error();
  CompanionRun run;
  const auto started =
      run.start({}, {"DISPLAY=" + display->name(), "GDK_BACKEND=x11", "MORVEL_LOG=info,shell=debug"});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(run.sim->wait_for("event confirm", PATIENCE))
      << "the companion never shook hands; " << run.whereabouts() << "\nits log: " << run.log();
  ASSERT_TRUE(run.logs("first paint window=main", PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
  // The main window's, and the splash's if it has not gone yet: that one may
  // end as it is stopped.
  const pid_t pid = run.companion->pid();
  const auto web = test_support::running_children_named(pid, "WebKitWebProcess");
  for (const pid_t helper : web) ASSERT_TRUE(::kill(helper, SIGSTOP) == 0 || errno == ESRCH);
  const auto stopped = [](pid_t helper) { return test_support::state_of(helper) == 'T'; };
  const auto stopped_or_ended = [](pid_t helper) {
    const auto state = test_support::state_of(helper);
    return !state || *state == 'T' || *state == 'Z';
  };
  ASSERT_TRUE(test_support::eventually([&] { return std::ranges::all_of(web, stopped_or_ended); }, PATIENCE));
  ASSERT_TRUE(std::ranges::any_of(web, stopped)) << "no web process was left to stop";

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
  ASSERT_TRUE(run.logs(WAITING_FOR_HELPERS, PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
  display->end();
  const auto [ended_well, log] = run.ended();
  // Seen as its end is: the web engine's helpers are in its group.
  EXPECT_FALSE(test_support::group_alive(pid)) << "a helper outlived the companion";
  EXPECT_TRUE(ended_well) << log;
  EXPECT_NE(log.find("the display is gone; stopping", log.find(WAITING_FOR_HELPERS)), std::string::npos)
      << "the display's loss was not seen as the companion waited: " << log;
}

TEST(DeskFromOutside, WhatTheCompanionWasHandedAsItStartedIsNeitherWaitedForNorEndedOnItsWayOut) {
  // A launcher's script leaves a job of its own running as it hands over,
  // and the job becomes the companion's child.
  CompanionRun run;
  const auto started = run.start({}, {"MORVEL_LOG=info,shell=debug"}, "sleep 600 &");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(run.logs("first paint window=main", PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
  const pid_t pid = run.companion->pid();
  const auto jobs = test_support::running_children_named(pid, "sleep");
  ASSERT_EQ(jobs.size(), 1U) << "the launcher's job is not the companion's child";
  const pid_t job = jobs.front();
  // Held, so that no other process is taken for it once it has ended, and
  // killed once the test is over.
  struct Held {
    process::UniqueFd fd;
    ~Held() { (void)::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0U); }
  } held{process::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, job, 0U)))};
  ASSERT_TRUE(held.fd);

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const auto [ended_well, log] = run.ended();
  EXPECT_TRUE(ended_well) << log;
  pollfd end{held.fd.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&end, 1, 0), 0) << "the launcher's job was ended: " << log;
  // Nor was it waited for: the way out waited for the helpers alone, and
  // they ended before the companion did (they are in its group, as the job is).
  EXPECT_THAT(helpers_waited_for(log), Not(Contains(job))) << "the way out waited for the launcher's job: " << log;
  EXPECT_EQ(test_support::running_in_group(pid), std::vector<pid_t>{job}) << "a helper outlived the companion";
}

// The companion's tray menu as a panel sees it on the session bus.
class PanelMenu {
 public:
  static constexpr const char* PATH = "/org/ayatana/NotificationItem/morvel/Menu";
  static constexpr const char* INTERFACE = "com.canonical.dbusmenu";
  static constexpr std::chrono::milliseconds PROBE_WAIT{2000};

  // The menu the process `pid` serves, once it serves one.
  static std::expected<PanelMenu, std::string> of(pid_t pid, std::chrono::milliseconds limit) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) return std::unexpected(failure(error));
    PanelMenu menu(bus);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& name : menu.names_of(pid)) {
        // Another of its connections (the accessibility bridge's) may leave
        // the question unanswered: it is not waited on for long.
        if (auto layout = menu.call(name, "GetLayout", g_variant_new("(iias)", 0, -1, nullptr), PROBE_WAIT)) {
          menu.name_ = name;
          menu.layout_ = *layout;
          return menu;
        }
      }
      std::this_thread::sleep_for(50ms);
    }
    return std::unexpected(std::string("the companion's tray menu never showed on the session bus"));
  }

  PanelMenu(PanelMenu&& other) noexcept
      : bus_(std::exchange(other.bus_, nullptr)), name_(std::move(other.name_)), layout_(std::move(other.layout_)) {}
  PanelMenu& operator=(PanelMenu&&) = delete;
  ~PanelMenu() {
    if (bus_ != nullptr) g_object_unref(bus_);
  }

  // The id of the top-level item with this label.
  std::optional<std::int32_t> item(std::string_view label) const {
    GVariant* layout = g_variant_parse(nullptr, layout_.c_str(), nullptr, nullptr, nullptr);
    if (layout == nullptr) return std::nullopt;
    std::optional<std::int32_t> found;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize index = 0; index < g_variant_n_children(children) && !found; ++index) {
      GVariant* boxed = g_variant_get_child_value(children, index);
      GVariant* child = g_variant_get_variant(boxed);
      std::int32_t id = 0;
      GVariant* properties = nullptr;
      g_variant_get_child(child, 0, "i", &id);
      properties = g_variant_get_child_value(child, 1);
      const char* text = nullptr;
      if (g_variant_lookup(properties, "label", "&s", &text) && text == label) found = id;
      g_variant_unref(properties);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    return found;
  }

  // Clicks the item as a panel does; the error text when the click is not
  // answered.
  std::expected<void, std::string> click(std::int32_t id) {
    auto answered = call(name_, "Event", g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0U));
    if (!answered) return std::unexpected(answered.error());
    return {};
  }

 private:
  explicit PanelMenu(GDBusConnection* bus) : bus_(bus) {}

  static std::string failure(GError* error) {
    std::string text = error != nullptr ? error->message : "no answer";
    g_clear_error(&error);
    return text;
  }

  // The unique bus names the process holds.
  std::vector<std::string> names_of(pid_t pid) {
    std::vector<std::string> held;
    GVariant* names = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (names == nullptr) return held;
    GVariantIter* iter = nullptr;
    const char* name = nullptr;
    g_variant_get(names, "(as)", &iter);
    while (g_variant_iter_loop(iter, "&s", &name)) {
      if (name[0] != ':') continue;
      GVariant* owner = g_dbus_connection_call_sync(
          bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
          g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (owner == nullptr) continue;
      guint32 owner_pid = 0;
      g_variant_get(owner, "(u)", &owner_pid);
      g_variant_unref(owner);
      if (static_cast<pid_t>(owner_pid) == pid) held.emplace_back(name);
    }
    g_variant_iter_free(iter);
    g_variant_unref(names);
    return held;
  }

  // A method of the menu; its answer printed, or the error text.
  std::expected<std::string, std::string> call(const std::string& name, const char* method, GVariant* arguments,
                                               std::chrono::milliseconds wait = 25s) {
    GError* error = nullptr;
    GVariant* answer =
        g_dbus_connection_call_sync(bus_, name.c_str(), PATH, INTERFACE, method, arguments, nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, static_cast<int>(wait.count()), nullptr, &error);
    if (answer == nullptr) return std::unexpected(failure(error));
    gchar* printed = g_variant_print(answer, TRUE);
    std::string text = printed;
    g_free(printed);
    g_variant_unref(answer);
    return text;
  }

  GDBusConnection* bus_;
  std::string name_;
  std::string layout_;
};

TEST(DeskFromOutside, QuitFromThePanelsTrayMenuEndsTheCompanionWithAGoodbye) {
  CompanionRun run;
  const auto started = run.start();
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(run.sim->wait_for("event confirm", PATIENCE))
      << "the companion never shook hands; " << run.whereabouts() << "\nits log: " << run.log();
  auto menu = PanelMenu::of(run.companion->pid(), PATIENCE);
  ASSERT_TRUE(menu) << menu.error();
  const auto quit = menu->item("Quit");
  ASSERT_TRUE(quit) << "no Quit in the tray menu";

  // The panel hears its click answered, even as the program ends.
  const auto clicked = menu->click(*quit);
  EXPECT_TRUE(clicked) << clicked.error();
  EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
  const auto [ended_well, log] = run.ended();
  EXPECT_TRUE(ended_well) << log;
  EXPECT_NE(log.find("morvel companion stopped"), std::string::npos) << log;
}

TEST(DeskFromOutside, ALogOutOrAStopSignalEndsTheCompanionWithAGoodbye) {
  // A log-out sends SIGHUP, alone or right behind SIGTERM.
  for (const std::vector<int>& signals : {std::vector<int>{SIGHUP}, std::vector<int>{SIGTERM, SIGHUP},
                                          std::vector<int>{SIGINT, SIGHUP}}) {
    SCOPED_TRACE(names(signals));
    CompanionRun run;
    const auto started = run.start();
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(run.sim->wait_for("event confirm", PATIENCE))
        << "the companion never shook hands; " << run.whereabouts() << "\nits log: " << run.log();

    for (const int signal : signals) ASSERT_EQ(::kill(run.companion->pid(), signal), 0);
    EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
    const auto [ended_well, log] = run.ended();
    EXPECT_TRUE(ended_well) << log;
    EXPECT_NE(log.find("morvel companion stopped"), std::string::npos) << log;
  }
}

// What a shut-down that left a thread running says as the program ends.
constexpr std::string_view THREADS_LEFT = "threads still running as the program ends";

TEST(DeskFromOutside, AStopDuringAStartByHandEndsTheCompanionCleanlyWhereverItComes) {
  // Started by hand, the start-up watcher runs: the stop may find it before
  // the page is ready, with the splash up or fading, or just done.
  enum class Stop { Term, HangUp, Quit };
  struct Case {
    std::string_view moment;
    // Waited for in the log before the stop; empty: the signals taken over.
    std::string_view after;
    Stop stop;
  };
  const Case cases[] = {
      {"as the signals are taken over", "", Stop::Term},
      {"as the signals are taken over", "", Stop::HangUp},
      {"as the set-up begins", "morvel companion started", Stop::Term},
      {"as the set-up begins", "morvel companion started", Stop::HangUp},
      {"with the tray up", "", Stop::Quit},
      {"as the main window shows", "first paint window=main", Stop::Term},
      {"as the main window shows", "first paint window=main", Stop::HangUp},
      {"as the main window shows", "first paint window=main", Stop::Quit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{}, {}", c.moment,
                             c.stop == Stop::Quit ? "Quit" : sigabbrev_np(c.stop == Stop::Term ? SIGTERM : SIGHUP)));
    CompanionRun run;
    const auto started = run.start({});
    ASSERT_TRUE(started) << started.error();
    const pid_t pid = run.companion->pid();
    if (!c.after.empty()) {
      ASSERT_TRUE(run.logs(c.after, PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
    } else if (c.stop != Stop::Quit) {
      ASSERT_TRUE(test_support::eventually([pid] { return catches(pid, SIGTERM) && catches(pid, SIGHUP); }, PATIENCE))
          << "the companion never took the signals over";
    }
    if (c.stop == Stop::Quit) {
      auto menu = PanelMenu::of(pid, PATIENCE);
      ASSERT_TRUE(menu) << menu.error();
      const auto quit = menu->item("Quit");
      ASSERT_TRUE(quit) << "no Quit in the tray menu";
      // Answered or not, as the program ends.
      (void)menu->click(*quit);
    } else {
      ASSERT_EQ(::kill(pid, c.stop == Stop::Term ? SIGTERM : SIGHUP), 0);
    }

    const auto [ended_well, log] = run.ended();
    ASSERT_TRUE(ended_well) << log;
    EXPECT_EQ(log.find(THREADS_LEFT), std::string::npos) << log;
    const auto stopped = log.find("morvel companion stopped");
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_EQ(log.find("splash", stopped), std::string::npos) << "the watcher went on after the shut-down: " << log;
  }
}

TEST(DeskFromOutside, AKilledWebProcessIsReplacedAndTheWindowsPageLoadedAgain) {
  // The assets the pages load are logged at this level.
  CompanionRun run;
  const auto started = run.start({}, {"MORVEL_LOG=info,shell=debug"});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(run.logs("first paint window=main", PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
  ASSERT_TRUE(run.sim->wait_for("event confirm", PATIENCE)) << "the companion never shook hands";
  // The main window's, once the splash (if one showed) has gone with its own.
  const pid_t pid = run.companion->pid();
  std::vector<pid_t> web;
  ASSERT_TRUE(test_support::eventually(
      [&] {
        web = test_support::running_children_named(pid, "WebKitWebProcess");
        return web.size() == 1;
      },
      PATIENCE))
      << web.size() << " web processes";

  const pid_t killed = web.front();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  constexpr std::string_view WARNED = "shell: a window's web process ended; its page is loaded again window=main reason=crashed";
  ASSERT_TRUE(run.logs(WARNED, PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
  // A new process, which the page is loaded in again.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        web = test_support::running_children_named(pid, "WebKitWebProcess");
        return web.size() == 1 && web.front() != killed;
      },
      PATIENCE))
      << web.size() << " web processes";
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const std::string log = run.log();
        return log.find("shell: page asset served path=/index.html", log.find(WARNED)) != std::string::npos;
      },
      PATIENCE))
      << "the page was not loaded again: " << run.log();

  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
  const auto [ended_well, log] = run.ended();
  EXPECT_TRUE(ended_well) << log;
}

// What the companion logs, at the shell's debug level, as its main window's
// web process ends, and as the main page is served.
constexpr std::string_view PAGE_LOADED_AGAIN =
    "shell: a window's web process ended; its page is loaded again window=main reason=crashed";
constexpr std::string_view MAIN_PAGE_SERVED = "shell: page asset served path=/index.html";

// Waits until the web process has given the engine its process id, which it
// does first thing on a socket it was handed as its third argument, closing
// that socket at once: the engine ends the whole program for a helper that
// dies before it has. Seen as the descriptor closed, or another file in its
// place (a descriptor is reused lowest first, and the process starts with
// few). A process seen in the middle of its exec shows no arguments yet.
testing::AssertionResult told_its_id(pid_t web) {
  std::vector<std::string> arguments;
  test_support::eventually(
      [&] {
        std::ifstream in(fmt::format("/proc/{}/cmdline", web));
        arguments.clear();
        for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
        return arguments.size() >= 4 || !std::filesystem::exists(fmt::format("/proc/{}", web));
      },
      PATIENCE);
  if (arguments.size() < 4) {
    return testing::AssertionFailure() << "the web process shows no socket for its id among its arguments: "
                                       << arguments.size() << " of them";
  }
  const auto descriptor = fmt::format("/proc/{}/fd/{}", web, arguments[3]);
  std::error_code error;
  const auto handed = std::filesystem::read_symlink(descriptor, error);
  const bool told = error || test_support::eventually(
                                 [&] {
                                   const auto now = std::filesystem::read_symlink(descriptor, error);
                                   return error || now != handed;
                                 },
                                 PATIENCE);
  if (!told) return testing::AssertionFailure() << "the web process never gave the engine its id";
  if (!std::filesystem::exists(fmt::format("/proc/{}", web))) {
    return testing::AssertionFailure() << "the web process ended by itself";
  }
  return testing::AssertionSuccess();
}

// Kills the companion's first web process after it has started and before
// its page has loaded. The companion, which serves the page, is held
// (stopped) from the moment the process shows until it has ended, so the
// page cannot load meanwhile; it takes the process a while longer to start
// than the test to see it.
testing::AssertionResult kill_first_web_process_before_its_page(CompanionRun& run) {
  const pid_t companion = run.companion->pid();
  std::vector<pid_t> web;
  test_support::eventually(
      [&] {
        web = test_support::running_children_named(companion, "WebKitWebProcess");
        return !web.empty();
      },
      PATIENCE);
  if (web.size() != 1) return testing::AssertionFailure() << web.size() << " web processes; " << run.whereabouts();
  if (::kill(companion, SIGSTOP) != 0) return testing::AssertionFailure() << "the companion could not be held";
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{companion};
  if (auto told = told_its_id(web.front()); !told) return told;
  // The companion logs as it serves, line by line: what it served before it
  // was held is in the log by now.
  if (run.log().find(MAIN_PAGE_SERVED) != std::string::npos) {
    return testing::AssertionFailure() << "the page was served before the companion was held";
  }
  if (::kill(web.front(), SIGKILL) != 0) return testing::AssertionFailure() << "the kill failed";
  if (!test_support::ends_within(web.front(), PATIENCE)) {
    return testing::AssertionFailure() << "the killed process runs on";
  }
  return testing::AssertionSuccess();
}

TEST(DeskFromOutside, AWebProcessKilledBeforeItsPageLoadedIsReplacedAndThePageAnswers) {
  // Started by hand: the splash waits for the page meanwhile. The assets the
  // pages load are logged at this level.
  CompanionRun run;
  const auto started = run.start({}, {"MORVEL_LOG=info,shell=debug"});
  ASSERT_TRUE(started) << started.error();
  // The first web process is the main window's: the splash opens later.
  ASSERT_TRUE(kill_first_web_process_before_its_page(run));
  ASSERT_TRUE(run.logs(PAGE_LOADED_AGAIN, PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();

  // The window loads the page it was opened with in a new process, draws it
  // and takes keys.
  EXPECT_TRUE(test_support::eventually(
      [&] {
        const std::string log = run.log();
        return log.find(MAIN_PAGE_SERVED, log.find(PAGE_LOADED_AGAIN)) != std::string::npos;
      },
      PATIENCE))
      << "the page was not loaded again: " << run.log();
  ASSERT_TRUE(run.logs("first paint window=main", PATIENCE)) << run.whereabouts() << "\nits log: " << run.log();
  EXPECT_TRUE(outside::tab_shows_a_ring(run.companion->pid(), PATIENCE));

  ASSERT_EQ(::kill(run.companion->pid(), SIGTERM), 0);
  EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
  const auto [ended_well, log] = run.ended();
  EXPECT_TRUE(ended_well) << log;
}

TEST(DeskFromOutside, ASignalDuringStartUpEndsTheCompanionOnceItHasStarted) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    CompanionRun run;
    const auto started = run.start();
    ASSERT_TRUE(started) << started.error();
    // Sent as soon as the companion takes the signals over, long before its
    // device thread and its loop run.
    const pid_t pid = run.companion->pid();
    ASSERT_TRUE(test_support::eventually(
        [pid] { return catches(pid, SIGTERM) && catches(pid, SIGINT) && catches(pid, SIGHUP); }, PATIENCE))
        << "the companion never took the signals over";
    ASSERT_EQ(::kill(pid, signal), 0);

    // One that does not end is not waited for again below.
    const auto [ended_well, log] = run.ended();
    ASSERT_TRUE(ended_well) << log;
    // Started whole, then the one shut-down, which leaves no thread running.
    const auto up = log.find("morvel companion started");
    EXPECT_NE(up, std::string::npos) << log;
    EXPECT_NE(log.find("morvel companion stopped", up), std::string::npos) << log;
    EXPECT_EQ(log.find(THREADS_LEFT), std::string::npos) << log;
    // A device it reached before the shut-down was told goodbye.
    if (run.sim->wait_for("event confirm", 0ms)) {
      EXPECT_TRUE(run.sim->wait_for("event goodbye reason=1", PATIENCE));
    }
  }
}

}  // namespace
