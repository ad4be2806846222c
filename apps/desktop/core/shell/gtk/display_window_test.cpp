// The Display page in the running companion: what the user chooses there
// reaches the device simulator.

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;

class DisplayWindow : public test_support::CompanionWindow {};

TEST_F(DisplayWindow, ShowNowPutsTheClockOnTheDeviceAndTheBrightnessStepReachesIt) {
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Display"));
  ASSERT_TRUE(press("tab", "Show now"));
  ASSERT_TRUE(press("radio", "Clock")) << page_text();
  // The clock's view number is 1 in the device's status frames.
  ASSERT_TRUE(device().wait_for("event message DeskStatus mode=1", WAIT));
  const std::string on_device = R"(return [...document.querySelectorAll("[data-show-now=on-device]")]
      .map((badge) => badge.closest("[role=radio]").value).join("|");)";
  EXPECT_TRUE(until([&] { return js(on_device) == R"("clock")"; })) << js(on_device);
  screenshot("display-show-now-clock");

  ASSERT_TRUE(press("tab", "Brightness"));
  ASSERT_TRUE(press("radio", "Step 2"));
  // The settings sent on connecting came first; the step follows them.
  std::optional<std::string> sent;
  while ((sent = device().wait_for("event message MascotSettings", WAIT)) && !sent->ends_with("brightness=2")) {
  }
  EXPECT_TRUE(sent) << "the device never got brightness step 2";
  EXPECT_EQ(this->settings()["display"]["brightness"], 2) << this->settings().dump();
  screenshot("display-brightness-2");
}

}  // namespace
}  // namespace shell::gtk
