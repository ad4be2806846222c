// The real window on a display: the built pages served from the asset
// table, the bridge's commands and events, the access rules and the
// navigation guard, and a screenshot left in the build folder.

#include "shell/gtk/gtk_shell.hpp"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ipc/dto/connection.hpp"
#include "shell/gtk/main_loop_jobs.hpp"
#include "shell/gtk/page_message.hpp"
#include "shell/gtk/window_test_support.hpp"
#include "shell/page_call.hpp"
#include "support/temp_dir.hpp"

// Runs on the main thread as the default context's loop is about to start:
// in GtkShell::run, that is just after it has looked whether an exit was
// asked for. Set by a test, taken by the next such start.
std::function<void(GMainLoop*)> before_the_main_loop_runs;

// This test program's g_main_loop_run, which takes the place of GLib's for
// the whole program (the shell's own call included) and hands every call on
// to it: a seam at the one moment no hook of the shell reaches. Loops of
// other contexts, which the web engine runs on threads of its own, pass
// straight through.
extern "C" void g_main_loop_run(GMainLoop* loop) {
  static const auto glib_run = reinterpret_cast<void (*)(GMainLoop*)>(::dlsym(RTLD_NEXT, "g_main_loop_run"));
  if (g_main_loop_get_context(loop) == g_main_context_default() && before_the_main_loop_runs) {
    std::exchange(before_the_main_loop_runs, nullptr)(loop);
  }
  glib_run(loop);
}

namespace shell::gtk {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::context;
using test_support::spin_until;

// A whole connection status record, as the page's checks want it.
json status_record(std::string_view connection) {
  json record = ipc::dto::to_json(ipc::dto::initial_connection_status());
  record["connection"] = connection;
  return record;
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    test_support::open_shell(shell_, data_.path(), [this](const PageCall& call, Reply& reply) {
      calls_.push_back(call.window + " " + call.name);
      if (call.name == "app_ready") {
        if (call.window == "main") (void)shell_->show_window("main");
        reply.resolve(nullptr);
      } else if (call.name == "fails") {
        reply.reject("unknown display mode: \u201cwide\u201d");
      } else if (call.name == "later") {
        // Answered from another thread, as the asynchronous commands are.
        std::thread([reply = std::move(reply)]() mutable { reply.resolve(json{{"late", true}}); }).detach();
      } else {
        return false;
      }
      return true;
    });
  }

  std::string run_js(std::string_view window, std::string body) { return test_support::run_js(*shell_, window, std::move(body)); }

  bool page_shows(std::string_view window, std::string_view selector, std::string_view text) {
    return test_support::page_shows(*shell_, window, selector, text);
  }

  morvel::test_support::TempDir data_;
  std::shared_ptr<GtkShell> shell_;
  std::vector<std::string> calls_;
};

