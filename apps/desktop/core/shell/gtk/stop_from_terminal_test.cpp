// The companion run from a terminal as a shell runs a command: its group is
// the terminal's foreground group, and the web engine's helpers join it as
// they are launched. A Ctrl-C typed there, or a SIGTERM or SIGHUP sent to
// the whole group (a closed terminal's hang-up, `kill -- -PGID`, a log-out
// that signals every process of the session), reaches the companion and its
// helpers together. At any moment of start-up, even while a helper is being
// launched, it ends the companion as a stop sent to it alone does: status 0,
// "morvel companion stopped", a goodbye to the device it greeted, and no
// helper left behind, not even for a moment. A stop the companion was
// started ignoring (nohup's hang-up, a Ctrl-C to a script's background job)
// ends neither it nor its helpers: its window's page stays live.

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "shell/gtk/companion_from_outside.hpp"
#include "shell/gtk/outside_window.hpp"
#include "support/children.hpp"
#include "support/patience.hpp"
#include "support/temp_dir.hpp"
#include "support/terminal_job.hpp"

namespace {

using namespace std::chrono_literals;
using outside::PATIENCE;
namespace process = platform::process;

enum class Stop { CtrlC, GroupTerm, GroupHangUp };

std::string_view name_of(Stop stop) {
  switch (stop) {
    case Stop::CtrlC:
      return "Ctrl-C on the terminal";
    case Stop::GroupTerm:
      return "SIGTERM to the group";
    case Stop::GroupHangUp:
      return "SIGHUP to the group";
  }
  return "?";
}

// The moment of start-up the stop comes at: once the log holds a line, or
// as soon as the companion has started so many helpers in its group.
struct Moment {
  std::string_view name;
  std::string_view logged = {};
  std::size_t helpers = 0;
};

// The companion started by hand from a terminal against a current device, in
// a home of its own.
class TerminalRun {
 public:
  std::expected<void, std::string> start(const std::vector<int>& ignored = {}) {
    const std::string port = (home_.path() / "device").string();
    auto device = outside::current_device(port);
    if (!device) return std::unexpected(device.error());
    sim.emplace(std::move(*device));
    auto job = test_support::TerminalJob::start(MORVEL_EXECUTABLE, {},
                                                outside::companion_environment(home_.path(), port), ignored);
    if (!job) return std::unexpected(job.error());
    companion.emplace(std::move(*job));
    drain_.emplace(companion->log_pipe().get());
    return {};
  }

  // Waits for the moment; false when it never came, and then why.
  std::expected<void, std::string> reach(const Moment& moment) {
    if (!moment.logged.empty()) {
      if (drain_->shows(moment.logged, PATIENCE)) return {};
      return std::unexpected(fmt::format("the log never showed \"{}\"; {}", moment.logged, whereabouts()));
    }
    const pid_t pid = companion->pid();
    const auto deadline = std::chrono::steady_clock::now() + PATIENCE;
    // Looked for without a pause, to come while the helper is still being
    // launched; a helper that has already ended counts too.
    while (test_support::children_in_group(pid, pid).size() < moment.helpers) {
      if (std::chrono::steady_clock::now() > deadline || ended()) {
        return std::unexpected(fmt::format("the companion never started {} helpers; {}", moment.helpers, whereabouts()));
      }
    }
    return {};
  }

  bool send(Stop stop) {
    switch (stop) {
      case Stop::CtrlC:
        return companion->interrupt();
      case Stop::GroupTerm:
        return ::kill(-companion->pid(), SIGTERM) == 0;
      case Stop::GroupHangUp:
        return ::kill(-companion->pid(), SIGHUP) == 0;
    }
    return false;
  }

  // Waits for the companion to end: how it ended, or none when it did not
  // within the patience; with its log.
  std::pair<std::optional<process::ExitStatus>, std::string> outcome() {
    std::optional<process::ExitStatus> status;
    std::string stuck;
    const bool over = test_support::eventually(
        [&] {
          const auto state = companion->try_wait();
          if (state && *state) status = **state;
          return !state || status.has_value();
        },
        PATIENCE);
    if (!over) stuck = test_support::threads_of(companion->pid());
    std::string log = drain_->stop();
    if (!over) log += "\n[the companion did not end in time; its threads were:]\n" + stuck;
    return {status, std::move(log)};
  }

  std::optional<test_support::DeviceSim> sim;
  std::optional<test_support::TerminalJob> companion;

