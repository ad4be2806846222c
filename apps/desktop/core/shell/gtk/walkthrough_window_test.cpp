// The first-run walkthrough and the firmware offer in the running companion:
// what the user does in the window reaches the settings file, the login
// entry and the device simulator.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/hostsim/simulation.hpp"
#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

class WalkthroughWindow : public test_support::CompanionWindow {
 protected:
  // The step counter the walkthrough shows.
  bool at_step(std::string_view text) {
    return until([&] { return js(R"(return document.querySelector("[data-progress]")?.textContent ?? null;)") ==
                              nlohmann::json(text).dump(); });
  }

  // The step's heading and the footer's buttons inside the window as it
  // opens, each the topmost thing at its centre.
  bool in_sight(std::string_view button) {
    constexpr const char* BODY = R"(
      const seen = (element) => {{
        if (!element) return false;
        const box = element.getBoundingClientRect();
        if (box.top < 0 || box.bottom > innerHeight || box.left < 0 || box.right > innerWidth) return false;
        return element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
      }};
      const button = [...document.querySelectorAll("footer button")].find((each) => each.textContent === {});
      return seen(document.querySelector("h1")) && seen(button);
    )";
    return js(fmt::format(fmt::runtime(BODY), nlohmann::json(button).dump())) == "true";
  }
};

TEST_F(WalkthroughWindow, AFirstStartWalksThroughSetupAndTheNextStartOpensOnHome) {
  seed_settings([](config::schema::ConfigFile& file) { file.onboarding = {}; });
  // Shortcuts are not allowed yet: the permission step is part of the way.
  platform::hostsim::sim().set_trusted(false);
  start_companion();
  ASSERT_TRUE(shows("Welcome to Morvel")) << page_text();
  ASSERT_TRUE(at_step("Step 1 of 6")) << page_text();
  EXPECT_EQ(js(R"(return document.querySelector("nav") === null;)"), "true");

  ASSERT_TRUE(press("button", "Get started"));
  ASSERT_TRUE(shows("Looking for your Morvel…")) << page_text();
  plug_device();
  ASSERT_TRUE(shows("Your Morvel is connected.")) << page_text();
  screenshot("walkthrough-plug-ready");
  ASSERT_TRUE(press("button", "Continue"));

  ASSERT_TRUE(shows("Accessibility access is not on yet.")) << page_text();
  EXPECT_TRUE(until([&] { return settings()["onboarding"]["accessibilityAsked"] == true; })) << settings().dump();
  // Switched on in System Settings: the step sees it and moves on.
  platform::hostsim::sim().set_trusted(true);
  ASSERT_TRUE(shows("Try your Morvel")) << page_text();
  ASSERT_TRUE(at_step("Step 3 of 5")) << page_text();
  // At the window's first size the longest steps keep their heading and
  // Continue in sight, once the step and any notice have come to rest.
  EXPECT_TRUE(until([&] { return in_sight("Continue"); })) << page_text();
  screenshot("walkthrough-tour");
  ASSERT_TRUE(press("button", "Continue"));
  ASSERT_TRUE(shows("Make it yours")) << page_text();
  EXPECT_TRUE(until([&] { return in_sight("Continue"); })) << page_text();
  screenshot("walkthrough-customize");
  ASSERT_TRUE(press("button", "Continue"));
  ASSERT_TRUE(shows("You are all set")) << page_text();
  ASSERT_FALSE(std::filesystem::exists(autostart_entry()));
  ASSERT_TRUE(press("button", "Finish"));

  ASSERT_TRUE(until([&] { return js(R"(return document.querySelector("nav") !== null;)") == "true"; })) << page_text();
  ASSERT_TRUE(std::filesystem::exists(autostart_entry()));
  std::ostringstream entry;
  entry << std::ifstream(autostart_entry()).rdbuf();
  EXPECT_NE(entry.str().find("--autostart"), std::string::npos) << entry.str();
  EXPECT_EQ(settings()["onboarding"]["completed"], true) << settings().dump();

  quit();
  start_companion();
  ASSERT_TRUE(shows("Your Morvel and this computer at a glance.")) << page_text();
  // Home shows before the page has read its first-run record, and the page
  // reads the permission for its question only once it has: any dialog it
  // shows from now on is noted, however briefly it stays.
  ASSERT_EQ(js(R"(
    window.__dialogs = [];
    const note = () => {
      for (const dialog of document.querySelectorAll("[data-dialog]")) {
        if (!window.__dialogs.includes(dialog.dataset.dialog)) window.__dialogs.push(dialog.dataset.dialog);
      }
    };
    note();
    new MutationObserver(note).observe(document.body, { childList: true, subtree: true });
    return true;)"),
            "true");
  // The core answers the page's calls one after another: a call of ours,
  // made once the page has drawn what it was answered before, is answered
  // after the page's own. Once ours for the first-run record and then for the
  // permission are answered, and the page has drawn since, it has chosen
  // between Home and the walkthrough, and whether to ask.
  ASSERT_EQ(js(R"(
    const drawn = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    await drawn();
    await window.__MORVEL__.invoke("get_onboarding");
    await drawn();
    await window.__MORVEL__.invoke("get_accessibility");
    return true;)"),
            "true");
  ASSERT_TRUE(test_support::settle_page(shell(), "main"));
  EXPECT_EQ(js(R"(return document.querySelector("[data-walkthrough]") === null;)"), "true") << page_text();
  // Nothing left to ask: the permission is there and was asked for.
  EXPECT_EQ(js(R"(return window.__dialogs.join(" ");)"), R"("")") << page_text();
}

TEST_F(WalkthroughWindow, AnOlderFirmwareIsOfferedAfterConnectingAndUpdatedFromTheDialog) {
  start_companion();
  // Plugged in once the page is up, so the wait is measured from before the
  // connection however slowly the machine starts.
  const auto plugged = std::chrono::steady_clock::now();
  plug_device({"firmware 0.1.0"});
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(until([&] { return js(R"(return document.querySelector("[data-dialog=firmware-offer]") !== null;)") == "true"; }))
      << page_text();
  // The offer waits for the connection to settle for a few seconds.
  EXPECT_GT(std::chrono::steady_clock::now() - plugged, 3s);
  ASSERT_TRUE(shows("Update your Morvel?")) << page_text();
  ASSERT_TRUE(shows("Firmware 0.1.0 → ")) << page_text();
  screenshot("firmware-offer");

  ASSERT_TRUE(press("button", "Update now"));
  ASSERT_TRUE(shows("Your Morvel is up to date.", 60s)) << page_text();
  EXPECT_TRUE(device().wait_for("event flashed", WAIT).has_value());
  ASSERT_TRUE(press("button", "Close"));
  EXPECT_TRUE(until([&] { return js(R"(return document.querySelector("[data-dialog]") === null;)") == "true"; }));
}

}  // namespace
}  // namespace shell::gtk