TEST_F(WindowTest, MainPageLoadsCallsACommandAndFollowsATargetedEvent) {
  ASSERT_TRUE(shell_->open_configured_windows());
  EXPECT_FALSE(shell_->window_visible("main")) << "the main window is created hidden";

  // The page fetched the status and reported ready, which shows the window;
  // the other records it asks for are refused here, which it survives.
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  EXPECT_THAT(calls_, testing::Contains("main get_connection_status"));
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "main app_ready"), 1);
  ASSERT_TRUE(page_shows("main", "#connection", "Not connected"));
  EXPECT_EQ(run_js("main", "return document.title;"), "\"Morvel\"");
  EXPECT_EQ(run_js("main", "return location.href;"), "\"morvel://localhost/index.html\"");

  // An event to another window does not reach this one; one to this window
  // does. (The other window needs a label the access rules let listen, and
  // to be shown: a hidden page draws no new records.)
  application_context::WindowConfig other = *context().window("main");
  other.label = "splash";
  other.visible = true;
  ASSERT_TRUE(shell_->open_window(other));
  ASSERT_TRUE(spin_until([&] { return std::count(calls_.begin(), calls_.end(), "splash app_ready") == 1; }))
      << testing::PrintToString(calls_);
  ASSERT_TRUE(shell_->emit_to("splash", "connection://status", status_record("error")));
  ASSERT_TRUE(shell_->emit_to("main", "connection://status", status_record("connected")));
  ASSERT_TRUE(page_shows("main", "#connection", "Connected"));
  ASSERT_TRUE(page_shows("splash", "#connection", "Reconnecting…"));
  ASSERT_TRUE(shell_->emit("connection://status", status_record("connecting")));
  ASSERT_TRUE(page_shows("main", "#connection", "Connecting…"));
  ASSERT_TRUE(page_shows("splash", "#connection", "Connecting…"));
  EXPECT_FALSE(shell_->emit_to("settings", "connection://status", nullptr)) << "no window is labelled settings";

  // Emitted from another thread, delivered on the main one.
  std::thread([&] { (void)shell_->emit_to("main", "connection://status", status_record("connected")); }).join();
  ASSERT_TRUE(page_shows("main", "#connection", "Connected"));

  // What the user sees, left in the build folder.
  const std::filesystem::path png = std::filesystem::path(MORVEL_BUILD_DIR) / "gui-smoke-main.png";
  const auto taken = test_support::still_picture(*shell_, "main", png);
  ASSERT_TRUE(taken) << taken.error();
  GError* error = nullptr;
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(png.c_str(), &error);
  ASSERT_NE(picture, nullptr) << (error ? error->message : "");
  EXPECT_GE(gdk_pixbuf_get_width(picture), 360);
  EXPECT_GE(gdk_pixbuf_get_height(picture), 420);
  // More than a blank: the page drew its sidebar and texts.
  std::set<std::uint32_t> colours;
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture), channels = gdk_pixbuf_get_n_channels(picture);
  for (int y = 0; y < gdk_pixbuf_get_height(picture); y += 4) {
    for (int x = 0; x < gdk_pixbuf_get_width(picture); x += 4) {
      const guchar* p = pixels + y * stride + x * channels;
      colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
    }
  }
  EXPECT_GT(colours.size(), 20u);
  g_object_unref(picture);
}

TEST_F(WindowTest, CommandAnswersAndErrorsReachThePageUnchanged) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  EXPECT_EQ(run_js("main", "return await window.__MORVEL__.invoke('fails', {mode: 'wide'}).catch((e) => 'rejected: ' + e);"),
            json("rejected: unknown display mode: \u201cwide\u201d").dump());
  EXPECT_EQ(run_js("main", "return await window.__MORVEL__.invoke('later');"), R"({"late":true})");
  EXPECT_EQ(run_js("main", "return await window.__MORVEL__.invoke('Get_connection_status').catch((e) => e);"),
            "\"command Get_connection_status not found\"");
  EXPECT_EQ(run_js("main", "return await window.__MORVEL__.invoke('plugin:app|version');"), "\"0.3.1\"");
}

TEST_F(WindowTest, ADeeplyNestedCallIsRefusedAndTheNextOneAnswered) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  // Sent as the bridge sends a call, as one text, which the page can nest as
  // deeply as it likes.
  // 500,000 levels are about as deep as a call's length allows.
  const std::string answers = run_js("main", R"(
    const handler = window.webkit.messageHandlers.morvel;
    const nested = (levels) =>
      '{"cmd":"fails","args":{"mode":' + '['.repeat(levels) + ']'.repeat(levels) + '}}';
    const answers = [];
    for (const levels of [100000, 500000, 60]) answers.push(JSON.parse(await handler.postMessage(nested(levels))));
    return answers;)");
  const std::string refused = R"({"error":"a page call may nest at most 64 levels deep"})";
  EXPECT_EQ(answers, "[" + refused + "," + refused + R"(,{"error":"unknown display mode: “wide”"}])");
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "main fails"), 1);
}

TEST_F(WindowTest, ACallHoldingARawNulIsRefusedWhole) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  // Sent straight to the handler, as a page's own script can: the text goes
  // on after the NUL, and the call before it must not run. A lone surrogate
  // has no UTF-8 form, so that text cannot be read either.
  const std::string answers = run_js("main", R"(
    const handler = window.webkit.messageHandlers.morvel;
    const call = '{"cmd":"fails","args":{"mode":"wide"}}';
    const texts = [call + '\u0000junk', call + '\u0000', '{"cmd":"fails","args":{"mode":"w\u0000ide"}}',
                   '{"cmd":"fails","args":{"mode":"\uD800"}}', call];
    const answers = [];
    for (const text of texts) answers.push(JSON.parse(await handler.postMessage(text)));
    return answers;)");
  const std::string refused = R"({"error":"a page call must name a command and give an argument object"})";
  EXPECT_EQ(answers, "[" + refused + "," + refused + "," + refused + "," + refused +
                         R"(,{"error":"unknown display mode: “wide”"}])");
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "main fails"), 1);
}

