#pragma once

// What the window tests share: the built-in context, a main loop run until
// a condition holds, and reading the page's DOM.

#include <chrono>
#include <cstdlib>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "application_context/context.hpp"
#include "shell/gtk/gtk_shell.hpp"

namespace shell::gtk::test_support {

inline const application_context::Context& context() {
  static const application_context::Context assembled = [] {
    auto made = application_context::inner();
    if (!made) std::abort();
    return std::move(*made);
  }();
  return assembled;
}

// Runs the main loop until `done` holds or the time is up.
inline bool spin_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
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

// Waits until the first element the selector finds has exactly this text.
inline bool page_shows(GtkShell& shell, std::string_view window, std::string_view selector, std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const std::string body =
      fmt::format("return document.querySelector({})?.textContent ?? null;", nlohmann::json(selector).dump());
  return spin_until([&] { return run_js(shell, window, body) == nlohmann::json(text).dump(); }, limit);
}

}  // namespace shell::gtk::test_support
