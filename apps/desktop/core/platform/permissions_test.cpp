/*
 * Runs the Accessibility permission calls against a simulated Mac and checks their answers
 * together with their side effects. The simulator behind sim() supplies the bundle, the trust
 * state and the prompt count, while a ToolWorld records the system tools that were run. A test
 * sets up that state, makes the call, then compares the outcome with the recorded calls and
 * prompts, so a step that must not happen shows up as an unexpected entry or count.
 */
#include "platform/permissions.hpp"

#include <gtest/gtest.h>

#include "platform/hostsim/testing.hpp"
#include "platform/hostsim/tool_world.hpp"
#include "platform/tools.hpp"

namespace {

using platform::hostsim::sim;
using platform::hostsim::Tool;
using platform::hostsim::ToolWorld;
using platform::permissions::ResetOutcome;
using platform::permissions::reset_accessibility;
namespace permissions = platform::permissions;
namespace tools = platform::tools;
using Calls = std::vector<std::vector<std::string>>;

using Permissions = platform::hostsim::SimulatedMacTest;

const std::vector<std::string> OPEN_PANE = {
    "open", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"};
const std::vector<std::string> RESET = {"tccutil", "reset", "Accessibility", "id.harvelt.morvel"};

// The limit counts UTF-8 bytes, terminator excluded: 255 pass and 256 give none. 0xFF can never
// occur in UTF-8, so that identifier cannot be converted.
TEST_F(Permissions, MainBundleIdentifier) {
  struct Case {
    bool has_bundle;
    std::optional<std::string> identifier;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {true, "id.harvelt.morvel", "id.harvelt.morvel"},
      {false, "id.harvelt.morvel", std::nullopt},
      {true, std::nullopt, std::nullopt},
      {true, std::string(255, 'a'), std::string(255, 'a')},
      {true, std::string(256, 'a'), std::nullopt},
      {true, "caf\xC3\xA9", "caf\xC3\xA9"},
      {true, "bad\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    sim().set_bundle_identifier(c.has_bundle, c.identifier);
    EXPECT_EQ(permissions::mac::main_bundle_identifier(), c.expected) << c.identifier.value_or("<none>");
  }
}

// Stricter than reading the identifier: the accented name that main_bundle_identifier returns is
// refused here, and the length limit is 155 bytes instead of 255.
TEST(ResettableBundleIdentifier, LettersDigitsDotsAndDashesNotLeadingWithASeparator) {
  struct Case {
    std::string id;
    bool ok;
  };
  const Case cases[] = {
      {"id.harvelt.morvel", true}, {"A-1.b", true},      {std::string(155, 'a'), true},
      {std::string(156, 'a'), false}, {"", false},       {".hidden", false},
      {"-flag", false},            {"id harvelt", false}, {"id_harvelt", false},
      {"caf\xC3\xA9", false},      {"a/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(permissions::resettable_bundle_identifier(c.id), c.ok) << c.id;
}

TEST_F(Permissions, ResetTakesBackTheGrantPromptsAndOpensThePane) {
  ToolWorld world;
  sim().set_grant_on_prompt(true);
  // The stand-in tccutil takes back the trust; the user grants it at the prompt
  // only after the call has answered.
  EXPECT_EQ(reset_accessibility(), ResetOutcome::Missing);
  // Comparing the whole list also fixes the order, the reset before the pane, and rules out
  // further tool runs.
  EXPECT_EQ(world.calls(), (Calls{RESET, OPEN_PANE}));
  EXPECT_EQ(sim().prompts_shown(), 1u);
  EXPECT_TRUE(platform::macsys::AXIsProcessTrusted());
}

TEST_F(Permissions, ResetAnswersGrantedWhenStillTrustedAndIgnoresAFailingPane) {
  ToolWorld world;
  // This replacement succeeds without touching the simulated trust, so the process is still
  // trusted after the reset. It also bypasses the recording, which is why only the pane appears in
  // the calls below.
  tools::Override tccutil(tools::TCCUTIL, "/bin/true");
  world.set_exit_status(Tool::Open, 1);
  EXPECT_EQ(reset_accessibility(), ResetOutcome::Granted);
  EXPECT_EQ(world.calls(), (Calls{OPEN_PANE}));
  EXPECT_EQ(sim().prompts_shown(), 0u);
}

TEST_F(Permissions, ResetRunsNothingWithoutAUsableIdentifier) {
  ToolWorld world;
  // The first two identifiers can be read but are refused for a reset; the third is absent
  // altogether.
  for (const auto& id : {std::optional<std::string>(".morvel"), std::optional<std::string>("id harvelt"),
                         std::optional<std::string>()}) {
    sim().set_bundle_identifier(true, id);
    EXPECT_EQ(reset_accessibility(), ResetOutcome::NoBundleIdentifier);
  }
  sim().set_bundle_identifier(false, "id.harvelt.morvel");
  EXPECT_EQ(reset_accessibility(), ResetOutcome::NoBundleIdentifier);
  EXPECT_TRUE(world.calls().empty());
  EXPECT_EQ(sim().prompts_shown(), 0u);
}

TEST_F(Permissions, AFailedResetNeitherPromptsNorOpensThePane) {
  ToolWorld world;
  world.set_exit_status(Tool::Tccutil, 1);
  // A process that is still trusted gets no prompt, so trust is withdrawn first; otherwise a count
  // of zero would not show that asking was skipped.
  sim().set_trusted(false);
  EXPECT_EQ(reset_accessibility(), ResetOutcome::ResetFailed);
  EXPECT_EQ(world.calls(), (Calls{RESET}));
  {
    // The other way to fail: the tool cannot be started at all, rather than ending with a failure
    // status.
    tools::Override missing(tools::TCCUTIL, "/nonexistent/tccutil");
    EXPECT_EQ(reset_accessibility(), ResetOutcome::ResetFailed);
  }
  EXPECT_EQ(sim().prompts_shown(), 0u);
}

TEST_F(Permissions, OpeningThePaneRunsTheOpenerWithItsAddress) {
  ToolWorld world;
  EXPECT_TRUE(permissions::open_accessibility_settings());
  world.set_exit_status(Tool::Open, 1);
  EXPECT_FALSE(permissions::open_accessibility_settings());
  tools::Override missing(tools::OPEN, "/nonexistent/open");
  EXPECT_FALSE(permissions::open_accessibility_settings());
  // Three calls leave two entries: the opener that reported failure did run, the nonexistent one
  // did not.
  EXPECT_EQ(world.calls(), (Calls{OPEN_PANE, OPEN_PANE}));
}

}  // namespace
