// Keyboard focus in the running companion's real window, at its default size
// and at its smallest. Whatever takes focus (Tab, Shift+Tab, focus a form or
// a menu gives back) comes to rest where it can be seen: inside the window
// and under neither the header nor the section tabs that stay at the
// window's top, and a tooltip opens only on something that can be seen.
// Every stop shows its focus ring whole, in light and in dark: a picture of
// the window, drawn after focus moved, has the ring's colour all round the
// control, and no bar or scrolling box cuts into it. Focus that a key gives
// back shows its ring, whether the pointer or the keyboard opened the form
// or the menu; focus the pointer brings (a list's popup, a tab) shows none.
// Keys, clicks and the wheel go through the X server, as a person's do.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/hostsim/simulation.hpp"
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
    return inside && !underBars(node, box);
  };
  const overlaps = (one, other) =>
    one.top < other.bottom && one.bottom > other.top && one.left < other.right && one.right > other.left;
  const underBars = (node, box) => bars.some((bar) => !bar.contains(node) && overlaps(box, boxOf(bar)));
  const nameOf = (node) => node.getAttribute("aria-label") ?? `${node.tagName} ${node.textContent.trim().slice(0, 40)}`;)";

// How wide the page draws its focus ring.
constexpr int RING_WIDTH = 2;

// Script lines that find where the focused control's ring lies: `ringOf(node)`.
// The ring is drawn by the control, by the field round it that rings what it
// holds (the activity log's search), or by a frame laid over it: next to it
// in the page (the walkthrough's scrolling step, whose content would cover a
// ring of its own), or within it over the part of it in sight (a tab's
// panel, which may be taller than the room under the bars); as a shadow, or
// on a native list as an outline. A shadow lies outside what draws it, or
// inside where that meets the window's edges (the step's frame). The ring is
// whole when it lies inside the part of the window that every scrolling box
// round it shows, and under no bar. `box` is the box the ring's band lies
// outward from. The ring's colour is the palette's, as the page has it now.
const std::string RING_OF = fmt::format(R"js(
  const RING_WIDTH = {};
  // The shadow that draws the ring, among the control's shadows.
  const ringShadow = (node) => getComputedStyle(node).boxShadow.split(/,(?![^(]*\))/)
    .find((shadow) => shadow.includes(`0px 0px 0px ${{RING_WIDTH}}px`));
  const drawsRing = (node) => {{
    const style = getComputedStyle(node);
    return ringShadow(node) !== undefined ||
           (style.outlineStyle !== "none" && style.outlineWidth === `${{RING_WIDTH}}px`);
  }};
  const ringDrawer = (node) => {{
    for (let each = node; each && each !== document.body; each = each.parentElement) if (drawsRing(each)) return each;
    const frames = [node.nextElementSibling, ...node.querySelectorAll(":scope > [aria-hidden=true]")];
    return frames.find((frame) => frame !== null && getComputedStyle(frame).display !== "none" && drawsRing(frame)) ?? node;
  }};
  const shownFor = (node) => {{
    let shown = {{ left: 0, top: 0, right: window.innerWidth, bottom: window.innerHeight }};
    for (let each = node.parentElement; each && each !== document.body; each = each.parentElement) {{
      const style = getComputedStyle(each);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const box = each.getBoundingClientRect();
      const left = box.left + each.clientLeft, top = box.top + each.clientTop;
      shown = {{ left: Math.max(shown.left, left), top: Math.max(shown.top, top),
                right: Math.min(shown.right, left + each.clientWidth), bottom: Math.min(shown.bottom, top + each.clientHeight) }};
    }}
    return shown;
  }};
  const ringColour = () => {{
    const probe = document.createElement("span");
    probe.style.color = "var(--ring)";
    document.body.append(probe);
    const colour = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
    probe.remove();
    return colour;
  }};
  // The box of what draws the ring as drawn: a turned control (the knob,
  // turned to show it is chosen) has its own size about its middle, not the
  // box round its turned corners.
  const drawnBox = (node) => {{
    const box = boxOf(node);
    const style = getComputedStyle(node);
    if (style.transform === "none") return box;
    const turn = new DOMMatrix(style.transform);
    const width = parseFloat(style.width) * Math.hypot(turn.a, turn.b);
    const height = parseFloat(style.height) * Math.hypot(turn.c, turn.d);
    const x = (box.left + box.right) / 2, y = (box.top + box.bottom) / 2;
    return {{ left: x - width / 2, top: y - height / 2, right: x + width / 2, bottom: y + height / 2 }};
  }};
  const grown = (box, by) => ({{ left: box.left - by, top: box.top - by, right: box.right + by, bottom: box.bottom + by }});
  const ringOf = (node) => {{
    const drawer = ringDrawer(node);
    const inside = ringShadow(drawer)?.includes("inset") ?? false;
    const box = inside ? grown(drawnBox(drawer), -RING_WIDTH) : drawnBox(drawer);
    const ring = grown(box, RING_WIDTH);
    const shown = shownFor(drawer);
    const whole = ring.left >= shown.left && ring.top >= shown.top && ring.right <= shown.right && ring.bottom <= shown.bottom &&
                  !underBars(drawer, ring);
    return {{ drawer: nameOf(drawer), box: [box.left, box.top, box.right, box.bottom],
             radius: parseFloat(getComputedStyle(drawer).borderTopLeftRadius) || 0, colour: ringColour(), whole, shown }};
  }};)js",
                                         RING_WIDTH);