TEST_F(WindowTest, ACallLongerThanAnyCallIsRefusedUnread) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  // Sent straight to the handler, as a page's own script can. Padded with
  // blanks, which JSON allows around a value, to the bound and one byte past
  // it; then a call within the bound in the page's count of UTF-16 units that
  // takes three bytes for each of most of them in UTF-8, which has to be read
  // to be judged; then a plain call, answered as ever.
  const std::string helpers = fmt::format(R"(
    const call = '{{"cmd":"fails","args":{{"mode":"wide"}}}}';
    const padded = (bytes) => call + ' '.repeat(bytes - call.length);
    const euros = '{{"cmd":"fails","args":{{"mode":"' + '\u20AC'.repeat({0} / 2) + '"}}}}';)", MAX_PAGE_CALL_BYTES);
  const std::string answered = R"({"error":"unknown display mode: “wide”"})";
  const std::string refused = R"({"error":"a page call must name a command and give an argument object"})";
  struct Row {
    std::string text;
    const std::string& answer;
    bool read;
  };
  const Row rows[] = {
      {fmt::format("padded({})", MAX_PAGE_CALL_BYTES), answered, true},
      {fmt::format("padded({} + 1)", MAX_PAGE_CALL_BYTES), refused, false},
      {"euros", refused, true},
      {"call", answered, true},
  };
  for (const Row& row : rows) {
    const std::size_t copied_before = message_tally().bytes_copied;
    const std::string result = run_js("main", helpers + fmt::format(R"(
      const text = {};
      const answer = await window.webkit.messageHandlers.morvel.postMessage(text);
      return {{bytes: new TextEncoder().encode(text).length, answer: JSON.parse(answer)}};)", row.text));
    const json sent = json::parse(result, nullptr, false);
    ASSERT_TRUE(sent.is_object()) << row.text << ": " << result;
    EXPECT_EQ(sent["answer"].dump(), row.answer) << row.text;
    // Copied out of the page whole, or not at all.
    EXPECT_EQ(message_tally().bytes_copied - copied_before, row.read ? sent["bytes"].get<std::size_t>() : 0)
        << row.text;
  }
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "main fails"), 2);
}

TEST_F(WindowTest, TheBridgeRefusesACallPastTheBoundWithoutSendingIt) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  // A call whose text takes `bytes` bytes of UTF-8, nearly all of it in
  // three-byte euro signs: the page's count of UTF-16 units is about a third
  // of that, so only a count of bytes judges it as the core does.
  const std::string helpers = R"(
    const sized = (bytes) => {
      const room = bytes - JSON.stringify({cmd: 'fails', args: {mode: ''}}).length;
      return {mode: '\u20AC'.repeat(Math.floor(room / 3)) + 'x'.repeat(room % 3)};
    };)";
  const std::string answered = "rejected: unknown display mode: “wide”";
  const std::string refused = "rejected: a page call must name a command and give an argument object";
  struct Row {
    std::string args;
    const std::string& answer;
    bool sent;
  };
  const Row rows[] = {
      {fmt::format("sized({})", MAX_PAGE_CALL_BYTES), answered, true},
      {fmt::format("sized({} + 1)", MAX_PAGE_CALL_BYTES), refused, false},
      {R"({mode: '\u20AC'.repeat(1000000)})", refused, false},
      // 64 MiB, which the web engine would take seconds to hand over.
      {"{mode: 'x'.repeat(64 * 1024 * 1024)}", refused, false},
      // The window goes on answering.
      {"{mode: 'wide'}", answered, true},
  };
  for (const Row& row : rows) {
    const std::size_t messages_before = message_tally().messages;
    EXPECT_EQ(run_js("main", helpers + fmt::format(R"(
      return await window.__MORVEL__.invoke('fails', {}).catch((e) => 'rejected: ' + e);)", row.args)),
              json(row.answer).dump())
        << row.args;
    EXPECT_EQ(message_tally().messages - messages_before, row.sent ? 1u : 0u) << row.args;
  }
  EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "main fails"), 2);
}

