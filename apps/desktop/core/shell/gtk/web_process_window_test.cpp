// The web process under the running companion's window ends, as the engine's
// crash or the out-of-memory killer ends it: the window loads its page again
// in a new one, which answers and shows what the program holds. A process
// that keeps ending, after its page loaded or before, leaves a notice in the
// window instead of a reload loop, and the rest of the program runs on.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "base/logging.hpp"
#include "shell/gtk/companion_window_fixture.hpp"
#include "shell/gtk/held_navigations.hpp"
#include "shell/gtk/page_lost.hpp"
#include "shell/web_process_restarts.hpp"
#include "support/children.hpp"

namespace shell::gtk {
namespace {

constexpr std::string_view RELOADED = "a window's web process ended; its page is loaded again";
constexpr std::string_view GIVEN_UP = "a window's web process keeps ending; the window shows a notice instead of its page";

class WebProcessWindow : public test_support::CompanionWindow {
 protected:
  // Outlives the companion, which the fixture ends after the test.
  base::clock::ManualSteadyClock paused_;

  // The web processes the program runs now.
  static std::vector<pid_t> web_processes() {
    return ::test_support::running_children_named(::getpid(), "WebKitWebProcess");
  }

  // The main window's web process: the only one, once the splash (if one
  // showed) has gone with its own.
  std::optional<pid_t> main_web_process() {
    std::optional<pid_t> found;
    until([&] {
      const auto running = web_processes();
      if (running.size() == 1 && !shell().window_visible("splash")) found = running.front();
      return found.has_value();
    });
    return found;
  }

  // Marks the main page, then kills the main window's web process: a page
  // that answers without the mark is a new one.
  testing::AssertionResult kill_main_web_process() {
    if (js("window.beforeTheEnd = true; return true;") != "true") {
      return testing::AssertionFailure() << "the page did not answer before the kill";
    }
    const auto pid = main_web_process();
    if (!pid) return testing::AssertionFailure() << "no single web process; running: " << web_processes().size();
    if (::kill(*pid, SIGKILL) != 0) return testing::AssertionFailure() << "the kill failed";
    return testing::AssertionSuccess();
  }

  // Waits until the main window shows a new page that has started up.
  bool new_page_up() {
    return until([&] {
      return js(R"(return window.beforeTheEnd === undefined && document.querySelector("nav") !== null;)") == "true";
    });
  }

  // The notice a window shows in place of its page, if one does.
  static GtkLabel* notice_label() {
    GtkLabel* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* each = toplevels; each != nullptr && found == nullptr; each = each->next) {
      GtkWidget* child = gtk_bin_get_child(GTK_BIN(each->data));
      if (child != nullptr && GTK_IS_LABEL(child) && gtk_widget_get_visible(GTK_WIDGET(each->data))) {
        found = GTK_LABEL(child);
      }
    }
    g_list_free(toplevels);
    return found;
  }

  static std::optional<std::string> notice() {
    GtkLabel* label = notice_label();
    return label != nullptr ? std::optional<std::string>(gtk_label_get_text(label)) : std::nullopt;
  }

  // Whether the picture is the notice alone: text (dark pixels, in the
  // light theme) on a plain ground that reaches every edge. The page the
  // window showed before, whose last picture it keeps until the notice
  // draws, has its bars and its logo there.
  static bool shows_the_notice_alone(const std::filesystem::path& png) {
    constexpr int BORDER = 16;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    if (picture == nullptr) return false;
    const int channels = gdk_pixbuf_get_n_channels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    const int width = gdk_pixbuf_get_width(picture);
    const int height = gdk_pixbuf_get_height(picture);
    const guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const auto at = [&](int x, int y) { return pixels + y * stride + x * channels; };
    bool dark = false;
    bool plain_edges = true;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const guchar* pixel = at(x, y);
        if (x < BORDER || y < BORDER || x >= width - BORDER || y >= height - BORDER) {
          plain_edges = plain_edges && std::equal(pixel, pixel + 3, at(0, 0));
        } else {
          dark = dark || (pixel[0] < 96 && pixel[1] < 96 && pixel[2] < 96);
        }
      }
    }
    g_object_unref(picture);
    return dark && plain_edges;
  }

  // The window shows the notice, drawn, in place of its page, and no web
  // process is left; the program logged an end of the process for each
  // reload and one for the notice; the device side runs on.
  void expect_the_notice_and_the_rest_running_on(const base::logging::Capture& log) {
    ASSERT_TRUE(until([&] { return notice().has_value(); })) << "no notice in the window";
    EXPECT_EQ(*notice(), page_lost_text(test_support::context().package.product_name));
    // Drawn without a web process: its text is on screen, in place of the
    // page.
    bool drawn = false;
    const auto mark_drawn = +[](GtkWidget*, cairo_t*, gpointer done) -> gboolean {
      *static_cast<bool*>(done) = true;
      return FALSE;
    };
    const gulong on_draw = g_signal_connect_after(notice_label(), "draw", G_CALLBACK(mark_drawn), &drawn);
    gtk_widget_queue_draw(GTK_WIDGET(notice_label()));
    const auto png = std::filesystem::path(MORVEL_BUILD_DIR) / "gui-web-process-notice.png";
    EXPECT_TRUE(until([&] { return drawn && shell().screenshot("main", png) && shows_the_notice_alone(png); }))
        << "the notice is not on screen in " << png;
    g_signal_handler_disconnect(notice_label(), on_draw);
    // No new web process was started for the window, and none is left.
    EXPECT_TRUE(until([&] { return web_processes().empty(); })) << web_processes().size() << " web processes run";

    std::vector<std::pair<std::string, std::string>> expected(MAX_WEB_PROCESS_RESTARTS,
                                                              {std::string(RELOADED), "crashed"});
    expected.emplace_back(GIVEN_UP, "crashed");
    EXPECT_EQ(ends(log), expected);

    // Nothing else is lost: the device side runs on, and the tray says so.
    ASSERT_FALSE(shell().tray_items().empty());
    EXPECT_EQ(shell().tray_items().front().text, "Connected");
    ASSERT_TRUE(device().command("replug"));
    EXPECT_TRUE(device().wait_for("event confirm", WAIT)) << "the device was not greeted again";
  }

  // The warnings of ended web processes logged so far: the message and the
  // reason of each.
  static std::vector<std::pair<std::string, std::string>> ends(const base::logging::Capture& log) {
    std::vector<std::pair<std::string, std::string>> logged;
    for (const auto& record : log.records()) {
      if (record.message != RELOADED && record.message != GIVEN_UP) continue;
      std::string window;
      std::string reason;
      for (const auto& [key, value] : record.fields) {
        if (key == "window") window = value;
        if (key == "reason") reason = value;
      }
      EXPECT_EQ(record.level, base::logging::Level::Warn) << record.message;
      EXPECT_EQ(window, "main") << record.message;
      logged.emplace_back(record.message, reason);
    }
    return logged;
  }
};