// The focused element and every open tooltip's trigger, each with whether it
// can be seen, and where the element's ring lies, once the page has drawn
// what the last key did. `left` says that focus is on the document: it has
// left the page for the window, as Tab does past the last control, unless
// `fell`: the key brought it to an element (`trail`, as move_focus keeps it),
// and from there it fell to the document, as it does when what holds it goes
// from the page. `from` is the last element focus was seen on or went to,
// and whether it is still in the page. `first` says that focus is back on the
// first stop of a walk.
constexpr std::string_view FOCUS_STATE = R"(
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  const node = document.activeElement;
  const tips = [...document.querySelectorAll("[role=tooltip]")].map((tip) => {
    const trigger = document.querySelector(`[aria-describedby="${tip.id}"]`);
    return { text: tip.textContent, trigger: trigger && nameOf(trigger), inSight: !!trigger && inSight(trigger) };
  });
  const left = node === document.body;
  const trail = window.focusTrail ?? [];
  if (!left) window.lastFocused = node;
  const from = window.lastFocused;
  return { name: nameOf(node), box: boxOf(node), inSight: inSight(node), tips,
           inPage: document.querySelector("main").contains(node), left, fell: left && trail.length > 0, trail,
           from: from ? { name: nameOf(from), inPage: from.isConnected } : null, first: node === window.firstStop,
           ring: left ? null : ringOf(node), bars: bars.map(boxOf), scrollY: window.scrollY };)";

// Script lines that find a tab anywhere in the page by its name.
constexpr std::string_view FIND_TAB = R"(
  const tab = (name) => [...document.querySelectorAll("[role=tab]")]
    .find((node) => (node.getAttribute("aria-label") ?? node.textContent.trim()) === name);)";

// A focus ring as the page says it lies: the box of what draws it, how far
// its corners are rounded, and the ring's colour.
struct Ring {
  double left = 0, top = 0, right = 0, bottom = 0;
  double radius = 0;
  std::array<int, 3> colour{};

  static Ring from(const nlohmann::json& ring) {
    const auto& box = ring["box"];
    return {box[0].get<double>(), box[1].get<double>(), box[2].get<double>(), box[3].get<double>(),
            ring["radius"].get<double>(), ring["colour"].get<std::array<int, 3>>()};
  }
};

// How far a pixel's colour may stray from the ring's and still be the ring:
// the page draws it in one flat colour.
constexpr int RING_COLOUR_TOLERANCE = 16;

// At how many points along the straight sides of the box the picture shows
// the ring's colour across the band RING_WIDTH wide round it, and how many
// points those sides have. A ring follows the box's rounded corners, which
// the sides leave out. Across the band means within a pixel of it either
// way: a turned control is drawn up to half a pixel off its box.
std::pair<std::size_t, std::size_t> ring_pixels(const std::filesystem::path& png, const Ring& ring) {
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
  const auto ring_coloured = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const guchar* pixel = all + y * stride + x * channels;
    for (int channel = 0; channel < 3; ++channel) {
      if (std::abs(int{pixel[channel]} - ring.colour[channel]) > RING_COLOUR_TOLERANCE) return false;
    }
    return true;
  };
  // A round control (a knob) keeps a straight pixel or two at the middle of
  // each side.
  const double across = std::clamp(ring.radius, 0.0, std::max(0.0, (ring.right - ring.left) / 2 - 1));
  const double down = std::clamp(ring.radius, 0.0, std::max(0.0, (ring.bottom - ring.top) / 2 - 1));
  const int first_x = static_cast<int>(std::ceil(ring.left + across));
  const int last_x = static_cast<int>(std::floor(ring.right - across));
  const int first_y = static_cast<int>(std::ceil(ring.top + down));
  const int last_y = static_cast<int>(std::floor(ring.bottom - down));
  // The pixels across the band on each side, outward from the box's edge.
  const int top = static_cast<int>(std::floor(ring.top)), bottom = static_cast<int>(std::ceil(ring.bottom)) - 1;
  const int left = static_cast<int>(std::floor(ring.left)), right = static_cast<int>(std::ceil(ring.right)) - 1;
  std::size_t shown = 0, points = 0;
  const auto point = [&](auto&& pixel_at) {
    ++points;
    for (int out = 0; out <= RING_WIDTH + 1; ++out) {
      if (pixel_at(out)) {
        ++shown;
        return;
      }
    }
  };
  for (int x = first_x; x < last_x; ++x) {
    point([&](int out) { return ring_coloured(x, top - out); });
    point([&](int out) { return ring_coloured(x, bottom + out); });
  }
  for (int y = first_y; y < last_y; ++y) {
    point([&](int out) { return ring_coloured(left - out, y); });
    point([&](int out) { return ring_coloured(right + out, y); });
  }
  g_object_unref(picture);
  return {shown, points};
}

// The RGB values of the picture's pixels in the box from (left, top) to
// (right, bottom), row by row; those outside the picture are left out.
std::vector<unsigned char> pixels_in(const std::filesystem::path& png, int left, int top, int right, int bottom) {
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (picture == nullptr) return {};
  std::vector<unsigned char> rgb;
  const guchar* all = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  for (int y = std::max(top, 0); y < std::min(bottom, gdk_pixbuf_get_height(picture)); ++y) {
    for (int x = std::max(left, 0); x < std::min(right, gdk_pixbuf_get_width(picture)); ++x) {
      const guchar* pixel = all + y * stride + x * channels;
      rgb.insert(rgb.end(), pixel, pixel + 3);
    }
  }
  g_object_unref(picture);
  return rgb;
}

class KeyboardFocusWindow : public test_support::CompanionWindow {
 protected:
  nlohmann::json js_value(std::string body) { return nlohmann::json::parse(js(std::move(body)), nullptr, false); }

