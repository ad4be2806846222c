// The running companion in its real window at its default size and at its
// smallest, where WebKit draws differently from a browser: glyphs snapped to
// whole pixels make the device drawing's text wider, scrolling is not
// anchored when the page above changes, and a menu too tall for the room
// beside its button was drawn past the window's edge. Keys and clicks go
// through the X server, as a person's do.

#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/hostsim/simulation.hpp"
#include "shell/gtk/companion_window_fixture.hpp"

namespace shell::gtk {
namespace {

using platform::hostsim::sim;

constexpr std::pair<int, int> SIZES[] = {{400, 480}, {360, 420}};

// The least height of the drawing's glyphs a person reads without leaning in,
// and the size its text never goes below.
constexpr double SCREEN_TEXT_MIN_PX = 9;

class SmallWindow : public test_support::CompanionWindow {
 protected:
  // The page's answer to a script, parsed.
  nlohmann::json js_value(std::string body) { return nlohmann::json::parse(js(std::move(body)), nullptr, false); }

  // Clicks the middle of the element the selector finds, as a mouse does.
  testing::AssertionResult click(std::string_view selector) {
    const auto at = js_value(fmt::format(R"(
      const node = document.querySelector({});
      if (!node) return null;
      node.scrollIntoView({{ block: "center" }});
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const box = node.getBoundingClientRect();
      return [box.left + box.width / 2, box.top + box.height / 2];)",
                                         nlohmann::json(selector).dump()));
    if (!at.is_array()) return testing::AssertionFailure() << "nothing at " << selector;
    return click_at(at[0].get<double>(), at[1].get<double>());
  }

  // The companion with a profile of the user's for Spotify, edited on the
  // Controls page: its app's menu lists every other profile.
  void open_spotify_profile() {
    sim().set_running_apps({{.bundle_id = "com.spotify.client", .name = "Spotify"}}, 0);
    start_companion();
    ASSERT_TRUE(press("button", "Controls"));
    ASSERT_TRUE(press("button", "New profile"));
    ASSERT_TRUE(press("button", "Add Spotify")) << page_text();
    // Spotify leaves the built-in Media profile for its own.
    ASSERT_TRUE(shows("Moved Spotify from Media to Spotify")) << page_text();
    // The notice comes with the answer, the settings that hold the new
    // profile a moment later: until they do, the page holds the card's place.
    ASSERT_TRUE(until([&] { return edited_profile() == R"("custom-1")"; })) << edited_profile();
  }
};

TEST_F(SmallWindow, TheDrawingShowsEditingAndEachBuiltInProfileWholeWhereItFitsAtTheLeastSize) {
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(press("button", "Controls"));
  // Every profile of a fresh installation, as the list to edit one offers them.
  nlohmann::json profiles;
  ASSERT_TRUE(until([&] {
    profiles = js_value(R"(
      const list = [...document.querySelectorAll("select")].find((el) => el.labels?.[0]?.textContent === "Profile");
      return [...(list?.options ?? [])].map((option) => [option.value, option.textContent]);)");
    return profiles.is_array() && profiles.size() == 14;
  })) << profiles.dump();
  // Each line of the screen: its text, the size it is drawn at, how tall its
  // glyphs are, and whether it is cut short (its text wider than its line).
  const std::string lines = R"(
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const screen = document.querySelector(".device-visual__screen");
    if (!screen) return null;
    const range = document.createRange();
    return { title: screen.getAttribute("title"), lines: [...screen.firstElementChild.children].map((line) => {
      range.selectNodeContents(line);
      const text = range.getBoundingClientRect();
      return { text: line.textContent, px: parseFloat(getComputedStyle(line).fontSize), height: text.height,
               cut: text.width > line.getBoundingClientRect().width + 0.5 };
    }) };)";
  for (const auto& [width, height] : SIZES) {
    ASSERT_TRUE(resize(width, height));
    for (const auto& entry : profiles) {
      const auto id = entry[0].get<std::string>();
      const auto name = entry[1].get<std::string>();
      SCOPED_TRACE(fmt::format("{} at {}x{}", name, width, height));
      ASSERT_TRUE(choose("Profile", id));
      nlohmann::json drawn;
      ASSERT_TRUE(until([&] {
        drawn = js_value(lines);
        return drawn.is_object() && drawn["lines"].size() == 2 && drawn["lines"][1]["text"] == name;
      })) << drawn.dump();
      EXPECT_EQ(drawn["title"], "Editing " + name);
      for (const auto& line : drawn["lines"]) {
        EXPECT_GE(line["height"].get<double>(), SCREEN_TEXT_MIN_PX) << line.dump();
        // Cut short only where even the least size is too wide.
        if (line["cut"].get<bool>()) {
          EXPECT_LE(line["px"].get<double>(), SCREEN_TEXT_MIN_PX) << line.dump();
        }
      }
      // What every new user sees first, and the short names, are whole.
      if (name.size() <= std::string_view("Editing").size()) {
        EXPECT_FALSE(drawn["lines"][0]["cut"].get<bool>()) << drawn.dump();
        EXPECT_FALSE(drawn["lines"][1]["cut"].get<bool>()) << drawn.dump();
      }
    }
    ASSERT_TRUE(choose("Profile", "general"));
    ASSERT_TRUE(js("document.querySelector('.device-visual').scrollIntoView(); return true;") == "true");
    screenshot(fmt::format("small-window-drawing-{}", width));
  }
}

