// Keyboard focus in the running companion's real window, at its default size
// and at its smallest. Whatever takes focus (Tab, Shift+Tab, focus a form
// gives back) comes to rest where it can be seen: inside the window and under
// neither the header nor the section tabs that stay at the window's top, and a
// tooltip opens only on something that can be seen. Focus that a key gives
// back shows its focus ring, whether the pointer or the keyboard opened the
// form. Keys, clicks and the wheel go through the X server, as a person's do.

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "runtime/state.hpp"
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
    // The web view hands the page pointer and key events in two queues of
    // their own: a key pressed next could reach the page before the click,
    // which would then take focus back from wherever the key moved it.
    (void)js(R"(
      window.clickTaken = false;
      document.addEventListener("click", () => (window.clickTaken = true), { capture: true, once: true });
      return true;)");
    if (auto clicked = click_at(at[0].get<double>(), at[1].get<double>()); !clicked) return clicked;
    if (!until([&] { return js("return window.clickTaken;") == "true"; })) {
      return testing::AssertionFailure() << "the page never took the click at " << expression;
    }
    return testing::AssertionSuccess();
  }

  // How many times the device has connected anew.
  std::uint32_t connections() { return shell().try_state<runtime::state::AppState>()->status_snapshot().connection_generation; }

  // Presses the key and waits until focus has moved on from where it was.
  // A failure tells where focus went meanwhile and what the page showed.
  testing::AssertionResult move_focus(const std::string& key) {
    const auto connections_before = connections();
    (void)js(R"(
      window.focusBeforeKey = document.activeElement;
      window.focusTrail = [];
      if (!window.focusTrailKept) {
        window.focusTrailKept = true;
        document.addEventListener("focusin", (event) => window.focusTrail.push(
          `${event.target.tagName} ${event.target.getAttribute("aria-label") ?? event.target.textContent.trim().slice(0, 40)}`), true);
      }
      return true;)");
    if (auto pressed = press_keys({key}); !pressed) return pressed;
    if (until([&] { return js("return document.activeElement !== window.focusBeforeKey;") == "true"; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << key << " left focus on " << js("return document.activeElement.outerHTML;")
                                       << "; focus went to " << js("return window.focusTrail;")
                                       << " meanwhile; connections " << connections_before << " then " << connections()
                                       << "; on a page showing " << page_text();
  }

  // Turns the wheel down over the point of the page, a notch at a time, each
  // let come to rest (the web view scrolls smoothly), until the script's
  // body returns true.
  testing::AssertionResult wheel_down_until(const std::string& done, double x, double y) {
    constexpr int MOST_NOTCHES = 40;
    for (int notch = 0; js(done) != "true"; ++notch) {
      if (notch == MOST_NOTCHES) return testing::AssertionFailure() << "the wheel never brought it about: " << done;
      const auto before = js("return window.scrollY;");
      // A notch a pixel aside from the last: a move to where the pointer
      // already is would never be waited for.
      if (auto turned = point_at(x + notch % 2, y, WHEEL_DOWN); !turned) return turned;
      if (!until([&] { return js("return window.scrollY;") != before; })) {
        return testing::AssertionFailure() << "a notch of the wheel did not scroll the page";
      }
      (void)js(R"(
        const frame = () => new Promise((done) => requestAnimationFrame(done));
        for (let last = window.scrollY, still = 0; still < 3; ) {
          await frame();
          if (window.scrollY === last) still += 1;
          else [last, still] = [window.scrollY, 0];
        }
        return true;)");
    }
    return testing::AssertionSuccess();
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

// A box of the window, in its pixels.
struct Edges {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// How far in from a box's corner a ring round it follows the rounding.
constexpr int RING_CORNER = 10;
// How wide the page draws its focus ring.
constexpr int RING_WIDTH = 2;

// How many pixels of the straight sides of the frame just outside `box`
// differ clearly from the pixel at `plain` (the card behind it), and how
// many those sides have. A focus ring draws that frame in its own colour;
// without one it is the card.
std::pair<std::size_t, std::size_t> ring_pixels(const std::filesystem::path& png, Edges box, std::pair<int, int> plain) {
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (picture == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "no picture");
    g_clear_error(&error);
    return {0, 0};
  }
  const guchar* all = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  const auto within = [&](int x, int y) { return x >= 0 && y >= 0 && x < width && y < height; };
  const auto at = [&](int x, int y) { return all + y * stride + x * channels; };
  std::size_t differing = 0, counted = 0;
  if (!within(plain.first, plain.second)) {
    ADD_FAILURE() << "the card's point lies outside the picture";
    g_object_unref(picture);
    return {0, 0};
  }
  const guchar* card = at(plain.first, plain.second);
  for (int y = box.top - RING_WIDTH; y < box.bottom + RING_WIDTH; ++y) {
    for (int x = box.left - RING_WIDTH; x < box.right + RING_WIDTH; ++x) {
      const bool outside = x < box.left || x >= box.right || y < box.top || y >= box.bottom;
      const bool straight = (x >= box.left + RING_CORNER && x < box.right - RING_CORNER) ||
                            (y >= box.top + RING_CORNER && y < box.bottom - RING_CORNER);
      if (!outside || !straight || !within(x, y)) continue;
      ++counted;
      const guchar* pixel = at(x, y);
      for (int channel = 0; channel < 3; ++channel) {
        if (std::abs(int{pixel[channel]} - int{card[channel]}) > 40) {
          ++differing;
          break;
        }
      }
    }
  }
  g_object_unref(picture);
  return {differing, counted};
}

// How far the wheel scrolls the rename form, as a script's body that says
// when it is far enough: up to its buttons, which come up to the bars, or on
// until the options button goes under the bars too.
constexpr std::string_view TO_THE_BUTTONS = R"(
  const save = [...document.querySelectorAll("form button")].find((node) => node.textContent === "Save name");
  return save.getBoundingClientRect().top < Math.max(...bars.map((bar) => boxOf(bar).bottom)) + 60;)";
constexpr std::string_view PAST_THE_OPTIONS = R"(
  const options = document.querySelector("[aria-label^='Profile options for']");
  return options.getBoundingClientRect().top < Math.max(...bars.map((bar) => boxOf(bar).bottom));)";

// A way through the rename form a profile's options menu opened, the menu
// and its Rename chosen with the pointer.
struct RenamePath {
  std::string_view name;
  // The pointer puts the caret in the name field (a click on the field's
  // name), rather than typing where the form put it.
  bool field_clicked;
  // How far the wheel scrolls the form once the name is typed.
  std::string_view scrolled;
  // The key that leaves the form; none for a click on Cancel, after which
  // the ring may show or not.
  std::optional<std::string> key;
};

TEST_F(KeyboardFocusWindow, FocusAKeyGivesBackFromTheRenameFormShowsItsRingAfterThePointerOpenedIt) {
  seed_settings([](config::schema::ConfigFile& file) {
    file.custom_profiles.push_back({.id = "custom-1", .name = "Writing", .apps = {}, .in_pin_cycle = false, .bindings = {}});
  });
  start_companion();
  ASSERT_TRUE(press("button", "Controls"));
  ASSERT_TRUE(choose("Profile", "custom-1")) << page_text();
  const std::string options = R"(document.querySelector("[aria-label^='Profile options for']"))";
  const std::string rename = R"([...document.querySelectorAll("[role=menuitem]")].find((node) => node.textContent.startsWith("Rename")))";
  const std::string field_name = R"(document.querySelector("form label"))";
  const std::string cancel = R"([...document.querySelectorAll("form button")].find((node) => node.textContent === "Cancel"))";
  // The options button with focus: whether it shows its focus ring as the
  // page styles it, whether it can be seen, where it is, and a point of the
  // card beside it.
  const std::string focused = std::string(IN_SIGHT) + R"(
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const node = document.activeElement;
    const box = node.getBoundingClientRect();
    const card = node.closest("[data-profile-card]")?.getBoundingClientRect();
    return { name: nameOf(node), form: document.querySelector("form") !== null,
             ring: node.matches(":focus-visible") && getComputedStyle(node).boxShadow.includes("0px 0px 0px 2px"),
             inSight: inSight(node),
             box: [box.left, box.top, box.right, box.bottom].map(Math.round),
             plain: card ? [Math.round((box.right + card.right) / 2), Math.round(box.top + box.height / 2)] : null };)";
  const RenamePath paths[] = {
      {"typed, Escape", false, TO_THE_BUTTONS, "Escape"},
      {"field clicked, typed, Escape", true, TO_THE_BUTTONS, "Escape"},
      {"field clicked, typed, scrolled past the options button, Escape", true, PAST_THE_OPTIONS, "Escape"},
      {"field clicked, typed, Return on Save name", true, TO_THE_BUTTONS, "Return"},
      {"field clicked, typed, a click on Cancel", true, TO_THE_BUTTONS, std::nullopt},
  };
  for (const auto& [width, height] : SIZES) {
    ASSERT_TRUE(resize(width, height));
    for (std::size_t row = 0; row < std::size(paths); ++row) {
      const RenamePath& path = paths[row];
      SCOPED_TRACE(fmt::format("{} at {}x{}", path.name, width, height));
      ASSERT_TRUE(click_on("", options, true));
      ASSERT_TRUE(click_on("", rename));
      ASSERT_TRUE(until([&] { return js("return document.activeElement?.tagName;") == R"("INPUT")"; })) << page_text();
      if (path.field_clicked) {
        ASSERT_TRUE(click_on("", field_name));
      }
      ASSERT_TRUE(press_keys({"x", "y"}));
      ASSERT_TRUE(until([&] { return js("return document.activeElement?.value?.endsWith('xy') ?? false;") == "true"; }));
      ASSERT_TRUE(wheel_down_until(std::string(IN_SIGHT) + std::string(path.scrolled), width / 2.0, height - 40.0));
      if (path.key) {
        ASSERT_TRUE(press_keys({*path.key}));
      } else {
        ASSERT_TRUE(click_on("", cancel));
      }

      nlohmann::json state;
      ASSERT_TRUE(until([&] {
        state = js_value(focused);
        return state.is_object() && state["name"].get<std::string>().starts_with("Profile options for") &&
               !state["form"].get<bool>();
      })) << state.dump();
      EXPECT_TRUE(state["inSight"].get<bool>()) << state.dump();
      if (!path.key) continue;
      EXPECT_TRUE(state["ring"].get<bool>()) << state.dump();

      // And the ring is drawn: the frame round the button is the ring's
      // colour, not the card's. The pointer rests on the header, away from
      // anything it would light up.
      ASSERT_TRUE(point_at(width / 2.0, 20));
      const auto png = still_screenshot(fmt::format("focus-ring-after-rename-{}-{}", row, width));
      state = js_value(focused);
      ASSERT_TRUE(state["plain"].is_array()) << state.dump();
      const auto& box = state["box"];
      const auto [differing, counted] =
          ring_pixels(png, {box[0].get<int>(), box[1].get<int>(), box[2].get<int>(), box[3].get<int>()},
                      {state["plain"][0].get<int>(), state["plain"][1].get<int>()});
      EXPECT_GT(differing, counted * 9 / 10) << "no focus ring drawn round the options button: " << differing << " of "
                                             << counted << " pixels round it differ from the card; " << state.dump();
    }
  }
}

}  // namespace
}  // namespace shell::gtk::keyboard_focus_test