  // Rests the pointer on the window's header, away from anything it would
  // light up or open a tooltip on.
  testing::AssertionResult rest_pointer() {
    const auto width = js_value("return window.innerWidth;");
    if (!width.is_number()) return testing::AssertionFailure() << "no window width: " << width.dump();
    return point_at(width.get<double>() / 2, 20);
  }

  // Clicks the middle of what the script expression finds, as a mouse does,
  // once it is the element the pointer would reach there. With `into_view`
  // the page first brings it to the middle of the window.
  testing::AssertionResult click_on(std::string_view prelude, std::string_view expression, bool into_view = false) {
    // The pointer leaves where it was first: a tooltip it opened there could
    // show up over the node between the aim and the click (on a loaded
    // machine, long after the tooltip's delay), and take the press.
    if (auto rested = rest_pointer(); !rested) return rested;
    const std::string aim = fmt::format(R"({}
      const node = {};
      if (!node) return null;
      if ({}) node.scrollIntoView({{ block: "center" }});
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      if (document.querySelector("[role=tooltip]")) return null;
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
    // which would then take focus back from wherever the key moved it. What
    // the press and the release landed on tells a click that never came.
    (void)js(R"(
      window.clickTaken = false;
      window.pressLanded = [];
      for (const kind of ["mousedown", "mouseup"]) {
        const note = (event) => window.pressLanded.push(`${kind} on ${event.target.outerHTML.slice(0, 120)}`);
        document.addEventListener(kind, note, { capture: true, once: true });
      }
      document.addEventListener("click", () => (window.clickTaken = true), { capture: true, once: true });
      return true;)");
    if (auto clicked = click_at(at[0].get<double>(), at[1].get<double>()); !clicked) return clicked;
    if (!until([&] { return js("return window.clickTaken;") == "true"; })) {
      return testing::AssertionFailure() << "the page never took the click at " << expression << ": "
                                         << js("return window.pressLanded.join('; ');");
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
        document.addEventListener("focusin", (event) => {
          window.lastFocused = event.target;
          window.focusTrail.push(
            `${event.target.tagName} ${event.target.getAttribute("aria-label") ?? event.target.textContent.trim().slice(0, 40)}`);
        }, true);
      }
      return true;)");
    if (auto pressed = press_keys({key}); !pressed) return pressed;
    if (until([&] { return js("return document.activeElement !== window.focusBeforeKey;") == "true"; })) {
      return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << key << " left focus on " << js("return document.activeElement.outerHTML;")
                                       << "; focus went to " << js("return window.focusTrail;")
                                       << " meanwhile; the last element it was seen on: " << last_focused()
                                       << "; connections " << connections_before << " then " << connections()
                                       << "; on a page showing " << page_text();
  }

  // The last element focus was seen on or went to, and whether it is still
  // in the page: focus on the document may have fallen there from it.
  std::string last_focused() {
    return js(R"(
      const node = window.lastFocused;
      return node ? `${node.outerHTML.slice(0, 200)}, ${node.isConnected ? "still" : "no longer"} in the page` : null;)");
  }

  // What to say when focus fell to the document from a stop: where it was,
  // whether that is still in the page, where the key took focus, and the
  // page.
  std::string fell_from(const nlohmann::json& state) {
    return fmt::format("focus fell to the document from {}; focus went to {} after the key; on a page showing {}",
                       state["from"].dump(), state["trail"].dump(), page_text());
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

  nlohmann::json focus_state() { return js_value(std::string(IN_SIGHT) + RING_OF + std::string(FOCUS_STATE)); }

  // Checks that the ring the page says the focused control has (`ring`, as
  // `ringOf` gives it) is drawn whole in the picture: it lies in sight, and
  // the picture has its colour all round the control. A picture that fails
  // is kept beside the test's others under `name`.
  void expect_ring_drawn(const nlohmann::json& ring, const std::filesystem::path& png, std::string_view name) {
    if (!ring.is_object()) {
      ADD_FAILURE() << "no ring to look at: " << ring.dump();
      return;
    }
    const auto kept = [&] {
      auto file = fmt::format("gui-{}.png", name);
      std::replace(file.begin(), file.end(), ' ', '-');
      std::filesystem::copy_file(png, png.parent_path() / file, std::filesystem::copy_options::overwrite_existing);
      return png.parent_path() / file;
    };
    if (!ring["whole"].get<bool>()) ADD_FAILURE() << "the ring is cut: " << ring.dump() << "; the window: " << kept();
    const auto [shown, points] = ring_pixels(png, Ring::from(ring));
    // Nearly all round: the sides' ends may meet a neighbour's edge.
    if (points > 0 && shown >= points * 9 / 10) return;
    ADD_FAILURE() << "no focus ring drawn round " << ring["drawer"].get<std::string>() << ": the ring's colour at " << shown
                  << " of " << points << " points round it; " << ring.dump() << "; the window: " << kept();
  }

  // Marks every frame the page draws from now on with a colour it never drew
  // before, in the window's top left corner, where no control lies, and
  // gives the colour: a picture that shows it shows a frame drawn after the
  // mark. It is read a pixel in from the corner, whose very pixel the window
  // draws shaded.
  std::array<int, 3> mark_frames() {
    ++marks_;
    const std::array<int, 3> colour{marks_ % 256, marks_ / 256 % 256, MARK_BLUE};
    (void)js(fmt::format(R"js(
      let mark = document.getElementById("frame-mark");
      if (mark === null) {{
        mark = document.createElement("div");
        mark.id = "frame-mark";
        mark.setAttribute("aria-hidden", "true");
        mark.style.cssText = "position: fixed; left: 0; top: 0; width: 2px; height: 2px; z-index: 2147483647; pointer-events: none";
        document.documentElement.append(mark);
      }}
      mark.style.background = "rgb({}, {}, {})";
      return true;)js",
                         colour[0], colour[1], colour[2]));
    return colour;
  }

  // A picture of the window drawn after focus came to where it is, once the
  // page has come to rest and the pixels round the ring are alike in two
  // pictures in a row: the web view puts a change on screen a moment after
  // the page makes it (a scroll), and elsewhere the page may never hold
  // still (the activity log's pulsing dot). A picture counts only once it
  // shows the mark the page drew after focus moved: a loaded machine may
  // take several pictures before the web view shows the new focus, each
  // still with the ring where it was, and two of them are alike.
  std::expected<std::filesystem::path, std::string> picture_still_round(const Ring& ring) {
    const auto png = std::filesystem::path(MORVEL_BUILD_DIR) / fmt::format("gui-{}.png", focus_picture());
    auto next = png;
    next += ".next.png";
    constexpr int MARGIN = RING_WIDTH + 2;
    const auto round_ring = [&](const std::filesystem::path& file) {
      return pixels_in(file, static_cast<int>(std::floor(ring.left)) - MARGIN, static_cast<int>(std::floor(ring.top)) - MARGIN,
                       static_cast<int>(std::ceil(ring.right)) + MARGIN, static_cast<int>(std::ceil(ring.bottom)) + MARGIN);
    };
    const auto mark = mark_frames();
    const std::vector<unsigned char> marked(mark.begin(), mark.end());
    // Pictures into `file` until one shows the mark.
    const auto take = [&](const std::filesystem::path& file) {
      std::expected<void, std::string> taken =
          std::unexpected(std::string("no picture showed a frame the page drew after focus moved"));
      (void)until([&] {
        if (!test_support::settle_page(shell(), "main")) {
          taken = std::unexpected(std::string("the page did not come to rest"));
          return true;
        }
        if (auto picture = shell().screenshot("main", file); !picture) {
          taken = std::unexpected(picture.error());
          return true;
        }
        if (pixels_in(file, 1, 1, 2, 2) != marked) return false;
        taken = {};
        return true;
      });
      return taken;
    };
    if (auto first = take(png); !first) return std::unexpected(first.error());
    std::expected<std::filesystem::path, std::string> still =
        std::unexpected(std::string("the window never held still round the ring"));
    (void)until([&] {
      if (auto taken = take(next); !taken) {
        still = std::unexpected(taken.error());
        return true;
      }
      const bool alike = round_ring(png) == round_ring(next);
      std::filesystem::rename(next, png);
      if (alike) still = png;
      return alike;
    });
    return still;
  }

  // Checks that focus, which the pointer brought to what the script
  // expression finds, shows no ring: the page does not style one, and a
  // picture of the window has the ring's colour round less than half of it.
  void expect_no_ring(std::string_view prelude, std::string_view expression, std::string_view name) {
    const std::string look = std::string(IN_SIGHT) + RING_OF + fmt::format(R"({}
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      const node = document.activeElement;
      return {{ name: nameOf(node), there: node === ({}), styled: node.matches(":focus-visible"), ring: ringOf(node) }};)",
                                                                        prelude, expression);
    nlohmann::json state;
    ASSERT_TRUE(until([&] {
      state = js_value(look);
      return state.is_object() && state["there"].get<bool>();
    })) << "focus is not on " << expression << ": " << state.dump();
    EXPECT_FALSE(state["styled"].get<bool>()) << "the page shows a ring the pointer brought: " << state.dump();
    const auto ring = Ring::from(state["ring"]);
    const auto png = picture_still_round(ring);
    ASSERT_TRUE(png) << png.error();
    const auto [shown, points] = ring_pixels(*png, ring);
    if (shown * 2 < points) return;
    auto file = fmt::format("gui-{}.png", name);
    std::replace(file.begin(), file.end(), ' ', '-');
    const auto kept = png->parent_path() / file;
    std::filesystem::copy_file(*png, kept, std::filesystem::copy_options::overwrite_existing);
    ADD_FAILURE() << "a ring drawn round " << state["name"].get<std::string>() << ", which the pointer focused: the ring's colour at "
                  << shown << " of " << points << " points round it; the window: " << kept;
  }

