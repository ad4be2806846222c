// The pages' tab strips in the real window, at its default size and at its
// smallest, clicked as a mouse clicks: the pointer moves to the middle of each
// tab's label through the X server and presses there. WebKit's overlay scroll
// bar grows under a pointer that comes near it and takes the clicks it lies
// over, which no event sent from the page itself would show.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

class TabsWindow : public test_support::CompanionWindow {
 protected:
  // A script's opening lines that find the strip as `list` and its tabs as
  // `tabs`, naming each (`nameOf`) by its aria-label, else its text.
  static std::string find_strip(std::string_view strip) {
    return fmt::format(R"(const nameOf = (node) => node.getAttribute("aria-label") ?? node.textContent;
        const list = [...document.querySelectorAll("[role=tablist]")].find((node) => nameOf(node) === {});
        const tabs = [...(list?.querySelectorAll("[role=tab]") ?? [])];)",
                       nlohmann::json(strip).dump());
  }

  // The names of the tabs of the strip, in order.
  std::vector<std::string> tab_names(std::string_view strip) {
    const auto names =
        nlohmann::json::parse(js(find_strip(strip) + "return tabs.map(nameOf);"), nullptr, false);
    return names.is_array() ? names.get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  // Clicks the middle of the tab's label as a mouse does; whether the tab
  // was then chosen, with the tab's box when it was not.
  testing::AssertionResult click_tab(std::string_view strip, std::string_view name) {
    const std::string find = find_strip(strip) + fmt::format("const tab = tabs.find((node) => nameOf(node) === {});",
                                                             nlohmann::json(name).dump());
    const auto aim = nlohmann::json::parse(js(find + R"(
        if (!tab) return null;
        const box = tab.getBoundingClientRect();
        return { x: box.left + box.width / 2, y: box.top + box.height / 2 };)"), nullptr, false);
    if (!aim.is_object()) return testing::AssertionFailure() << "no tab " << name << " in " << strip;
    const double x = aim["x"].get<double>();
    const double y = aim["y"].get<double>();
    if (auto clicked = click_at(x, y); !clicked) return clicked;
    if (until([&] { return js(find + R"(return tab?.getAttribute("aria-selected") === "true";)") == "true"; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "a click at the middle of " << name << " (" << x << ", " << y
                                       << ") did not choose it; the tab's box: "
                                       << js(find + R"(const box = tab.getBoundingClientRect();
                                            return [box.left, box.top, box.right, box.bottom].map(Math.round);)");
  }
};

struct Strip {
  std::string_view page;
  std::string_view name;
  // All its tabs, with a device connected that has said what it is.
  std::vector<std::string> tabs;
};

TEST_F(TabsWindow, AClickAtTheMiddleOfEveryTabChoosesItAtTheDefaultAndTheSmallestSize) {
  // Connected, so the Display page has all its tabs.
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  const Strip strips[] = {
      {"Controls", "Controls sections", {"Controls", "Macros", "Reset & help"}},
      // "Show now" comes with the device's features, which it tells a moment
      // after the page shows it connected.
      {"Display", "Display sections", {"Views", "Show now", "Brightness", "Buddy"}},
      {"Device", "Device sections", {"Overview", "Firmware"}},
      {"Settings", "Settings sections", {"General", "Updates", "Diagnostics", "Developer"}},
  };
  const std::pair<int, int> sizes[] = {{400, 480}, {360, 420}};
  for (const auto& [width, height] : sizes) {
    ASSERT_TRUE(resize(width, height)) << width << "x" << height;
    for (const Strip& strip : strips) {
      SCOPED_TRACE(fmt::format("{} at {}x{}", strip.name, width, height));
      ASSERT_TRUE(press("button", strip.page));
      ASSERT_TRUE(until([&] { return tab_names(strip.name) == strip.tabs; }))
          << testing::PrintToString(tab_names(strip.name));
      for (const std::string& tab : strip.tabs) {
        EXPECT_TRUE(click_tab(strip.name, tab));
      }
      screenshot(fmt::format("tabs-{}-{}", strip.page, width));
    }
  }
}

}  // namespace
}  // namespace shell::gtk
