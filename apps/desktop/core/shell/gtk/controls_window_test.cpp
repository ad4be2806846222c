// The Controls page in the running companion: a shortcut recorded on the
// page is saved, shown on the device and pressed on the Mac when the device's
// button is pressed.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "platform/hostsim/simulation.hpp"
#include "platform/macsys/events.hpp"
#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using platform::hostsim::PostedEvent;
using platform::hostsim::sim;
namespace macsys = platform::macsys;

class ControlsWindow : public test_support::CompanionWindow {};

// US layout.
constexpr macsys::CGKeyCode KEY_T = 17;

// Whether the Mac received T pressed with Control and Shift held.
bool got_ctrl_shift_t() {
  for (const auto& event : sim().posted_events()) {
    if (event.kind != PostedEvent::Kind::Key || !event.delivered || event.key != KEY_T || !event.down) continue;
    const auto held = event.flags & (macsys::kCGEventFlagMaskControl | macsys::kCGEventFlagMaskShift |
                                     macsys::kCGEventFlagMaskAlternate | macsys::kCGEventFlagMaskCommand);
    if (held == (macsys::kCGEventFlagMaskControl | macsys::kCGEventFlagMaskShift)) return true;
  }
  return false;
}

TEST_F(ControlsWindow, AShortcutRecordedForTheLeftButtonIsSavedShownOnTheDeviceAndPressedOnTheMac) {
  sim().set_trusted(true);
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Controls"));
  ASSERT_TRUE(press("tab", "Left button")) << page_text();
  ASSERT_TRUE(press("button", "Edit Left button")) << page_text();
  ASSERT_TRUE(press("radio", "Keyboard shortcut")) << page_text();

  ASSERT_TRUE(press("button", "Record keys for Shortcut"));
  key("T", "KeyT", {"ctrl", "shift"});
  const std::string shortcut = R"(return document.querySelector("[role=dialog] input")?.value ?? null;)";
  ASSERT_TRUE(until([&] { return js(shortcut) == R"("Ctrl+Shift+T")"; })) << js(shortcut);
  ASSERT_TRUE(fill("Label on the device", "Tabs"));
  screenshot("controls-left-button-shortcut");
  ASSERT_TRUE(press("button", "Save"));
  ASSERT_TRUE(until([&] { return js(R"(return document.querySelector("[role=dialog]") === null;)") == "true"; }))
      << page_text();

  const auto press_slot = [&] { return settings()["profiles"]["general"]["buttons"][0]["press"]; };
  ASSERT_TRUE(until([&] { return press_slot().is_object(); })) << settings().dump();
  EXPECT_EQ(press_slot()["action"], (nlohmann::json{{"kind", "shortcut"}, {"keys", "Ctrl+Shift+T"}}));
  EXPECT_EQ(press_slot()["label"], "Tabs");
  EXPECT_TRUE(until([&] {
    const std::string summary = R"(return document.querySelector("[data-row=button1] [data-summary]")?.textContent;)";
    return js(summary) == R"("Keyboard shortcut: Ctrl+Shift+T")";
  })) << page_text();

  // The device learns the new label; the labels sent on connecting came first.
  std::optional<std::string> labels;
  while ((labels = device().wait_for("event message ControlLabels", 10s)) && labels->find(R"(b1="Tabs")") == std::string::npos) {
  }
  EXPECT_TRUE(labels) << "the device never showed Tabs on the left button";

  sim().clear_posted_events();
  ASSERT_TRUE(device().command("input 1 button:0 press"));
  // Keys are made on the main thread, which runs while the test waits.
  EXPECT_TRUE(until([] { return got_ctrl_shift_t(); }, 10s)) << "the Mac never got Ctrl+Shift+T";
}

}  // namespace
}  // namespace shell::gtk