  // The rows of the popup a native list opens, while it shows: a window of
  // its own, beside the page.
  static GtkTreeView* list_popup_rows() {
    GtkTreeView* rows = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* each = toplevels; each != nullptr && rows == nullptr; each = each->next) {
      GtkWindow* window = GTK_WINDOW(each->data);
      if (gtk_window_get_window_type(window) != GTK_WINDOW_POPUP || !gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
      GtkWidget* scroller = gtk_bin_get_child(GTK_BIN(window));
      if (scroller == nullptr || !GTK_IS_SCROLLED_WINDOW(scroller)) continue;
      GtkWidget* inner = gtk_bin_get_child(GTK_BIN(scroller));
      if (inner != nullptr && GTK_IS_TREE_VIEW(inner)) rows = GTK_TREE_VIEW(inner);
    }
    g_list_free(toplevels);
    return rows;
  }

  // Chooses the option with this value from the native list the script
  // expression finds, as a mouse does: a click on the list opens its popup,
  // and a click on the option's row there chooses it.
  testing::AssertionResult pick_with_pointer(std::string_view list, std::string_view value) {
    const auto row = js_value(fmt::format("return [...({}).options].findIndex((option) => option.value === {});", list,
                                          nlohmann::json(value).dump()));
    if (!row.is_number_integer() || row.get<int>() < 0) return testing::AssertionFailure() << "no option " << value << " in " << list;
    if (auto clicked = click_on("", list, true); !clicked) return clicked;
    // The popup lays its rows out once it shows; the row is clicked once the
    // popup has scrolled it whole into sight.
    std::pair<int, int> at;
    const bool shown = until([&] {
      GtkTreeView* rows = list_popup_rows();
      if (rows == nullptr) return false;
      GtkTreePath* path = gtk_tree_path_new_from_indices(row.get<int>(), -1);
      gtk_tree_view_scroll_to_cell(rows, path, nullptr, FALSE, 0, 0);
      GdkRectangle cell;
      gtk_tree_view_get_cell_area(rows, path, gtk_tree_view_get_column(rows, 0), &cell);
      gtk_tree_path_free(path);
      GdkRectangle sight;
      gtk_tree_view_get_visible_rect(rows, &sight);
      int tree_x = 0, tree_y = 0;
      gtk_tree_view_convert_bin_window_to_tree_coords(rows, cell.x, cell.y, &tree_x, &tree_y);
      if (cell.height <= 0 || tree_y < sight.y || tree_y + cell.height > sight.y + sight.height) return false;
      int x = 0, y = 0, left = 0, top = 0;
      gtk_tree_view_convert_bin_window_to_widget_coords(rows, cell.x, cell.y, &x, &y);
      gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(rows)), &left, &top);
      at = {left + x + cell.width / 2, top + y + cell.height / 2};
      return true;
    });
    if (!shown) return testing::AssertionFailure() << "the popup of " << list << " never showed the option " << value;
    if (auto clicked = point_on_screen(at.first, at.second, MAIN_BUTTON); !clicked) return clicked;
    const std::string chosen = fmt::format("return ({}).value === {};", list, nlohmann::json(value).dump());
    if (!until([&] { return list_popup_rows() == nullptr && js(chosen) == "true"; })) {
      return testing::AssertionFailure() << "the click on the option " << value << " never chose it in " << list;
    }
    return testing::AssertionSuccess();
  }

  // Presses the key and checks the stop it brings focus to: the control in
  // sight and tooltips only on what shows and, `with_ring`, the control's
  // ring drawn whole. The stop as FOCUS_STATE describes it, or null when the
  // key moved nothing.
  nlohmann::json stop_at(const std::string& key, bool with_ring, std::string_view name) {
    if (const auto moved = move_focus(key); !moved) {
      ADD_FAILURE() << moved.message();
      return nullptr;
    }
    const auto state = focus_state();
    if (!state.is_object()) {
      ADD_FAILURE() << state.dump();
      return nullptr;
    }
    if (state["fell"].get<bool>()) {
      ADD_FAILURE() << key << " brought focus to a stop, and " << fell_from(state);
      return nullptr;
    }
    EXPECT_TRUE(state["inSight"].get<bool>()) << state.dump();
    for (const auto& tip : state["tips"]) {
      EXPECT_TRUE(tip["inSight"].get<bool>()) << "a tooltip points at something out of sight: " << state.dump();
    }
    if (!with_ring || state["left"].get<bool>()) return state;
    // The ring is read from a picture taken where the page still says it
    // lies once the picture is taken.
    nlohmann::json ring = state["ring"];
    std::expected<std::filesystem::path, std::string> png;
    // Focus on the document while the ring is read fell there: no key moved it.
    nlohmann::json fell;
    EXPECT_TRUE(until([&] {
      if (!ring.is_object()) return true;
      png = picture_still_round(Ring::from(ring));
      if (!png) return true;
      auto now = focus_state();
      if (!now.is_object() || now["left"].get<bool>()) {
        fell = std::move(now);
        return true;
      }
      std::swap(ring, now["ring"]);
      return ring == now["ring"];
    })) << "the ring never held its place: " << ring.dump();
    if (!fell.is_null()) {
      ADD_FAILURE() << "while the stop's ring was read, "
                    << (fell.is_object() ? fell_from(fell) : "the page gave no focus state: " + fell.dump());
      return nullptr;
    }
    // Fatal: a window that shows nothing new would keep every later stop
    // waiting as long.
    if (!png) {
      [&] { FAIL() << png.error(); }();
      return nullptr;
    }
    expect_ring_drawn(ring, *png, name);
    return state;
  }

  // Walks once round the Tab order from where focus is: Tab until focus
  // comes back to the first stop, then Shift+Tab as many times, each stop's
  // ring drawn whole (save where focus has left the page for the window).
  void walk_round(std::string_view where) {
    constexpr int MOST_STOPS = 60;
    int steps = 0;
    for (;;) {
      ++steps;
      const auto name = fmt::format("{} Tab {}", where, steps);
      SCOPED_TRACE(name);
      const auto state = stop_at("Tab", true, name);
      if (state.is_null()) return;
      if (steps == 1) {
        (void)js("window.firstStop = document.activeElement; return true;");
      } else if (state["first"].get<bool>()) {
        break;
      }
      if (steps == MOST_STOPS) {
        ADD_FAILURE() << "Tab never came round to the first stop";
        return;
      }
    }
    for (int back = 1; back <= steps; ++back) {
      const auto name = fmt::format("{} shift+Tab {}", where, back);
      SCOPED_TRACE(name);
      if (stop_at("shift+Tab", true, name).is_null()) return;
    }
  }

  // Walks Tab from where focus is through the part of the page the script
  // expression finds until focus leaves it, then Shift+Tab back as many
  // times, each stop's ring drawn whole.
  void walk_through(std::string_view where, std::string_view part) {
    constexpr int MOST_STOPS = 20;
    const std::string inside = fmt::format("return ({}).contains(document.activeElement);", part);
    int steps = 0;
    for (bool in_part = true; in_part;) {
      ++steps;
      const auto name = fmt::format("{} Tab {}", where, steps);
      SCOPED_TRACE(name);
      if (stop_at("Tab", true, name).is_null()) return;
      in_part = js(inside) == "true";
      if (in_part && steps == MOST_STOPS) {
        ADD_FAILURE() << "Tab never left " << part;
        return;
      }
    }
    for (int back = 1; back <= steps; ++back) {
      const auto name = fmt::format("{} shift+Tab {}", where, back);
      SCOPED_TRACE(name);
      if (stop_at("shift+Tab", true, name).is_null()) return;
    }
  }

  // Checks that keys scroll the walkthrough's step while its box has focus:
  // Shift+Tab from the footer's first button goes back into the box, and
  // Home takes it to its top, Down further, and Page Down further still.
  void expect_keys_scroll_the_step() {
    constexpr std::string_view STEP = R"(document.querySelector("[data-walkthrough-step]"))";
    ASSERT_TRUE(start_at(R"(document.querySelector("[data-walkthrough] h1"))")) << page_text();
    ASSERT_TRUE(move_focus("Tab"));
    ASSERT_TRUE(move_focus("shift+Tab"));
    ASSERT_EQ(js(fmt::format("return document.activeElement === {};", STEP)), "true")
        << "Shift+Tab from the footer went to " << js("return document.activeElement.outerHTML.slice(0, 200);");
    // Where the box has come to rest: it scrolls smoothly.
    const std::string rest = fmt::format(R"(
      const box = {};
      const frame = () => new Promise((done) => requestAnimationFrame(done));
      let last = box.scrollTop;
      for (let still = 0; still < 3; ) {{
        await frame();
        if (box.scrollTop === last) still += 1;
        else [last, still] = [box.scrollTop, 0];
      }}
      return last;)",
                                         STEP);
    const auto scrolled_after = [&](const std::string& key, const std::function<bool(double)>& moved) {
      EXPECT_TRUE(press_keys({key}));
      double top = 0;
      EXPECT_TRUE(until([&] {
        const auto now = js_value(rest);
        top = now.is_number() ? now.get<double>() : -1;
        return moved(top);
      })) << key << " left the step scrolled to " << top;
      return top;
    };
    scrolled_after("Home", [](double top) { return top == 0; });
    const double down = scrolled_after("Down", [](double top) { return top > 0; });
    scrolled_after("Page_Down", [&](double top) { return top > down; });
  }

  // Chooses the appearance on the Settings page, as a mouse does.
  void choose_appearance(std::string_view name) {
    ASSERT_TRUE(press("button", "Settings"));
    ASSERT_TRUE(click_on(FIND_TAB, R"(tab("General"))", true)) << page_text();
    ASSERT_TRUE(click_on("", fmt::format(R"([...document.querySelectorAll("[role=radio]")].find((node) => node.textContent.trim() === {}))",
                                         nlohmann::json(name).dump()),
                         true))
        << page_text();
    const bool dark = name == "Dark";
    ASSERT_TRUE(until([&] {
      return js("return document.documentElement.classList.contains('dark');") == (dark ? "true" : "false");
    }));
  }

  // Waits until Home shows what the simulated Mac reports with nothing
  // playing: every reading in, and "Unknown" only for the track's title and
  // artist. The desk status starts with the readings and the media status
  // unknown, and they come in over its first seconds, the media status once
  // the now-playing stand-in has reported; each "Unknown" that becomes a
  // value then is a stop that goes from the Tab order.
  testing::AssertionResult home_settled() {
    constexpr std::string_view SETTLED = R"(
      const unknowns = [...document.querySelectorAll("main [aria-label^='Unknown. ']")];
      return document.querySelector("[data-now-playing]") !== null && unknowns.length === 2 &&
             unknowns.every((node) => node.closest("[data-now-playing] > p") !== null);)";
    if (until([&] { return js(std::string(SETTLED)) == "true"; })) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "Home never showed every reading: " << page_text();
  }

  // Clicks where a walk starts, then rests the pointer.
  testing::AssertionResult start_at(std::string_view expression) {
    if (auto clicked = click_on(FIND_TAB, expression, true); !clicked) return clicked;
    return rest_pointer();
  }

  // The name of the picture each stop's ring is read from, the test's own:
  // the tests run side by side.
  static std::string focus_picture() {
    auto name = fmt::format("focus-ring-{}", testing::UnitTest::GetInstance()->current_test_info()->name());
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }

 private:
  // The blue of every frame mark, which the red and green count.
  static constexpr int MARK_BLUE = 0x5a;
  int marks_ = 0;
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
      // Tab goes on while focus stays in the page's content; a key that
      // moves nothing ends the walk.
      int steps = 0;
      bool stuck = false;
      const auto step = [&](const std::string& key, int number) {
        SCOPED_TRACE(fmt::format("{} at {}x{}, {} {}", walk.page, width, height, key, number));
        const auto state = stop_at(key, false, "");
        stuck = state.is_null();
        return !stuck && state["inPage"].get<bool>();
      };
      while (steps < MOST_STEPS && step("Tab", ++steps)) {
      }
      for (int back = 1; back <= steps && !stuck; ++back) step("shift+Tab", back);
    }
  }
}

