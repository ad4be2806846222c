#pragma once

// The main window of a companion that runs as a process of its own, used
// through the X server as a person uses it: a key pressed into it, and a
// picture of it taken, by the display's own tools.

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/process.hpp"
#include "support/patience.hpp"

namespace outside {

// The light palette's focus ring (palette.css), and how far a pixel may
// stray from it and still be the ring: the edges of a ring are blended.
inline constexpr int RING_RGB[3] = {0x35, 0xa8, 0x7c};
inline constexpr int RING_TOLERANCE = 24;
// A ring round the smallest control the first Tab reaches has several
// hundred such pixels; what the page shows in that colour unfocused, a few.
inline constexpr std::size_t RING_PIXELS = 150;

inline std::expected<std::string, std::string> run_tool(const std::string& program, std::vector<std::string> args) {
  namespace process = platform::process;
  const auto done = process::run(process::Command{program, std::move(args), std::nullopt, process::Stdio::Null,
                                                  process::Stdio::Pipe, process::Stdio::Pipe},
                                 process::RunOptions{.time_limit = test_support::PATIENCE});
  if (!done) return std::unexpected(done.error().text);
  if (!done->success()) return std::unexpected(program + ": " + done->err);
  return done->out;
}

// The X id of the process's one window on screen, once the splash has gone.
inline std::expected<std::string, std::string> main_window(pid_t pid, std::chrono::milliseconds limit) {
  std::vector<std::string> shown;
  std::string failed;
  test_support::eventually(
      [&] {
        const auto found = run_tool("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)});
        // xdotool says it found nothing by failing.
        failed = found ? "" : found.error();
        shown.clear();
        std::istringstream lines(found.value_or(""));
        for (std::string line; std::getline(lines, line);) shown.push_back(line);
        return shown.size() == 1;
      },
      limit);
  if (shown.size() != 1) {
    return std::unexpected(fmt::format("{} windows of the companion on screen, not one; {}", shown.size(), failed));
  }
  return shown.front();
}

// The window's picture, three bytes a pixel.
inline std::expected<std::string, std::string> picture(const std::string& window) {
  return run_tool("/usr/bin/import", {"-window", window, "-depth", "8", "rgb:-"});
}

// How many pixels of the window have the focus ring's colour.
inline std::expected<std::size_t, std::string> ring_pixels(const std::string& window) {
  const auto rgb = picture(window);
  if (!rgb) return std::unexpected(rgb.error());
  std::size_t count = 0;
  for (std::size_t at = 0; at + 2 < rgb->size(); at += 3) {
    bool near = true;
    for (int channel = 0; channel < 3; ++channel) {
      near = near && std::abs(static_cast<unsigned char>((*rgb)[at + channel]) - RING_RGB[channel]) < RING_TOLERANCE;
    }
    if (near) ++count;
  }
  return count;
}

// Whether the process's main window shows a page that has drawn and come to
// rest: more than one colour, and two pictures in a row alike. The window
// may show before its page has drawn anything (once the splash gave up on
// a slow page), and a key typed into a page still starting is lost.
inline testing::AssertionResult page_drawn(pid_t pid, std::chrono::milliseconds limit) {
  const auto window = main_window(pid, limit);
  if (!window) return testing::AssertionFailure() << window.error();
  std::optional<std::string> last;
  bool plain = true;
  const bool drawn = test_support::eventually(
      [&] {
        auto now = picture(*window);
        if (!now || now->size() < 3) return false;
        plain = true;
        for (std::size_t at = 3; plain && at + 2 < now->size(); at += 3) plain = now->compare(at, 3, *now, 0, 3) == 0;
        const bool alike = last && *last == *now;
        last = std::move(*now);
        return alike && !plain;
      },
      limit);
  if (!drawn) return testing::AssertionFailure() << (plain ? "the window is blank" : "the page never came to rest");
  return testing::AssertionSuccess();
}

// Whether the page in the process's main window is live: once it has drawn,
// a Tab typed into it moves the focus to the first control, which then
// shows its ring. A window whose web process has died keeps its last
// picture, or none.
inline testing::AssertionResult tab_shows_a_ring(pid_t pid, std::chrono::milliseconds limit) {
  if (auto drawn = page_drawn(pid, limit); !drawn) return drawn;
  const auto window = main_window(pid, limit);
  if (!window) return testing::AssertionFailure() << window.error();
  const auto before = ring_pixels(*window);
  if (!before) return testing::AssertionFailure() << before.error();
  if (const auto typed = run_tool("/usr/bin/xdotool", {"windowfocus", "--sync", *window, "key", "Tab"}); !typed) {
    return testing::AssertionFailure() << typed.error();
  }
  std::expected<std::size_t, std::string> after = 0;
  // The page draws the ring a moment after the key.
  test_support::eventually([&] { return (after = ring_pixels(*window)) && *after >= *before + RING_PIXELS; }, limit);
  if (!after) return testing::AssertionFailure() << after.error();
  if (*after < *before + RING_PIXELS) {
    return testing::AssertionFailure() << "no focus ring after a Tab: " << *after << " pixels of its colour, "
                                       << *before << " before";
  }
  return testing::AssertionSuccess();
}

}  // namespace outside
