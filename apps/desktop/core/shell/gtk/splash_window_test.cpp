// The splash on a real display: a page that takes its time gets the small
// frameless window at 300 ms, showing the start-up phase, and it fades out
// over the shown main window once the page is ready, even after its web
// process ended, before or after its page loaded, and its page came back; a
// quick start never opens it.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "base/clock.hpp"
#include "runtime/splash.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/held_navigations.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "support/children.hpp"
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

  // The watcher looks in real time, every poll step, but its time is the
  // test's clock: the splash is due when the test says, however slowly the
  // machine runs, and it never gives up on the page meanwhile.
  void start_watcher() {
    watcher_ = runtime::splash::watch_startup(runtime::splash::Watch{
        .app = shell_,
        .readiness = readiness_,
        .version = "0.3.1",
        .status = [] { return ipc::dto::initial_connection_status(); },
        .show_main = [](AppHandle& app) { (void)app.post_to_main([&app] { (void)app.show_window("main"); }); },
        .clock = clock_.get(),
        // Holds the clock and the count for as long as the watcher runs.
        .sleep = [clock = clock_, looks = looks_](base::clock::SteadyTime::duration step, std::stop_token stop) {
          const bool slept = base::thread::sleep_unless_stopped(std::move(stop), step);
          looks->fetch_add(1);
          return slept;
        },
    });
  }

  // Lets the watcher look `count` more times, the main loop running.
  bool watcher_looks(int count) {
    const int from = looks_->load();
    return spin_until([&] { return looks_->load() >= from + count; });
  }

  // The one web process started since `before`: the splash's own.
  static std::optional<pid_t> own_web_process(const std::vector<pid_t>& before) {
    std::vector<pid_t> started;
    spin_until([&] {
      started.clear();
      for (const pid_t pid : ::test_support::running_children_named(::getpid(), "WebKitWebProcess")) {
        if (std::ranges::find(before, pid) == before.end()) started.push_back(pid);
      }
      return started.size() == 1;
    });
    return started.size() == 1 ? std::optional(started.front()) : std::nullopt;
  }

  std::string run_js(std::string_view window, std::string body) {
    std::optional<std::expected<std::string, std::string>> result;
    shell_->evaluate(window, std::move(body), [&](std::expected<std::string, std::string> value) { result = std::move(value); });
    if (!spin_until([&] { return result.has_value(); }) || !*result) return "<none>";
    return **result;
  }

  morvel::test_support::TempDir data_;
  std::shared_ptr<GtkShell> shell_;
  std::shared_ptr<runtime::Readiness> readiness_ = std::make_shared<runtime::Readiness>();
  std::shared_ptr<base::clock::ManualSteadyClock> clock_ = std::make_shared<base::clock::ManualSteadyClock>();
  std::shared_ptr<std::atomic<int>> looks_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<runtime::splash::Watcher> watcher_;
  bool reported_ = false;
};

TEST_F(SplashWindow, ASlowPageGetsTheSplashWhichFadesOverTheShownMainWindow) {
  start_watcher();
  // Its time counts from its first look.
  ASSERT_TRUE(watcher_looks(1));
  // Not before its time.
  clock_->advance(runtime::splash::SPLASH_AFTER - 1ms);
  ASSERT_TRUE(watcher_looks(3));
  EXPECT_EQ(splash_toplevel(), nullptr);

  clock_->advance(1ms);
  ASSERT_TRUE(spin_until([] { return splash_toplevel() != nullptr; })) << "no splash at its time";
  GtkWindow* splash = splash_toplevel();
  int width = 0, height = 0;
  gtk_window_get_size(splash, &width, &height);
  EXPECT_EQ(width, 280);
  EXPECT_EQ(height, 240);
  EXPECT_STREQ(gtk_window_get_title(splash), "Morvel");
  EXPECT_FALSE(gtk_window_get_resizable(splash));
  EXPECT_FALSE(shell_->window_visible("main"));

  // The phase, pictured once it has reached the screen.
  ASSERT_TRUE(spin_until([&] {
    return run_js("splash", "return document.querySelector('#status')?.textContent ?? null;") == "\"Starting\"";
  })) << "the splash never showed the phase";
  const auto png = std::filesystem::path(MORVEL_BUILD_DIR) / "gui-splash.png";
  EXPECT_TRUE(test_support::settle_page(*shell_, "splash"));
  EXPECT_TRUE(shell_->screenshot("splash", png));

  // The page reports ready: the main window shows at once, and the splash
  // fades over it before it closes.
  ASSERT_TRUE(spin_until([&] { return reported_; }));
  EXPECT_FALSE(shell_->window_visible("main")) << "shown before the page was ready";
  const auto ready_at = Clock::now();
  readiness_->mark_ready();
  std::optional<Clock::time_point> main_at;
  ASSERT_TRUE(spin_until([&] {
    if (!main_at && shell_->window_visible("main")) main_at = Clock::now();
    return splash_toplevel() == nullptr;
  })) << "the splash never closed";
  const auto splash_gone_at = Clock::now();
  ASSERT_TRUE(main_at) << "the splash closed before the main window showed";
  EXPECT_GE(splash_gone_at - ready_at, runtime::splash::FADE_TIME) << "the fade runs before the close";
  EXPECT_TRUE(shell_->window_visible("main"));
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(picture, nullptr) << (error ? error->message : "");
  EXPECT_EQ(gdk_pixbuf_get_width(picture), 280);
  EXPECT_EQ(gdk_pixbuf_get_height(picture), 240);
  g_object_unref(picture);
}