// The parts of the window whose every stop shows its ring.
enum class Part { ControlsPage, HomeAndSettings, DisplayPage, Walkthrough };

constexpr std::string_view PART_NAMES[] = {"ControlsPage", "HomeAndSettings", "DisplayPage", "Walkthrough"};

void PrintTo(Part part, std::ostream* out) { *out << PART_NAMES[static_cast<int>(part)]; }

class KeyboardFocusRings : public KeyboardFocusWindow,
                           public testing::WithParamInterface<std::tuple<Part, std::string_view>> {};

// The Controls page's list of profiles.
constexpr std::string_view PROFILE_LIST = R"(document.querySelector("select"))";

// The panel of the chosen section tab.
constexpr std::string_view ACTIVE_PANEL = R"(document.querySelector("[role=tabpanel][data-state=active]"))";

TEST_P(KeyboardFocusRings, EveryStopRoundTheTabOrderShowsItsRingWholeAtBothSizes) {
  const auto [part, appearance] = GetParam();
  // A profile of the user's with an app, chosen from the Controls page's
  // list: its row's options button comes just before the device's drawing
  // in the Tab order, and leaves the knob below the window's edge as Tab
  // reaches it.
  seed_settings([](config::schema::ConfigFile& file) {
    file.custom_profiles.push_back(
        {.id = "custom-1", .name = "Writing", .apps = {"com.apple.safari"}, .in_pin_cycle = false, .bindings = {}});
  });
  // Shortcuts are allowed: the walkthrough lists no permission step.
  platform::hostsim::sim().set_trusted(true);
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  choose_appearance(appearance);
  if (HasFatalFailure()) return;
  // The notice that the device connected, in the window's corner, is gone:
  // it would lie over whatever rings are drawn there.
  ASSERT_TRUE(until([&] { return js("return document.querySelector('[data-sonner-toast]') === null;") == "true"; }));

  switch (part) {
    case Part::ControlsPage:
      // The pointer first, with no key pressed since the start: the profile
      // chosen from the list's popup, then two section tabs clicked, and no
      // ring on any of them.
      ASSERT_TRUE(resize(SIZES[0].first, SIZES[0].second));
      ASSERT_TRUE(press("button", "Controls"));
      ASSERT_TRUE(pick_with_pointer(PROFILE_LIST, "custom-1")) << page_text();
      expect_no_ring("", PROFILE_LIST, "no-ring-on-the-profile-list");
      for (const std::string_view section : {"Macros", "Controls"}) {
        const auto tab = fmt::format("tab({})", nlohmann::json(section).dump());
        ASSERT_TRUE(click_on(FIND_TAB, tab, true)) << page_text();
        expect_no_ring(FIND_TAB, tab, fmt::format("no-ring-on-the-{}-tab", section));
      }
      // Each section from a click on its tab: round the section's controls,
      // the window's, and back into the section tabs.
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        ASSERT_TRUE(press("button", "Controls"));
        for (const std::string_view section : {"Controls", "Macros", "Reset & help"}) {
          ASSERT_TRUE(start_at(fmt::format("tab({})", nlohmann::json(section).dump()))) << page_text();
          ASSERT_NO_FATAL_FAILURE(walk_round(fmt::format("{} at {}x{}", section, width, height)));
        }
      }
      break;
    case Part::HomeAndSettings:
      // What is playing, with nothing playing: the media status, which
      // takes no focus, and each line's "Unknown" and its reason.
      ASSERT_TRUE(press("button", "Home"));
      ASSERT_TRUE(home_settled());
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        ASSERT_TRUE(start_at(R"(document.querySelector("[data-now-playing] h3"))")) << page_text();
        ASSERT_NO_FATAL_FAILURE(
            walk_through(fmt::format("now playing at {}x{}", width, height), R"(document.querySelector("[data-now-playing]"))"));
      }
      ASSERT_TRUE(press("button", "Settings"));
      ASSERT_TRUE(click_on(FIND_TAB, R"(tab("Developer"))", true)) << page_text();
      ASSERT_TRUE(press("switch", "Developer mode")) << page_text();
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        ASSERT_TRUE(start_at(R"(tab("Activity"))")) << page_text();
        ASSERT_NO_FATAL_FAILURE(walk_round(fmt::format("activity log at {}x{}", width, height)));
      }
      // Updates are off in this build: the panel holds no control Tab stops
      // at and is a stop itself, taller than the room under the bars in the
      // smaller window.
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        ASSERT_TRUE(start_at(R"(tab("Updates"))")) << page_text();
        ASSERT_TRUE(until([&] { return js(fmt::format("return {}.tabIndex === 0;", ACTIVE_PANEL)) == "true"; })) << page_text();
        // The room under the bars once they stick to the window's top.
        const auto taller = js(fmt::format(R"({}
          const stuck = (bar) => parseFloat(getComputedStyle(bar).top) + bar.getBoundingClientRect().height;
          const room = window.innerHeight - Math.max(0, ...bars.map(stuck));
          return {}.getBoundingClientRect().height > room;)",
                                           IN_SIGHT, ACTIVE_PANEL));
        EXPECT_EQ(taller, height == SIZES[1].second ? "true" : "false") << "the panel's height at " << width << "x" << height;
        ASSERT_NO_FATAL_FAILURE(walk_through(fmt::format("updates at {}x{}", width, height), ACTIVE_PANEL));
      }
      break;
    case Part::DisplayPage:
      // The view cards, each group of them a stop at its chosen card: from
      // the Views tab the default view's and the double press's, and from
      // the Show now tab the view shown now. A card with its ring is nearly
      // as tall as the room under the bars in the smaller window.
      ASSERT_TRUE(press("button", "Display"));
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        for (const std::string_view section : {"Views", "Show now"}) {
          ASSERT_TRUE(start_at(fmt::format("tab({})", nlohmann::json(section).dump()))) << page_text();
          ASSERT_NO_FATAL_FAILURE(walk_through(fmt::format("{} at {}x{}", section, width, height), ACTIVE_PANEL));
        }
      }
      break;
    case Part::Walkthrough:
      ASSERT_TRUE(click_on(FIND_TAB, R"(tab("General"))", true)) << page_text();
      ASSERT_TRUE(press("button", "Run setup again")) << page_text();
      ASSERT_TRUE(press("button", "Get started")) << page_text();
      ASSERT_TRUE(shows("Your Morvel is connected.")) << page_text();
      ASSERT_TRUE(press("button", "Continue"));
      ASSERT_TRUE(shows("Try your Morvel")) << page_text();
      // The tour holds nothing Tab stops at and scrolls in its box: round
      // the header's button, the box and the footer's, and keys scroll the
      // box once focus is on it.
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        ASSERT_TRUE(start_at(R"(document.querySelector("[data-walkthrough] h1"))")) << page_text();
        ASSERT_NO_FATAL_FAILURE(walk_round(fmt::format("walkthrough's tour at {}x{}", width, height)));
        ASSERT_NO_FATAL_FAILURE(expect_keys_scroll_the_step());
      }
      ASSERT_TRUE(press("button", "Continue"));
      ASSERT_TRUE(shows("Make it yours")) << page_text();
      // Round the step's choices, the footer's buttons and the header's, and
      // on into the choices again from the top of the step's own scroller.
      for (const auto& [width, height] : SIZES) {
        ASSERT_TRUE(resize(width, height));
        ASSERT_TRUE(start_at(R"(document.querySelector("[data-walkthrough] h1"))")) << page_text();
        ASSERT_NO_FATAL_FAILURE(walk_round(fmt::format("walkthrough's choices at {}x{}", width, height)));
      }
      break;
  }
}