TEST_F(WebProcessWindow, AKilledWebProcessIsReplacedAndThePageComesBackAnswering) {
  base::logging::Capture log;
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  const auto killed = main_web_process();
  ASSERT_TRUE(killed);

  ASSERT_TRUE(kill_main_web_process());
  ASSERT_TRUE(new_page_up()) << "the page never came back";
  const auto running = web_processes();
  ASSERT_EQ(running.size(), 1U);
  EXPECT_NE(running.front(), *killed);

  // The new page asked for what the program holds, through the bridge and
  // the message handler, and shows it; a call of its own is answered too.
  EXPECT_TRUE(shows("Connected")) << page_text();
  EXPECT_EQ(js("return (await window.__MORVEL__.invoke('get_connection_status')).connection;"), "\"connected\"");
  // The program's events reach the new page: the device goes, and the page
  // hears of it.
  ASSERT_TRUE(device().command("unplug"));
  EXPECT_TRUE(until([&] { return js(R"(return document.querySelector("#connection")?.textContent ?? null;)") != "\"Connected\""; }))
      << page_text();

  const std::vector<std::pair<std::string, std::string>> expected = {{std::string(RELOADED), "crashed"}};
  EXPECT_EQ(ends(log), expected);
}

TEST_F(WebProcessWindow, AWebProcessThatKeepsEndingLeavesANoticeNotALoop) {
  // Every end comes at the same moment of the rule's clock, however slow
  // the reloads on a loaded machine.
  shell_clock_ = &paused_;
  base::logging::Capture log;
  plug_device();
  start_companion();
  ASSERT_TRUE(shows("Connected")) << page_text();
  ASSERT_TRUE(device().wait_for("event confirm", WAIT));

  for (std::size_t end = 1; end <= MAX_WEB_PROCESS_RESTARTS; ++end) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(kill_main_web_process());
    ASSERT_TRUE(new_page_up()) << "the page never came back";
  }
  ASSERT_TRUE(kill_main_web_process());
  expect_the_notice_and_the_rest_running_on(log);
}

TEST_F(WebProcessWindow, WebProcessesThatEndBeforeTheirPageLoadedEndInTheNoticeToo) {
  shell_clock_ = &paused_;
  base::logging::Capture log;
  plug_device();
  // Every page the window asks for is held before it is served, and the
  // process that asked is killed: the window's first process too, and a
  // window that loads nothing in its new process never asks again.
  test_support::NavigationsHeld held;
  // Started at login: the window stays hidden and no splash opens, so the
  // window's web process is the only one.
  start_companion({"morvel", "--autostart"});
  ASSERT_TRUE(device().wait_for("event confirm", WAIT));

  for (std::size_t end = 1; end <= MAX_WEB_PROCESS_RESTARTS + 1; ++end) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(until([&] { return held.count() == end; })) << "the page was not asked for";
    const auto pid = main_web_process();
    ASSERT_TRUE(pid) << "no single web process; running: " << web_processes().size();
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
  }
  // Opened from the tray.
  ASSERT_TRUE(shell().show_window("main"));
  expect_the_notice_and_the_rest_running_on(log);
}

}  // namespace
}  // namespace shell::gtk
