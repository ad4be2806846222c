/*
 * Runs launch against a simulated Mac and checks both ends of the path: the command line recorded
 * by ToolWorld and the application MacForeground then reports in front. Each test creates its
 * ToolWorld before it launches. Failures are told apart by their text, which shows whether the
 * target check, the opener's exit or the start of the program refused.
 */
#include "platform/launch.hpp"

#include <gtest/gtest.h>

#include "platform/apps.hpp"
#include "platform/hostsim/testing.hpp"
#include "platform/hostsim/tool_world.hpp"
#include "platform/macos/foreground.hpp"
#include "platform/tools.hpp"

namespace {

using platform::ActionError;
using platform::Foreground;
using platform::hostsim::sim;
using platform::hostsim::ToolWorld;
using platform::launch::launch;
namespace tools = platform::tools;
using Calls = std::vector<std::vector<std::string>>;

using Launch = platform::hostsim::SimulatedMacTest;

TEST_F(Launch, AFoundApplicationRunsInFront) {
  ToolWorld world;
  const platform::macos::foreground::MacForeground observer;
  EXPECT_EQ(launch("  safari "), (std::expected<void, ActionError>{}));
  // The target arrives trimmed but with its case kept; the name "Safari" appears only in what the
  // observer reports.
  EXPECT_EQ(world.calls(), (Calls{{"open", "-a", "safari"}}));
  EXPECT_EQ(observer.foreground(), Foreground::app("com.apple.safari", "Safari"));
  // Finder, already running, comes back to the front without a second entry.
  EXPECT_TRUE(launch("Finder").has_value());
  EXPECT_EQ(observer.foreground(), Foreground::app("com.apple.finder", "Finder"));
  EXPECT_EQ(platform::apps::running_apps(),
            (std::vector<platform::apps::RunningApp>{{"com.apple.finder", "Finder"}, {"com.apple.safari", "Safari"}}));
}

TEST_F(Launch, ANewScenarioForgetsEarlierLaunches) {
  ToolWorld world;
  ASSERT_TRUE(launch("Safari").has_value());
  sim().reset();
  // After the reset Finder is in front again, so the Notes launch below starts from there.
  EXPECT_EQ(platform::macos::foreground::MacForeground().foreground(), Foreground::app("com.apple.finder", "Finder"));
  ASSERT_TRUE(launch("Notes").has_value());
  EXPECT_EQ(platform::macos::foreground::MacForeground().foreground(), Foreground::app("com.apple.notes", "Notes"));
}

TEST_F(Launch, FailuresAnswerTheirTexts) {
  ToolWorld world;
  EXPECT_EQ(launch("Nonexistent App"), std::unexpected(ActionError::failed("application not found")));
  EXPECT_EQ(launch("   "), std::unexpected(ActionError::failed("no application given")));
  EXPECT_EQ(launch(std::string(1025, 'x')), std::unexpected(ActionError::failed("not a valid application")));
  // Three launches left one call, because a target refused by validate_target never reaches the
  // tool.
  EXPECT_EQ(world.calls(), (Calls{{"open", "-a", "Nonexistent App"}}));
  EXPECT_EQ(platform::macos::foreground::MacForeground().foreground(), Foreground::app("com.apple.finder", "Finder"));
  tools::Override missing(tools::OPEN, "/nonexistent/open");
  // The program cannot start, so the text comes from the system error, not from an exit status.
  EXPECT_EQ(launch("Safari"), std::unexpected(ActionError::failed("No such file or directory")));
}

}  // namespace
