#pragma once

// What the window tests share: the built-in context, a shell whose pages get
// their start-up calls answered, a main loop run until a condition holds,
// and reading the page's DOM.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "application_context/context.hpp"
#include "ipc/dto/connection.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace shell::gtk::test_support {

// How long a window test waits for what it expects before it fails: far more
// than it takes, as a loaded machine may take many times as long to start a
// web view and run its page. A test that passes never waits it out.
inline constexpr std::chrono::milliseconds PATIENCE{60'000};

inline const application_context::Context& context() {
  static const application_context::Context assembled = [] {
    auto made = application_context::inner();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return assembled;
}

// Gives each page call to `answer` first, which says whether it took it;
// the connection status the pages ask for at start-up is then the one before
// any device, and every other call is refused as unknown.
inline CommandHandler answering(std::function<bool(const PageCall&, Reply&)> answer) {
  return [answer = std::move(answer)](PageCall call, Reply reply) {
    if (answer(call, reply)) return;
    if (call.name == "get_connection_status") {
      reply.resolve(ipc::dto::to_json(ipc::dto::initial_connection_status()));
    } else {
      reply.reject("command " + call.name + " not found");
    }
  };
}

// A window shell on the built-in context with its data in `data` and its
// page calls answered as `answering` does; a shell that cannot be made fails
// the test.
// `Holder` is the test's own pointer type (unique or shared).
template <class Holder>
void open_shell(Holder& shell, const std::filesystem::path& data, std::function<bool(const PageCall&, Reply&)> answer) {
  auto created = GtkShell::create(context(), data);
  ASSERT_TRUE(created) << created.error();
  shell = std::move(*created);
  shell->set_command_handler(answering(std::move(answer)));
}

// Runs the main loop until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// Runs an async function body in the window's page; its value as JSON.
inline std::string run_js(GtkShell& shell, std::string_view window, std::string body) {
  std::optional<std::expected<std::string, std::string>> result;
  shell.evaluate(window, std::move(body), [&](std::expected<std::string, std::string> value) { result = std::move(value); });
  EXPECT_TRUE(spin_until([&] { return result.has_value(); })) << "no answer from the page";
  if (!result) return "<none>";
  if (!*result) return "<error> " + result->error();
  return **result;
}

// Waits until the window's page has come to rest: its fonts loaded, every
// animation and transition with an end finished (a looping one, as a pulsing
// dot, is not waited for), and two frames drawn since. False when the page
// did not answer.
inline bool settle_page(GtkShell& shell, std::string_view window) {
  return run_js(shell, window, R"(
    await document.fonts.ready;
    // A page that keeps starting new ones is left after a while, as it is.
    for (let round = 0; round < 50; round += 1) {
      const running = document.getAnimations().filter((animation) =>
          animation.playState === "running" && Number.isFinite(animation.effect?.getComputedTiming().endTime));
      if (running.length === 0) break;
      await Promise.all(running.map((animation) => animation.finished.catch(() => {})));
    }
    await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    return true;)") == "true";
}

// A picture of the window in `png` once its page has come to rest and its
// pixels hold still: the web view puts a change on screen a moment after the
// page makes it (a scroll, a change of theme), so pictures are taken, a frame
// apart, until two in a row are alike.
inline std::expected<void, std::string> still_picture(GtkShell& shell, std::string_view window,
                                                      const std::filesystem::path& png,
                                                      std::chrono::milliseconds limit = PATIENCE) {
  if (!settle_page(shell, window)) return std::unexpected(std::string("the page did not come to rest"));
  const auto read = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto next = png;
  next += ".next.png";
  if (auto taken = shell.screenshot(window, png); !taken) return taken;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    (void)settle_page(shell, window);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (auto taken = shell.screenshot(window, next); !taken) return taken;
    const bool alike = read(png) == read(next);
    std::filesystem::rename(next, png);
    if (alike) return {};
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("the window never held still"));
  }
}

// Waits until the first element the selector finds has exactly this text.
inline bool page_shows(GtkShell& shell, std::string_view window, std::string_view selector, std::string_view text,
                       std::chrono::milliseconds limit = PATIENCE) {
  const std::string body =
      fmt::format("return document.querySelector({})?.textContent ?? null;", nlohmann::json(selector).dump());
  return spin_until([&] { return run_js(shell, window, body) == nlohmann::json(text).dump(); }, limit);
}

}  // namespace shell::gtk::test_support
