// Keyboard focus in the running companion's real window, at its default size
// and at its smallest. Whatever takes focus (Tab, Shift+Tab, focus a form
// gives back) comes to rest where it can be seen: inside the window and under
// neither the header nor the section tabs that stay at the window's top, and a
// tooltip opens only on something that can be seen. Keys and clicks go
// through the X server, as a person's do.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "shell/gtk/companion_window_fixture.hpp"

// A namespace of its own: the window tests are compiled in batches.
namespace shell::gtk::keyboard_focus_test {
namespace {

constexpr std::pair<int, int> SIZES[] = {{400, 480}, {360, 420}};

// Script lines that judge whether an element can be seen: `inSight(node)`.
// The bars are the header and a page's section tabs, each while it sticks to
// the window's top; an element lies inside the window and under none of them
// (a bar's own buttons are not under it). A region taller than half the
// window (a tab's panel) cannot always lie whole below the bars: it need only
// reach into the room they leave.
constexpr std::string_view IN_SIGHT = R"(
  const bars = [...document.querySelectorAll("header, [role=tablist]")]
    .filter((bar) => getComputedStyle(bar).position === "sticky");
  const boxOf = (node) => {
    const { left, top, right, bottom } = node.getBoundingClientRect();
    return { left, top, right, bottom };
  };
  const inSight = (node) => {
    const box = boxOf(node);
    if (box.bottom - box.top > window.innerHeight / 2) {
      const room = Math.max(0, ...bars.map((bar) => boxOf(bar).bottom));
      return box.bottom > room && box.top < window.innerHeight;
    }
    const inside = box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight;
    const under = bars.some((bar) => {
      if (bar.contains(node)) return false;
      const cover = boxOf(bar);
      return box.top < cover.bottom && box.bottom > cover.top && box.left < cover.right && box.right > cover.left;
    });
    return inside && !under;
  };
  const nameOf = (node) => node.getAttribute("aria-label") ?? `${node.tagName} ${node.textContent.trim().slice(0, 40)}`;)";

// The focused element and every open tooltip's trigger, each with whether it
// can be seen, once the page has drawn what the last key did.
constexpr std::string_view FOCUS_STATE = R"(
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const node = document.activeElement;
  const tips = [...document.querySelectorAll("[role=tooltip]")].map((tip) => {
    const trigger = document.querySelector(`[aria-describedby="${tip.id}"]`);
    return { text: tip.textContent, trigger: trigger && nameOf(trigger), inSight: !!trigger && inSight(trigger) };
  });
  return { name: nameOf(node), box: boxOf(node), inSight: inSight(node), tips,
           inPage: document.querySelector("main").contains(node),
           bars: bars.map(boxOf), scrollY: window.scrollY };)";

// Script lines that find a tab anywhere in the page by its name.
constexpr std::string_view FIND_TAB = R"(
  const tab = (name) => [...document.querySelectorAll("[role=tab]")]
    .find((node) => (node.getAttribute("aria-label") ?? node.textContent.trim()) === name);)";

class KeyboardFocusWindow : public test_support::CompanionWindow {
 protected:
  nlohmann::json js_value(std::string body) { return nlohmann::json::parse(js(std::move(body)), nullptr, false); }

  // Clicks the middle of what the script expression finds, as a mouse does,
  // once it is the element the pointer would reach there. With `into_view`
  // the page first brings it to the middle of the window.
  testing::AssertionResult click_on(std::string_view prelude, std::string_view expression, bool into_view = false) {
    const std::string aim = fmt::format(R"({}
      const node = {};
      if (!node) return null;
      if ({}) node.scrollIntoView({{ block: "center" }});
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const box = node.getBoundingClientRect();
      const x = box.left + box.width / 2, y = box.top + box.height / 2;
      return node.contains(document.elementFromPoint(x, y)) ? [x, y] : null;)",
                                        prelude, expression, into_view);
    nlohmann::json at;
    if (!until([&] { return (at = js_value(aim)).is_array(); })) {
      return testing::AssertionFailure() << "nothing to click at " << expression;
    }
    return click_at(at[0].get<double>(), at[1].get<double>());
  }

  // Presses the key and waits until focus has moved on from where it was.
  testing::AssertionResult move_focus(const std::string& key) {
    (void)js("window.focusBeforeKey = document.activeElement; return true;");
    if (auto pressed = press_keys({key}); !pressed) return pressed;
    if (until([&] { return js("return document.activeElement !== window.focusBeforeKey;") == "true"; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << key << " left focus on " << js("return document.activeElement.outerHTML;");
  }

  nlohmann::json focus_state() { return js_value(std::string(IN_SIGHT) + std::string(FOCUS_STATE)); }
};

// A walk through a page with the keyboard: the page, and the element clicked
// first (a script expression), from which Tab goes on through the page's
// content until it leaves it, and Shift+Tab comes back as many times.
struct Walk {
  std::string_view page;
  std::string_view start;
};

// Enough Tabs to cross any page's content at the smallest size.
constexpr int MOST_STEPS = 20;

TEST_F(KeyboardFocusWindow, TabAndShiftTabBringEachControlIntoSightBelowTheBarsAndTooltipsPointOnlyAtWhatShows) {
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  const Walk walks[] = {
      // A click on the Knob tab, then Tab: the Rotate row's check mark and
      // pencil, with their tooltips, under the header and the section tabs.
      {"Controls", R"(tab("Knob"))"},
      {"Home", R"(document.querySelector("[data-page-title]"))"},
      {"Display", R"(tab("Views"))"},
      {"Device", R"(tab("Overview"))"},
      {"Settings", R"(tab("General"))"},
  };
  for (const auto& [width, height] : SIZES) {
    ASSERT_TRUE(resize(width, height));
    for (const Walk& walk : walks) {
      ASSERT_TRUE(press("button", walk.page));
      ASSERT_TRUE(click_on(FIND_TAB, walk.start, true)) << page_text();
      // Moves focus with the key; whether it is still in the page's content.
      // A key that moves nothing ends the walk.
      bool stuck = false;
      const auto step = [&](const std::string& key, int number) {
        SCOPED_TRACE(fmt::format("{} at {}x{}, {} {}", walk.page, width, height, key, number));
        if (const auto moved = move_focus(key); !moved) {
          ADD_FAILURE() << moved.message();
          stuck = true;
          return false;
        }
        const auto state = focus_state();
        if (!state.is_object()) {
          ADD_FAILURE() << state.dump();
          return false;
        }
        EXPECT_TRUE(state["inSight"].get<bool>()) << state.dump();
        for (const auto& tip : state["tips"]) {
          EXPECT_TRUE(tip["inSight"].get<bool>()) << "a tooltip points at something out of sight: " << state.dump();
        }
        return state["inPage"].get<bool>();
      };
      int steps = 0;
      while (steps < MOST_STEPS && step("Tab", ++steps)) {
      }
      for (int back = 1; back <= steps && !stuck; ++back) step("shift+Tab", back);
    }
  }
}

}  // namespace
}  // namespace shell::gtk::keyboard_focus_test