TEST_F(WindowTest, SplashPageFollowsItsEventsAndIsRefusedOtherShellCommands) {
  application_context::WindowConfig splash;
  splash.label = "splash";
  splash.page = "splash.html?v=0.3.1&phase=looking";
  splash.title = "Morvel";
  splash.width = 280;
  splash.height = 240;
  splash.resizable = false;
  splash.decorated = false;
  splash.closable = false;
  splash.always_on_top = true;
  splash.skip_taskbar = true;
  ASSERT_TRUE(shell_->open_window(splash));
  ASSERT_TRUE(page_shows("splash", "#version", "Version 0.3.1"));
  ASSERT_TRUE(page_shows("splash", "#status", "Looking for your Morvel"));

  // The page subscribes after loading; the event lands once it has.
  ASSERT_TRUE(spin_until([&] {
    (void)shell_->emit_to("splash", "splash-phase", "starting");
    return run_js("splash", "return document.getElementById('status').textContent;") == "\"Starting\"";
  }));
  ASSERT_TRUE(shell_->emit_to("splash", "splash-close", nullptr));
  ASSERT_TRUE(spin_until([&] { return run_js("splash", "return document.getElementById('splash').className;") == "\"splash closing\""; }));

  EXPECT_EQ(run_js("splash", "return await window.__MORVEL__.invoke('plugin:window|show').catch((e) => e);"),
            "\"plugin:window|show is not allowed in the window \\\"splash\\\"\"");
  EXPECT_EQ(run_js("splash", "return await window.__MORVEL__.invoke('plugin:app|version').catch((e) => e);"),
            "\"plugin:app|version is not allowed in the window \\\"splash\\\"\"");
  EXPECT_EQ(run_js("splash", "return (await window.__MORVEL__.invoke('get_connection_status')).connection;"),
            "\"disconnected\"");
}

TEST_F(WindowTest, PagesStayOnTheirOriginAndGetOnlyTheTablesFiles) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  EXPECT_EQ(run_js("main", "return (await fetch('/assets/nothing.js')).status;"), "404");
  const auto index = context().assets->get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(run_js("main", "return await (await fetch('/index.html?x=1')).text();"), json(index->bytes).dump());
  EXPECT_EQ(run_js("main", "const r = await fetch('/index.html'); return r.headers.get('content-type');"),
            "\"text/html\"");

  EXPECT_EQ(run_js("main", "return window.open('morvel://localhost/splash.html') === null;"), "true");
  (void)run_js("main", "setTimeout(() => { location.href = 'https://example.com/'; }, 0); return 1;");
  (void)run_js("main", "setTimeout(() => { location.href = 'file:///etc/passwd'; }, 0); return 1;");
  spin_until([] { return false; }, 500ms);
  EXPECT_EQ(run_js("main", "return location.href;"), "\"morvel://localhost/index.html\"");
  EXPECT_EQ(run_js("main", "return typeof window.__MORVEL__.invoke;"), "\"function\"");
}

// The user's close: the window manager's delete request on the window.
void user_closes_visible_window() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* entry = windows; entry != nullptr; entry = entry->next) {
    if (gtk_widget_get_visible(GTK_WIDGET(entry->data))) gtk_window_close(GTK_WINDOW(entry->data));
  }
  g_list_free(windows);
}

TEST_F(WindowTest, ThePageSeesItsWindowHiddenAndShown) {
  // The page holds back its drawing while hidden: it must be told.
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  const auto visibility = [&] { return run_js("main", "return document.visibilityState;"); };
  ASSERT_TRUE(spin_until([&] { return visibility() == "\"visible\""; }));
  run_js("main", "window.__notices = 0; document.addEventListener('visibilitychange', () => window.__notices++);");
  ASSERT_TRUE(shell_->hide_window("main"));
  EXPECT_TRUE(spin_until([&] { return visibility() == "\"hidden\""; }));
  ASSERT_TRUE(shell_->show_window("main"));
  EXPECT_TRUE(spin_until([&] { return visibility() == "\"visible\""; }));
  EXPECT_EQ(run_js("main", "return window.__notices;"), "2");
}