TEST_F(SmallWindow, AnAppsMenuOfEveryProfileStaysInsideTheWindowAndScrolls) {
  open_spotify_profile();
  // The open menu's box, whether it scrolls and how far, and whether the
  // item with focus lies inside it.
  const std::string menu = R"(
    const menu = document.querySelector("[role=menu]");
    if (!menu) return null;
    const box = menu.getBoundingClientRect();
    const focused = menu.contains(document.activeElement) ? document.activeElement : null;
    const item = focused?.getBoundingClientRect();
    return { box: [box.left, box.top, box.right, box.bottom].map(Math.round), scrollTop: menu.scrollTop,
             inside: box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight,
             scrolls: menu.scrollHeight > menu.clientHeight, focused: focused?.textContent ?? null,
             focusedInSight: !!item && item.top >= Math.max(box.top, 0) && item.bottom <= Math.min(box.bottom, window.innerHeight) };)";
  for (const auto& [width, height] : SIZES) {
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    ASSERT_TRUE(resize(width, height));
    ASSERT_TRUE(click("[aria-label='Options for Spotify']"));
    nlohmann::json state;
    ASSERT_TRUE(until([&] {
      state = js_value(menu);
      return state.is_object() && !state["box"].empty();
    })) << page_text();
    EXPECT_TRUE(state["inside"].get<bool>()) << state.dump();
    EXPECT_TRUE(state["scrolls"].get<bool>()) << state.dump();
    screenshot(fmt::format("small-window-app-menu-{}", width));

    // The last item, reached from the keyboard, is scrolled into sight.
    ASSERT_TRUE(press_keys({"End"}));
    EXPECT_TRUE(until([&] {
      state = js_value(menu);
      return state.is_object() && state["focused"] == "Remove Spotify" && state["focusedInSight"].get<bool>();
    })) << state.dump();
    // The wheel over the menu scrolls it back up.
    const auto& box = state["box"];
    const double x = (box[0].get<double>() + box[2].get<double>()) / 2;
    const double y = (box[1].get<double>() + box[3].get<double>()) / 2;
    const double bottom = state["scrollTop"].get<double>();
    ASSERT_TRUE(click_at(x, y, WHEEL_UP));
    EXPECT_TRUE(until([&] {
      state = js_value(menu);
      return state.is_object() && state["scrollTop"].get<double>() < bottom;
    })) << state.dump();
    ASSERT_TRUE(press_keys({"Escape"}));
    ASSERT_TRUE(until([&] { return js_value(menu).is_null(); }));
  }
}

TEST_F(SmallWindow, AfterEscapeInTheRenameFormTheOptionsButtonShowsItsFocusRingInSight) {
  open_spotify_profile();
  // The focused element: its name, whether it shows its focus ring, and
  // whether it can be seen (inside the window, under nothing else).
  const std::string focused = R"(
    const node = document.activeElement;
    const box = node.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
    return { name: node.getAttribute("aria-label") ?? node.tagName,
             ring: node.matches(":focus-visible") && getComputedStyle(node).boxShadow.includes("0px 0px 0px 2px"),
             inSight: box.top >= 0 && box.bottom <= window.innerHeight && hit !== null && node.contains(hit) };)";
  for (const auto& [width, height] : SIZES) {
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    ASSERT_TRUE(resize(width, height));
    // Opened and chosen from the keyboard: Return on the button opens the menu
    // at Rename. The pointer rests where no menu opens, as it would pick the
    // item under it.
    ASSERT_TRUE(point_at(1, 1));
    ASSERT_EQ(js("document.querySelector(\"[aria-label='Profile options for Spotify']\").focus(); return true;"), "true");
    ASSERT_TRUE(press_keys({"Return"}));
    ASSERT_TRUE(until([&] { return js("return document.activeElement?.getAttribute('role');") == R"("menuitem")"; }));
    ASSERT_TRUE(press_keys({"Return"}));
    ASSERT_TRUE(until([&] { return js("return document.activeElement?.tagName;") == R"("INPUT")"; })) << page_text();
    // Scrolled down to the form's buttons: they sit just under the tabs.
    ASSERT_EQ(js(R"(
      const form = document.activeElement.closest("form");
      const tabs = document.querySelector("[role=tablist]").getBoundingClientRect();
      window.scrollBy(0, form.getBoundingClientRect().bottom - tabs.bottom - 4);
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return true;)"),
              "true");
    ASSERT_TRUE(press_keys({"Escape"}));
    nlohmann::json state;
    ASSERT_TRUE(until([&] {
      state = js_value(focused);
      return state.is_object() && state["name"] == "Profile options for Spotify";
    })) << state.dump();
    ASSERT_TRUE(test_support::settle_page(shell(), "main"));
    EXPECT_EQ(js_value(focused), (nlohmann::json{{"name", "Profile options for Spotify"}, {"ring", true}, {"inSight", true}}));
    screenshot(fmt::format("small-window-rename-escaped-{}", width));
  }
}

}  // namespace
}  // namespace shell::gtk
