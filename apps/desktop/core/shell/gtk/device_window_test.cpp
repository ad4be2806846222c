// The Device page in the running companion: a firmware update started there
// goes through the flashing tool to the device simulator and back, and the
// internals tab shows what the simulator reports of itself.

#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

class DeviceWindow : public test_support::CompanionWindow {
 protected:
  // The step the firmware card marks as under way, as JSON ("null" when none).
  std::string current_step() { return js(R"(return document.querySelector("[data-steps] [aria-current=step]")?.textContent ?? null;)"); }

  // Every value of the internals' groups by its label, as the panel shows
  // them now; empty while it shows none. Read at once: the panel draws each
  // new reading in place of the last, and hides them all while a reading is
  // late, so values read one at a time may come from different drawings.
  nlohmann::json internals() {
    return nlohmann::json::parse(js(R"(
        return Object.fromEntries([...document.querySelectorAll("[data-internals-groups] dt")]
          .map((term) => [term.textContent, term.nextElementSibling.textContent]));)"),
                                 nullptr, false);
  }

  bool all_steps_done() {
    return js(R"(const steps = [...document.querySelectorAll("[data-step-state]")];
        return steps.length === 4 && steps.every((step) => step.dataset.stepState === "done");)") == "true";
  }
};

TEST_F(DeviceWindow, FlashFirmwareGoesThroughWriteAndReconnectToAVerifiedUpdate) {
  // The tool takes a while after writing, so the page sees the write under
  // way; the flashed device stays away until it is plugged in again, so the
  // page sees the wait for it.
  std::ofstream(home() / "flash-control", std::ios::app) << "sleep 1500\n";
  plug_device({"firmware 0.1.0", "flash-return off"});
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();

  ASSERT_TRUE(press("button", "Device"));
  ASSERT_TRUE(press("tab", "Firmware"));
  ASSERT_TRUE(shows("Update available. This app includes newer firmware than your Morvel runs.")) << page_text();
  screenshot("device-firmware-update-available");

  ASSERT_TRUE(press("button", "Flash firmware"));
  ASSERT_TRUE(shows("Flash Morvel firmware?")) << page_text();
  screenshot("device-firmware-confirm");
  ASSERT_TRUE(press("button", "Flash now"));

  ASSERT_TRUE(until([&] { return current_step() == R"("Write")"; })) << page_text();
  EXPECT_TRUE(shows("Updating firmware…"));
  screenshot("device-firmware-write");

  ASSERT_TRUE(device().wait_for("event flashed", WAIT)) << "the simulator never took the image";
  ASSERT_TRUE(until([&] { return current_step() == R"("Reconnect")"; })) << page_text();
  screenshot("device-firmware-reconnect");

  ASSERT_TRUE(device().command("replug"));
  ASSERT_TRUE(shows("Firmware update verified.")) << page_text();
  EXPECT_TRUE(until([&] { return all_steps_done(); })) << page_text();
  EXPECT_TRUE(shows("Your Morvel is up to date.")) << page_text();
  screenshot("device-firmware-done");
}

TEST_F(DeviceWindow, InternalsShowTheSimulatorsNumbersInDeveloperMode) {
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  // Developer mode is a choice of this computer's page, kept in its storage;
  // the page reads it as it loads.
  (void)js(R"(localStorage.setItem("morvel.developerMode", "true"); window.beforeReload = true; location.reload(); return true;)");
  ASSERT_TRUE(until([&] { return js(R"(return window.beforeReload === undefined && document.querySelector("nav") !== null;)") == "true"; }));
  ASSERT_TRUE(press("button", "Device"));
  ASSERT_TRUE(press("tab", "Internals")) << page_text();

  // The simulator reports its frame rate and uptime, and no chip figures.
  nlohmann::json shown;
  ASSERT_TRUE(until([&] {
    shown = internals();
    return shown.is_object() && shown.value("Display frames per second", "") == "30 fps";
  })) << page_text();
  EXPECT_EQ(shown["Chip temperature (approx.)"], "Unavailable") << shown.dump();
  EXPECT_EQ(shown["Static RAM / usable data RAM"], "Unavailable") << shown.dump();
  EXPECT_NE(shown.value("Uptime", "Unavailable"), "Unavailable") << shown.dump();
  EXPECT_TRUE(shows("Protocol and state")) << page_text();
  (void)js(R"(document.querySelector("[data-internals-groups]").scrollIntoView(); return true;)");
  screenshot("device-internals");
}

}  // namespace
}  // namespace shell::gtk
