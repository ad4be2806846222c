// The Controls page in the running companion: a shortcut recorded on the
// page is saved, shown on the device and pressed on the Mac when the device's
// button is pressed; in dark, the web view's own lists are drawn dark and the
// header hides the page scrolled under it.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
  while ((labels = device().wait_for("event message ControlLabels", WAIT)) && labels->find(R"(b1="Tabs")") == std::string::npos) {
  }
  EXPECT_TRUE(labels) << "the device never showed Tabs on the left button";

  sim().clear_posted_events();
  ASSERT_TRUE(device().command("input 1 button:0 press"));
  // Keys are made on the main thread, which runs while the test waits.
  EXPECT_TRUE(until([] { return got_ctrl_shift_t(); })) << "the Mac never got Ctrl+Shift+T";
}

// A box of the page, in the window's pixels.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// The RGB values of a picture's pixels inside `box`, row by row.
std::vector<unsigned char> pixels_in(const std::filesystem::path& png, Box box) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (picture == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "no picture");
    g_clear_error(&error);
    return {};
  }
  std::vector<unsigned char> rgb;
  const guchar* all = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  for (int y = box.y; y < box.y + box.height && y < gdk_pixbuf_get_height(picture); ++y) {
    for (int x = box.x; x < box.x + box.width && x < gdk_pixbuf_get_width(picture); ++x) {
      const guchar* p = all + y * stride + x * channels;
      rgb.insert(rgb.end(), p, p + 3);
    }
  }
  g_object_unref(picture);
  return rgb;
}

double mean(const std::vector<unsigned char>& values) {
  double sum = 0;
  for (const auto value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// The pixels of two pictures of one box that differ by more than `tolerance`
// in a channel. The web view may blend the edges of rounded shapes a shade
// apart from one drawing to the next; text showing through differs by far
// more.
std::size_t differing_pixels(const std::vector<unsigned char>& one, const std::vector<unsigned char>& other,
                             int tolerance) {
  if (one.size() != other.size()) return std::max(one.size(), other.size()) / 3;
  std::size_t differing = 0;
  for (std::size_t at = 0; at + 2 < one.size(); at += 3) {
    for (std::size_t channel = at; channel < at + 3; ++channel) {
      if (std::abs(int{one[channel]} - int{other[channel]}) > tolerance) {
        ++differing;
        break;
      }
    }
  }
  return differing;
}

TEST_F(ControlsWindow, InDarkTheProfileListIsDrawnDarkAndTheHeaderHidesThePageUnderIt) {
  start_companion();
  ASSERT_TRUE(press("button", "Settings"));
  ASSERT_TRUE(press("radio", "Dark")) << page_text();
  ASSERT_TRUE(until([&] { return js("return document.documentElement.classList.contains('dark');") == "true"; }));
  ASSERT_TRUE(press("button", "Controls"));
  const std::string list_box = R"(
    const list = [...document.querySelectorAll("select")].find((node) => node.labels?.[0]?.textContent === "Profile");
    if (!list) return null;
    const { x, y, width, height } = list.getBoundingClientRect();
    // Inside its border, left of its arrow.
    return { x: Math.ceil(x) + 4, y: Math.ceil(y) + 4, width: Math.floor(width) - 40, height: Math.floor(height) - 8 };)";
  ASSERT_TRUE(until([&] { return js(list_box) != "null"; })) << page_text();
  const auto box = nlohmann::json::parse(js(list_box));
  const Box list{box["x"], box["y"], box["width"], box["height"]};
  // The page's background is near black; a list drawn light would average far above it.
  const auto drawn = pixels_in(still_screenshot("controls-dark"), list);
  ASSERT_FALSE(drawn.empty());
  EXPECT_LT(mean(drawn), 80.0) << "the profile list is drawn light";

  // The header pictured over the page's top, then over text scrolled under
  // it; the page's scroll bar, which shows while it scrolls, left out.
  const std::string header_box = R"(
    const { x, width, height } = document.querySelector("header").getBoundingClientRect();
    return { x: Math.ceil(x), width: Math.floor(width) - 20, height: Math.floor(height) - 1 };)";
  const auto bar = nlohmann::json::parse(js(header_box));
  const Box header{bar["x"], 0, bar["width"], bar["height"]};
  const auto still = pixels_in(still_screenshot("controls-dark-top"), header);
  ASSERT_EQ(js(R"(
    const heading = document.querySelector("[data-page-title]");
    window.scrollTo(0, heading.getBoundingClientRect().top + window.scrollY - 20);
    return Math.round(heading.getBoundingClientRect().top);)"),
            "20");
  const auto scrolled = pixels_in(still_screenshot("controls-dark-scrolled"), header);
  ASSERT_FALSE(still.empty());
  EXPECT_EQ(differing_pixels(still, scrolled, 24), 0U) << "the page title shows through the header " << bar.dump();
}

}  // namespace
}  // namespace shell::gtk