TEST_F(SplashWindow, ASplashWhoseWebProcessEndsComesBackAndStillFades) {
  // The main page loads first, in a web process of its own.
  ASSERT_TRUE(spin_until([&] { return reported_; }));
  const auto before = ::test_support::running_children_named(::getpid(), "WebKitWebProcess");
  start_watcher();
  ASSERT_TRUE(watcher_looks(1));
  clock_->advance(runtime::splash::SPLASH_AFTER);
  ASSERT_TRUE(spin_until([&] {
    return run_js("splash", "return document.querySelector('#status')?.textContent ?? null;") == "\"Starting\"";
  })) << "the splash never showed the phase";
  const auto process = own_web_process(before);
  ASSERT_TRUE(process) << "no web process of the splash's own";

  ASSERT_EQ(run_js("splash", "window.beforeTheEnd = true; return true;"), "true");
  ASSERT_EQ(::kill(*process, SIGKILL), 0);
  // Its page again, with the phase it was opened on.
  EXPECT_TRUE(spin_until([&] {
    return run_js("splash", "return window.beforeTheEnd === undefined && document.querySelector('#status')?.textContent;") ==
           "\"Starting\"";
  })) << "the splash's page never came back";

  // The main page is ready: the splash fades over the main window and closes.
  readiness_->mark_ready();
  EXPECT_TRUE(spin_until([&] { return splash_toplevel() == nullptr; })) << "the splash never closed";
  EXPECT_TRUE(shell_->window_visible("main"));
}

TEST_F(SplashWindow, ASplashWhoseWebProcessEndsBeforeItsPageLoadedComesBackWithItsPhase) {
  ASSERT_TRUE(spin_until([&] { return reported_; }));
  const auto before = ::test_support::running_children_named(::getpid(), "WebKitWebProcess");
  // The splash's first navigation: its page is never served.
  test_support::NavigationsHeld held(1);
  start_watcher();
  ASSERT_TRUE(watcher_looks(1));
  clock_->advance(runtime::splash::SPLASH_AFTER);
  ASSERT_TRUE(spin_until([&] { return held.count() == 1; })) << "the splash's page was never asked for";
  const auto process = own_web_process(before);
  ASSERT_TRUE(process) << "no web process of the splash's own";

  ASSERT_EQ(::kill(*process, SIGKILL), 0);
  // The page the splash was opened on, with the version and the phase of
  // its address.
  EXPECT_TRUE(spin_until([&] {
    return run_js("splash", "return [document.querySelector('#version')?.textContent, "
                            "document.querySelector('#status')?.textContent];") == R"(["Version 0.3.1","Starting"])";
  })) << "the splash's page never came back";

  readiness_->mark_ready();
  EXPECT_TRUE(spin_until([&] { return splash_toplevel() == nullptr; })) << "the splash never closed";
  EXPECT_TRUE(shell_->window_visible("main"));
}

TEST_F(SplashWindow, AQuickStartOpensNoSplash) {
  // The page has reported ready by the time the watcher first looks.
  ASSERT_TRUE(spin_until([&] { return reported_; }));
  readiness_->mark_ready();
  start_watcher();
  bool splash_seen = false;
  // The watcher's clock stands still: the main window comes from the ready
  // report, not from a wait running out.
  ASSERT_TRUE(spin_until([&] {
    splash_seen = splash_seen || splash_toplevel() != nullptr;
    return shell_->window_visible("main");
  }));
  // Nor does a splash open later: the watcher is done.
  ASSERT_TRUE(spin_until([&] {
    splash_seen = splash_seen || splash_toplevel() != nullptr;
    return shell_.use_count() == 1;
  }));
  EXPECT_FALSE(splash_seen);
}

}  // namespace
}  // namespace shell::gtk
