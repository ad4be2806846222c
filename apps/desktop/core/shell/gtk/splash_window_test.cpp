// The splash on a real display: a page that takes its time gets the small
// frameless window after about 300 ms, showing the start-up phase, and it is
// gone before the main window shows; a quick start never opens it.

#include <chrono>
#include <memory>
#include <optional>

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "runtime/splash.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/temp_dir.hpp"

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test_support::context;
using test_support::spin_until;

// The frameless toplevel the splash opened, if it is on screen.
GtkWindow* splash_toplevel() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = windows; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(window)) &&
        !gtk_window_get_decorated(window)) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

class SplashWindow : public testing::Test {
 protected:
  void SetUp() override {
    // The ready report only marks the page; when it counts is the test's.
    test_support::open_shell(shell_, data_.path(), [this](const PageCall& call, Reply& reply) {
      if (call.name != "app_ready" || call.window != "main") return false;
      reported_ = true;
      reply.resolve(nullptr);
      return true;
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(shell_->open_configured_windows());
  }

  void TearDown() override {
    // The watcher's thread lets go of the shell before the test does, so the
    // windows end on this thread.
    if (shell_) {
      EXPECT_TRUE(spin_until([&] { return shell_.use_count() == 1; }));
    }
  }

  void start_watcher() {
    started_ = Clock::now();
    runtime::splash::watch_startup(runtime::splash::Watch{
        .app = shell_,
        .readiness = readiness_,
        .version = "0.3.1",
        .status = [] { return ipc::dto::initial_connection_status(); },
        .show_main = [](AppHandle& app) { (void)app.post_to_main([&app] { (void)app.show_window("main"); }); },
    });
  }

  std::chrono::milliseconds since_start() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_);
  }

  std::string run_js(std::string_view window, std::string body) {
    std::optional<std::expected<std::string, std::string>> result;
    shell_->evaluate(window, std::move(body), [&](std::expected<std::string, std::string> value) { result = std::move(value); });
    if (!spin_until([&] { return result.has_value(); }, 5s) || !*result) return "<none>";
    return **result;
  }

  morvel::test_support::TempDir data_;
  std::shared_ptr<GtkShell> shell_;
  std::shared_ptr<runtime::Readiness> readiness_ = std::make_shared<runtime::Readiness>();
  bool reported_ = false;
  Clock::time_point started_;
};

TEST_F(SplashWindow, ASlowPageGetsTheSplashWhichFadesOverTheShownMainWindow) {
  start_watcher();
  std::optional<std::chrono::milliseconds> splash_at;
  std::optional<std::chrono::milliseconds> splash_gone_at;
  std::optional<std::chrono::milliseconds> main_at;
  bool phase_shown = false;
  const auto png = std::filesystem::path(MORVEL_BUILD_DIR) / "gui-splash.png";
  ASSERT_TRUE(spin_until([&] {
    // The page's ready report is held back until 2 s after start.
    if (reported_ && since_start() >= 2s) readiness_->mark_ready();
    GtkWindow* splash = splash_toplevel();
    if (splash != nullptr && !splash_at) {
      splash_at = since_start();
      int width = 0, height = 0;
      gtk_window_get_size(splash, &width, &height);
      EXPECT_EQ(width, 280);
      EXPECT_EQ(height, 240);
      EXPECT_STREQ(gtk_window_get_title(splash), "Morvel");
      EXPECT_FALSE(gtk_window_get_resizable(splash));
      EXPECT_FALSE(shell_->window_visible("main"));
    }
    if (splash != nullptr && !phase_shown && !readiness_->is_ready() &&
        run_js("splash", "return document.querySelector('#status')?.textContent ?? null;") == "\"Starting\"") {
      phase_shown = true;
      // The text is in place; let it reach the screen before the picture.
      spin_until([] { return false; }, 200ms);
      EXPECT_TRUE(shell_->screenshot("splash", png));
    }
    if (!main_at && shell_->window_visible("main")) main_at = since_start();
    if (splash_at && splash == nullptr && !splash_gone_at) splash_gone_at = since_start();
    return splash_gone_at.has_value();
  }));

  ASSERT_TRUE(splash_at);
  EXPECT_GE(*splash_at, 300ms);
  EXPECT_LT(*splash_at, 1500ms) << "a loaded machine may be late, not this late";
  EXPECT_TRUE(phase_shown);
  ASSERT_TRUE(main_at);
  EXPECT_GE(*main_at, 2s);
  ASSERT_TRUE(splash_gone_at);
  EXPECT_LT(*main_at, *splash_gone_at) << "the splash fades over the shown main window";
  EXPECT_GE(*splash_gone_at, 2200ms) << "the fade runs before the close";
  EXPECT_TRUE(shell_->window_visible("main"));
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(picture, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(picture), 280);
  EXPECT_EQ(gdk_pixbuf_get_height(picture), 240);
  g_object_unref(picture);
}

TEST_F(SplashWindow, AQuickStartOpensNoSplash) {
  // The page has reported ready by the time the watcher first looks.
  ASSERT_TRUE(spin_until([&] { return reported_; }));
  readiness_->mark_ready();
  start_watcher();
  bool splash_seen = false;
  ASSERT_TRUE(spin_until([&] {
    splash_seen = splash_seen || splash_toplevel() != nullptr;
    return shell_->window_visible("main");
  }));
  EXPECT_LT(since_start(), 1s);
  // Nothing opens later either.
  spin_until([&] { return (splash_seen = splash_seen || splash_toplevel() != nullptr); }, 500ms);
  EXPECT_FALSE(splash_seen);
}

}  // namespace
}  // namespace shell::gtk