std::string part_and_appearance(const testing::TestParamInfo<KeyboardFocusRings::ParamType>& info) {
  return fmt::format("{}In{}", PART_NAMES[static_cast<int>(std::get<0>(info.param))], std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(PartsAndAppearances, KeyboardFocusRings,
                         testing::Combine(testing::Values(Part::ControlsPage, Part::HomeAndSettings, Part::DisplayPage,
                                                          Part::Walkthrough),
                                          testing::Values(std::string_view("Light"), std::string_view("Dark"))),
                         part_and_appearance);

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

// How many times the options menu is opened with Return and closed with
// Escape after each way through the form: the browser's own guess at the
// ring, which the menu once left it to, did not show it every time.
constexpr int MENU_ROUNDS = 3;

TEST_F(KeyboardFocusWindow, FocusAKeyGivesBackFromTheRenameFormOrItsMenuShowsItsRingAfterThePointerOpenedIt) {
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
  // The focused element: whether it shows its focus ring as the page styles
  // it, whether it can be seen, where its ring lies, and whether the form
  // or the menu is open.
  const std::string focused = std::string(IN_SIGHT) + RING_OF + R"(
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    const node = document.activeElement;
    return { name: nameOf(node), form: document.querySelector("form") !== null,
             menu: document.querySelector("[role=menu]") !== null,
             styled: node.matches(":focus-visible") && getComputedStyle(node).boxShadow.includes("0px 0px 0px 2px"),
             inSight: inSight(node), ring: ringOf(node) };)";
  // Waits until the options button has focus with the form and the menu
  // closed, and checks that its ring shows, in the picture too. The pointer
  // rests on the header, away from anything it would light up.
  const auto ring_on_options = [&](std::string_view picture) {
    nlohmann::json state;
    ASSERT_TRUE(until([&] {
      state = js_value(focused);
      return state.is_object() && state["name"].get<std::string>().starts_with("Profile options for") &&
             !state["form"].get<bool>() && !state["menu"].get<bool>();
    })) << state.dump();
    EXPECT_TRUE(state["inSight"].get<bool>()) << state.dump();
    EXPECT_TRUE(state["styled"].get<bool>()) << state.dump();
    ASSERT_TRUE(rest_pointer());
    const auto ring = js_value(focused)["ring"];
    ASSERT_TRUE(ring.is_object()) << ring.dump();
    const auto png = picture_still_round(Ring::from(ring));
    ASSERT_TRUE(png) << png.error();
    expect_ring_drawn(ring, *png, picture);
  };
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
      if (!path.key) {
        nlohmann::json state;
        ASSERT_TRUE(until([&] {
          state = js_value(focused);
          return state.is_object() && state["name"].get<std::string>().starts_with("Profile options for") &&
                 !state["form"].get<bool>();
        })) << state.dump();
        EXPECT_TRUE(state["inSight"].get<bool>()) << state.dump();
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(ring_on_options(fmt::format("focus-ring-after-rename-{}-{}", row, width)));

      // The menu the button opens from the keyboard, closed with Escape,
      // gives focus back with the ring too, however often.
      for (int round = 1; round <= MENU_ROUNDS; ++round) {
        SCOPED_TRACE(fmt::format("the menu opened with Return and closed with Escape, round {}", round));
        ASSERT_TRUE(press_keys({"Return"}));
        ASSERT_TRUE(until([&] {
          return js(R"(return document.activeElement?.closest("[role=menu]") != null;)") == "true";
        })) << page_text();
        ASSERT_TRUE(press_keys({"Escape"}));
        ASSERT_NO_FATAL_FAILURE(ring_on_options(fmt::format("focus-ring-after-menu-{}-{}-{}", row, width, round)));
      }
    }
  }
}

}  // namespace
}  // namespace shell::gtk::keyboard_focus_test