  // Checks that the stop ended the companion as a quit does, and that none of
  // its helpers outlived it; its whole log.
  std::string expect_a_clean_end() {
    const pid_t group = companion->pid();
    auto [status, log] = outcome();
    // At once: a helper still running as the companion's end is seen has
    // outlived it, however soon it would end.
    EXPECT_FALSE(test_support::group_alive(group)) << "a helper outlived the companion";
    if (!status || !status->success()) {
      ADD_FAILURE() << (status ? outside::how_it_ended(*status) : "it did not end") << "\nits log: " << log;
      return log;
    }
    EXPECT_NE(log.find("morvel companion stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find("threads still running as the program ends"), std::string::npos) << log;
    if (sim->wait_for("event confirm", 0ms)) {
      EXPECT_TRUE(sim->wait_for("event goodbye reason=1", PATIENCE)) << "no goodbye on the way out";
    }
    return log;
  }

 private:
  bool ended() {
    const auto state = companion->try_wait();
    return !state || state->has_value();
  }

  std::string whereabouts() {
    const auto state = companion->try_wait();
    if (!state) return state.error();
    if (!*state) return "it still runs; its threads:\n" + test_support::threads_of(companion->pid());
    return outside::how_it_ended(**state) + "; its log: " + drain_->text();
  }

  morvel::test_support::TempDir home_;
  std::optional<outside::Drain> drain_;
};

TEST(StopFromTerminal, ACtrlCOrAStopToTheWholeGroupEndsTheCompanionCleanlyAtAnyMomentOfStartUp) {
  // In the order they come: the set-up begins before the pages load, the
  // network helper and the first page's helper are launched as they do, and
  // the main window shows once its page has painted.
  const Moment moments[] = {
      {"as the set-up begins", "morvel companion started"},
      {"as the first helper is launched", {}, 1},
      {"as the second helper is launched", {}, 2},
      {"as the main window shows", "first paint window=main"},
  };
  for (const auto& moment : moments) {
    for (const Stop stop : {Stop::CtrlC, Stop::GroupTerm, Stop::GroupHangUp}) {
      SCOPED_TRACE(fmt::format("{}, {}", name_of(stop), moment.name));
      TerminalRun run;
      const auto started = run.start();
      ASSERT_TRUE(started) << started.error();
      const auto reached = run.reach(moment);
      ASSERT_TRUE(reached) << reached.error();
      ASSERT_TRUE(run.send(stop));
      // The other moments and stops are still tried.
      run.expect_a_clean_end();
    }
  }
}

TEST(StopFromTerminal, AStopTheCompanionWasStartedIgnoringLeavesItAndItsPageLiveAtAnyMomentOfStartUp) {
  // Under nohup the terminal's hang-up comes as it closes; a script's
  // background job is sent the Ctrl-C typed for the script.
  struct Ignored {
    int signal;
    Stop stop;
  };
  const Moment moments[] = {
      {"as the first helper is launched", {}, 1},
      {"as the second helper is launched", {}, 2},
      {"once the main window shows", "first paint window=main"},
  };
  for (const auto& ignored : {Ignored{SIGHUP, Stop::GroupHangUp}, Ignored{SIGINT, Stop::CtrlC}}) {
    for (const auto& moment : moments) {
      SCOPED_TRACE(fmt::format("{} ignored, {}", name_of(ignored.stop), moment.name));
      TerminalRun run;
      const auto started = run.start({ignored.signal});
      ASSERT_TRUE(started) << started.error();
      const auto reached = run.reach(moment);
      ASSERT_TRUE(reached) << reached.error();
      ASSERT_TRUE(run.send(ignored.stop));

      const auto shown = run.reach({"its main window shows", "first paint window=main"});
      EXPECT_TRUE(shown) << shown.error();
      if (shown) {
        EXPECT_TRUE(outside::tab_shows_a_ring(run.companion->pid(), PATIENCE));
      }
      // A stop it takes still ends it cleanly (a program that has ended
      // already is reported as it ended).
      (void)::kill(run.companion->pid(), SIGTERM);
      const std::string log = run.expect_a_clean_end();
      // The page it shows may be a new one: a window whose web process the
      // ignored stop killed loads its page again, so that it answers a key
      // says nothing of whether the stop reached the helpers.
      EXPECT_EQ(log.find("a window's web process ended"), std::string::npos) << "the stop ended a web process: " << log;
    }
  }
}

}  // namespace