TEST_F(WindowTest, ClosingAWindowAsksTheCloseHandler) {
  ASSERT_TRUE(shell_->open_configured_windows());
  ASSERT_TRUE(spin_until([&] { return shell_->window_visible("main"); }));
  std::vector<std::string> asked;
  shell_->set_close_handler([&](std::string_view window) {
    asked.emplace_back(window);
    (void)shell_->hide_window(window);
    return true;
  });
  user_closes_visible_window();
  ASSERT_TRUE(spin_until([&] { return !shell_->window_visible("main"); }));
  EXPECT_THAT(asked, testing::ElementsAre("main"));
  ASSERT_TRUE(shell_->show_window("main")) << "hidden, not gone";

  shell_->set_close_handler(nullptr);
  user_closes_visible_window();
  ASSERT_TRUE(spin_until([&] { return !shell_->show_window("main"); })) << "closed for good";
  EXPECT_FALSE(shell_->window_visible("main"));
}

TEST_F(WindowTest, RunEndsOnRequestAndDestroysJobsStillQueued) {
  auto sentinel = std::make_shared<int>(1);
  std::weak_ptr<int> watch = sentinel;
  bool ran_first = false;
  ASSERT_TRUE(shell_->post_to_main([&] {
    ran_first = true;
    shell_->request_exit(4);
    // Queued behind the exit: never runs, but is destroyed.
    (void)shell_->post_to_main([held = std::move(sentinel)] { ADD_FAILURE() << "ran after the exit"; });
  }));
  EXPECT_EQ(shell_->run(), 4);
  EXPECT_TRUE(ran_first);
  EXPECT_TRUE(watch.expired()) << "the queued job was destroyed at the end of the loop";
  auto refused = shell_->post_to_main([] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the main event loop has ended");
}

TEST_F(WindowTest, AnExitAskedForFromAnotherThreadAsTheLoopStartsEndsIt) {
  // The request comes after run() has looked for one and before the loop
  // runs; the handle promises that a request from any thread is heard.
  struct Guard {
    GMainLoop* loop = nullptr;
    bool missed = false;
    guint source = 0;
  } guard;
  before_the_main_loop_runs = [&](GMainLoop* loop) {
    std::thread([&] { shell_->request_exit(6); }).join();
    // Ends a loop that missed the request, so the test fails rather than
    // hangs.
    guard.loop = loop;
    guard.source = g_timeout_add(static_cast<guint>(test_support::PATIENCE.count()), +[](gpointer data) {
      auto* timed_out = static_cast<Guard*>(data);
      timed_out->missed = true;
      g_main_loop_quit(timed_out->loop);
      return G_SOURCE_REMOVE;
    }, &guard);
  };
  const int code = shell_->run();
  ASSERT_NE(guard.source, 0U) << "the loop never started";
  EXPECT_FALSE(guard.missed) << "the loop ran on, deaf to the exit asked for as it started";
  EXPECT_EQ(code, 6);
  if (!guard.missed) g_source_remove(guard.source);
}

// Managed by the shell, so it goes with it: tells which thread took the
// shell apart.
struct TakenApart {
  std::promise<std::thread::id> on;
  ~TakenApart() { on.set_value(std::this_thread::get_id()); }
};

TEST_F(WindowTest, AShellLetGoLastOnAnotherThreadIsTakenApartOnTheMainThread) {
  std::promise<std::thread::id> taken_apart;
  auto taken_apart_on = taken_apart.get_future();
  (void)shell_->manage(std::make_shared<TakenApart>(std::move(taken_apart)));
  // A thread that used the shell (the splash watcher, a later launch's
  // handler) happens to hold the last reference.
  std::thread([held = std::move(shell_)]() mutable { held.reset(); }).join();
  ASSERT_TRUE(spin_until([&] { return taken_apart_on.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(taken_apart_on.get(), std::this_thread::get_id());
}

TEST(MainLoopJobs, AClosedQueueRefusesAndFreesWhatItHeld) {
  MainLoopJobs jobs;
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  int ran = 0;
  ASSERT_TRUE(jobs.post([&ran] { ++ran; }));
  ASSERT_TRUE(jobs.post([held = std::move(held)] {}));
  jobs.close();
  EXPECT_TRUE(watch.expired());
  auto late = std::make_shared<int>(2);
  std::weak_ptr<int> late_watch = late;
  EXPECT_FALSE(jobs.post([late = std::move(late)] {}));
  EXPECT_TRUE(late_watch.expired()) << "a refused job is freed at once";
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace shell::gtk
