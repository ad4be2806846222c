/*
 * Opens GTK windows that each show one web page, carries calls and events between those pages and
 * the program, and runs the main loop until an exit is requested. A page's message enters at
 * on_message, is parsed and handed to the base class, and its answer returns through a
 * PendingReply. Events go the other way: emit_impl builds a script on the caller's thread and a
 * job runs it in each listening page. Widgets and the window map belong to the main thread; other
 * threads reach them through the job queue, a locked copy of the labels, and a quit source
 * attached to the loop's context. Teardown closes the queue first, then destroys the windows, and
 * releases the web context last.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/debug_text.hpp"
#include "base/logging.hpp"
#include "shell/gtk/main_loop_jobs.hpp"
#include "shell/gtk/page_lost.hpp"
#include "shell/gtk/page_message.hpp"
#include "shell/gtk/page_view.hpp"
#include "shell/gtk/tray.hpp"
#include "shell/page_call.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_process_restarts.hpp"

namespace shell::gtk {
namespace {

// The bridge's reply to one call, kept until the answer goes back. The page
// waits on it; dropping it unanswered is Reply's business, not ours.
struct PendingReply {
  // Holds one reference to each object, taken in the constructor and given back in the destructor,
  // so an answer can still be sent long after on_message has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;

  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  // A copy would give the same two references back twice; the reply is shared through a shared_ptr
  // instead.
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  // The page receives JSON text with a single key: a result of 5 arrives as {"value":5}, a failure
  // under "error". on_message arranges that this runs on the main thread.
  void send(const Reply::Answer& answer) {
    nlohmann::ordered_json message;
    if (answer) {
      message["value"] = *answer;
    } else {
      message["error"] = answer.error();
    }
    // With the default error handler, dump throws on text that is not valid UTF-8; here the bad
    // bytes become replacement characters and the page still gets its answer.
    const std::string text = message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context, text.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

std::string missing_window(std::string_view label) {
  return fmt::format("no window is labelled {}", base::debug_text::quoted(label));
}

}  // namespace

// The state of one open window. Its address is the user data of each signal connected for it, so
// it lives behind a unique_ptr and must not be freed before those signals are disconnected.
struct Window {
  Window(GtkShell::Impl* owner, const base::clock::SteadyClock& clock) : impl(owner), restarts(clock) {}

  // Borrowed: Impl owns the windows and so outlives them.
  GtkShell::Impl* impl;
  std::string label;
  // The page's address as the window was opened, query included: loaded
  // again when the web process ends, whether or not the page had loaded.
  std::string address;
  GtkWidget* window = nullptr;
  // None once the window has given up on its page and shows the notice.
  WebKitWebView* view = nullptr;
  // One per window, so a page that keeps failing does not use up the restarts of another window.
  WebProcessRestarts restarts;
  // The instance and id of each connection, needed to disconnect it while the instance is still
  // alive.
  std::vector<std::pair<gpointer, gulong>> handlers;
  // Event subscriptions of the page now shown: id to event name.
  std::map<std::int64_t, std::string> listeners;
  // Set by the first finished load and not reset by later ones; together with painted it makes the
  // first-paint notice come once per window.
  bool loaded = false;
  bool painted = false;
};

// The shell's private state. The window map is for the main thread alone, with no lock around it;
// code that may run elsewhere uses jobs, labels or the loop.
struct GtkShell::Impl {
  GtkShell* shell;
  // Only the address is kept, so the context must outlive the shell.
  const application_context::Context* context;
  std::optional<std::filesystem::path> data_dir;
  WebKitWebContext* web_context = nullptr;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  std::unique_ptr<Tray> tray;
  // Shared by all windows, so an id is not handed out twice: a late unlisten from a page already
  // replaced finds nothing to remove.
  std::int64_t next_listener = 1;
  std::function<void(std::string_view)> on_first_paint;
  // Shared with the replies to pages, which may be answered on any thread
  // and may outlive the shell.
  std::shared_ptr<MainLoopJobs> jobs = std::make_shared<MainLoopJobs>();
  // The labels of the open windows, for emit_to from any thread.
  base::Locked<std::set<std::string, std::less<>>> labels{"window labels lock"};
  GMainLoop* loop = nullptr;
  const base::clock::SteadyClock* clock = &base::clock::system_steady();

  // The pointer is borrowed and ends with the window, so a job that runs later looks the label up
  // again instead of keeping it.
  Window* find(std::string_view label) {
    auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
  }

  // Records the connection as well as making it; a signal connected any other way would survive
  // destroy() and be called with a freed Window.
  void connect(Window& window, gpointer instance, const char* signal, GCallback callback) {
    window.handlers.emplace_back(instance, g_signal_connect(instance, signal, callback, &window));
  }

  // Disconnects first, while the instances exist and before the teardown can emit signals into our
  // callbacks. The map entry is left to the caller, because the shutdown loops call this while
  // walking the map.
  void destroy(Window& window) {
    for (auto [instance, id] : window.handlers) g_signal_handler_disconnect(instance, id);
    window.handlers.clear();
    gtk_widget_destroy(window.window);
    // From here on an emit to this label is refused, whatever thread it comes from.
    labels.with_locked([&](auto& set) { set.erase(window.label); });
  }

  // Hands the event to the pages that listen for it, on the main thread.
  void deliver(const std::optional<std::string>& target, const std::string& event, const std::string& script) {
    // Without a target each window is considered; with one, only the window of that label. A
    // window showing the notice has no view and is passed over.
    for (auto& [label, window] : windows) {
      if ((target && *target != label) || window->view == nullptr) continue;
      // One match is enough: a page subscribed three times to the same event is still sent the
      // script once.
      const bool listening = std::any_of(window->listeners.begin(), window->listeners.end(),
                                         [&](const auto& entry) { return entry.second == event; });
      if (!listening) continue;
      // No callback is given, so an error the script raises in the page is not reported back.
      webkit_web_view_evaluate_javascript(window->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    GtkShell* shell = window->impl->shell;
    // TRUE tells GTK the event is dealt with, so it does not destroy the window itself.
    if (shell->keep_on_close(window->label)) return TRUE;
    // Closed for good: the entry goes after the signal returns.
    const std::string label = window->label;
    (void)shell->post_to_main([shell, label] { (void)shell->close_window_impl(label); });
    // TRUE here too: GTK's own destruction would leave a map entry pointing at a dead widget.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Cleared at both steps because the old page can still run, and subscribe, between the start
    // of a load and its commit.
    if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
      // A new page: the last one's subscriptions went with it.
      window->listeners.clear();
    }
    // WebKit reports this state after a failed load as well, so a page that could not load also
    // counts.
    if (event == WEBKIT_LOAD_FINISHED) window->loaded = true;
  }

  // Decides at once whether the page gets another try, then leaves the reload or the notice to a
  // job.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* window = static_cast<Window*>(data);
    const bool restart = window->restarts.may_restart();
    const std::string why(termination_reason(reason));
    if (restart) {
      base::logging::warn("shell", "a window's web process ended; its page is loaded again",
                          {{"window", window->label}, {"reason", why}});
    } else {
      base::logging::warn("shell", "a window's web process keeps ending; the window shows a notice instead of its page",
                          {{"window", window->label}, {"reason", why}});
    }
    // Not from inside the engine's own handling of the end: on the loop's
    // next turn, and only if the window still shows this view then.
    (void)window->impl->jobs->post([impl = window->impl, label = window->label, view, restart] {
      // By now the window may have been closed, or another opened under the same label; comparing
      // the view tells them apart before the old pointer is used.
      Window* now = impl->find(label);
      if (now == nullptr || now->view != view) return;
      if (restart) {
        load_page_again(view, now->address);
        return;
      }
      // The view goes with everything connected to it; the window stays.
      now->view = nullptr;
      // Fetched while the view still exists, as handlers were connected on this object too.
      gpointer content = webkit_web_view_get_user_content_manager(view);
      // Only the view's and its content manager's connections go. The one for delete-event stays,
      // so the window can still be closed, and destroy() later finds no entry for an instance that
      // is gone.
      std::erase_if(now->handlers, [&](const auto& handler) {
        if (handler.first != view && handler.first != content) return false;
        g_signal_handler_disconnect(handler.first, handler.second);
        return true;
      });
      now->listeners.clear();
      show_page_lost(now->window, view, impl->context->package.product_name);
    });
  }

  static gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // A draw before the page has loaded shows only an empty view and does not count, nor does one
    // in a hidden window.
    if (window->loaded && !window->painted && gtk_widget_get_visible(window->window)) {
      // Set before the observer is called, so a draw caused from there cannot report the window
      // twice.
      window->painted = true;
      // Drawn on screen once the frame after this one is out.
      gtk_widget_queue_draw(widget);
      if (window->impl->on_first_paint) window->impl->on_first_paint(window->label);
    }
    // FALSE lets the view go on to draw itself.
    return FALSE;
  }

  // Turns one page message into a call and answers it. TRUE on each path tells WebKit that the
  // reply is taken care of here, even when it is sent later.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* window = static_cast<Window*>(data);
    GtkShell* shell = window->impl->shell;
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Checked before the text is copied, so a message turned down here costs no copy.
    if (!may_be_a_call(value, MAX_PAGE_CALL_BYTES)) {
      pending->send(std::unexpected(malformed_page_call()));
      return TRUE;
    }
    // The result may be null; the parser is then given empty text and its verdict is what counts.
    GBytes* bytes = copy_message_text(value);
    gsize size = 0;
    const auto* sent = bytes != nullptr ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    // The caller's label comes from our own Window and not from the message, so a page cannot pass
    // itself off as another window. The text points into bytes, which must be released only after
    // this.
    auto call = read_page_call(window->label, sent != nullptr ? std::string_view(sent, size) : std::string_view());
    if (bytes != nullptr) g_bytes_unref(bytes);
    if (!call) {
      pending->send(std::unexpected(std::move(call.error())));
      return TRUE;
    }
    const std::string name = call->name;
    // Weak, because a command may keep its reply longer than the shell lives, and the reply must
    // not keep the queue alive.
    std::weak_ptr<MainLoopJobs> jobs = window->impl->jobs;
    // On the main thread the answer goes out directly; from any other thread it is posted, since
    // the WebKit objects may be used on the main thread only.
    Reply answer(name, [jobs, main = std::this_thread::get_id(), pending](Reply::Answer given) mutable {
      if (std::this_thread::get_id() == main) {
        pending->send(given);
        return;
      }
      // A job that never runs (the loop ended, the shell is gone) drops the
      // page's reply with it.
      if (auto queue = jobs.lock()) {
        (void)queue->post([pending = std::move(pending), given = std::move(given)] { pending->send(given); });
      }
    });
    shell->handle_page_call(std::move(*call), std::move(answer));
    return TRUE;
  }
};

// The base class asks this callback whether a window may run a command. It captures the context by
// reference, one more reason the context must outlive the shell.
GtkShell::GtkShell(const application_context::Context& context, std::optional<std::filesystem::path> data_dir)
    : AppHandle([&context](std::string_view window, std::string_view group, std::string_view command) {
        return context.allows(window, group, command);
      }),
      impl_(std::make_unique<Impl>()) {
  impl_->shell = this;
  impl_->context = &context;
  impl_->data_dir = std::move(data_dir);
  // Made before anyone can ask for an exit, so a request never finds it
  // missing, from whatever thread it comes.
  impl_->loop = g_main_loop_new(nullptr, FALSE);
}

std::expected<std::shared_ptr<GtkShell>, std::string> GtkShell::create(
    const application_context::Context& context, std::optional<std::filesystem::path> data_dir,
    const base::clock::SteadyClock& clock) {
  // Unlike gtk_init, this reports a missing display instead of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("no display to open windows on"));
  std::shared_ptr<GtkShell> shell(new GtkShell(context, std::move(data_dir)),
                                  [main = std::this_thread::get_id()](GtkShell* made) {
                                    // The last reference may be dropped on any thread, but widgets
                                    // must be destroyed on the one that made them. Elsewhere the
                                    // deletion is therefore handed to the default main context and
                                    // happens on its next turn.
                                    if (std::this_thread::get_id() == main) {
                                      delete made;
                                      return;
                                    }
                                    g_idle_add(
                                        +[](gpointer data) {
                                          delete static_cast<GtkShell*>(data);
                                          return G_SOURCE_REMOVE;
                                        },
                                        made);
                                  });
  // Set before any window is opened, because each Window is given the clock as it is made.
  shell->impl_->clock = &clock;
  shell->impl_->web_context = make_web_context(*context.assets, shell->impl_->data_dir);
  const auto& icon = context.default_icon;
  if (!icon.rgba.empty()) {
    // Four bytes a pixel, so a 32-pixel-wide icon has rows of 128 bytes. The pixbuf borrows the
    // bytes without copying them, and GTK keeps the pixbuf as the default icon, so the context's
    // icon data must stay in place.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                 static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                 static_cast<int>(icon.width * 4), nullptr, nullptr);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  return shell;
}

// Covers a shell whose run() was never called; after run() the tray and the windows are already
// gone and these steps find nothing. The web context goes after the windows whose views use it.
GtkShell::~GtkShell() {
  impl_->jobs->close();
  impl_->tray.reset();
  for (auto& [label, window] : impl_->windows) impl_->destroy(*window);
  impl_->windows.clear();
  if (impl_->web_context != nullptr) g_object_unref(impl_->web_context);
  if (impl_->loop != nullptr) g_main_loop_unref(impl_->loop);
}

// Stops at the first failure; the windows opened before it stay open.
std::expected<void, std::string> GtkShell::open_configured_windows() {
  for (const auto& config : impl_->context->windows) {
    if (auto opened = open_window(config); !opened) return opened;
  }
  return {};
}

// Blocks until an exit is requested, takes the windows down and returns the requested status, or 0
// if the loop ended without a request.
int GtkShell::run() {
  // A request made before now is seen here (a turn of the context outside
  // the loop may have taken its quit); one made from now on quits the loop.
  if (!exit_requested()) g_main_loop_run(impl_->loop);
  mark_loop_ended();
  impl_->jobs->close();
  impl_->tray.reset();
  // destroy() leaves the map alone, so this walk stays valid; the entries are dropped together
  // afterwards.
  for (auto& [label, window] : impl_->windows) impl_->destroy(*window);
  impl_->windows.clear();
  // Let GTK finish tearing the widgets down.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return exit_requested().value_or(0);
}

void GtkShell::exit_requested_impl() {
  // Quit from a source of the loop's context, not at once: a quit made
  // before g_main_loop_run starts is forgotten when it does, so a request
  // from another thread just after run() looked would be lost. The source
  // waits in the context until the loop runs, ahead of ordinary work, and
  // attaching it wakes the loop (any thread).
  GSource* source = g_idle_source_new();
  // GLib serves lower numbers first: this is -100, against 0 for ordinary sources.
  g_source_set_priority(source, G_PRIORITY_HIGH);
  // The source carries its own reference to the loop, released when the source goes, so it may
  // outlast the shell.
  g_source_set_callback(
      source,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(impl_->loop), +[](gpointer loop) { g_main_loop_unref(static_cast<GMainLoop*>(loop)); });
  g_source_attach(source, nullptr);
  // The context holds its own reference to the attached source.
  g_source_unref(source);
}

// Works from any thread. Event "ready" with payload {"n":1} becomes a call of
// dispatch("ready",{"n":1}); the && before it makes the script do nothing in a page without the
// bridge object.
std::expected<void, std::string> GtkShell::emit_impl(std::optional<std::string_view> window, std::string_view event,
                                                     const nlohmann::ordered_json& payload) {
  std::optional<std::string> target;
  if (window) {
    // Asks the locked label set, not the window map, which only the main thread may read. The
    // window can still close before the job runs; the event then reaches nobody and no error is
    // reported.
    const bool open = impl_->labels.with_locked([&](const auto& set) { return set.contains(*window); });
    if (!open) return std::unexpected(missing_window(*window));
    target = std::string(*window);
  }
  // Made here, so the main thread only runs it.
  const std::string script = fmt::format(
      "window.__MORVEL__&&window.__MORVEL__.dispatch({},{});", nlohmann::json(std::string(event)).dump(),
      payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  return impl_->jobs->post([impl = impl_.get(), target = std::move(target), name = std::string(event), script] {
    impl->deliver(target, name, script);
  });
}

std::expected<void, std::string> GtkShell::post_to_main_impl(std::move_only_function<void()> job) {
  return impl_->jobs->post(std::move(job));
}

std::optional<std::filesystem::path> GtkShell::app_data_dir_impl() const { return impl_->data_dir; }

// Builds the window completely before registering it, all in one turn of the main thread, so no
// job sees it half made.
std::expected<void, std::string> GtkShell::open_window_impl(const application_context::WindowConfig& config) {
  // The label is the key in the map and the name that commands and events use, so it must be
  // unique.
  if (impl_->find(config.label) != nullptr) {
    return std::unexpected(fmt::format("a window is labelled {} already", base::debug_text::quoted(config.label)));
  }
  auto window = std::make_unique<Window>(impl_.get(), *impl_->clock);
  window->label = config.label;
  window->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gtk_window = GTK_WINDOW(window->window);
  gtk_window_set_title(gtk_window, config.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry geometry{};
  int hints = 0;
  // A side left out gets 0, which means no lower limit: a min_width of 400 alone gives 400 by 0.
  if (config.min_width || config.min_height) {
    geometry.min_width = static_cast<int>(config.min_width.value_or(0));
    geometry.min_height = static_cast<int>(config.min_height.value_or(0));
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    // A side left out must get a large value here, 32767, since 0 would squeeze the window to
    // nothing.
    geometry.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT16));
    geometry.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT16));
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0) gtk_window_set_geometry_hints(gtk_window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));
  gtk_window_set_resizable(gtk_window, config.resizable);
  gtk_window_set_decorated(gtk_window, config.decorated);
  gtk_window_set_deletable(gtk_window, config.closable);
  // This and the taskbar hint are requests, which the window manager may ignore.
  gtk_window_set_keep_above(gtk_window, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk_window, config.skip_taskbar);
  if (config.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (config.position) gtk_window_move(gtk_window, config.position->first, config.position->second);
  if (config.maximized) gtk_window_maximize(gtk_window);
  if (config.fullscreen) gtk_window_fullscreen(gtk_window);

  // The container added to next owns the view; Window only borrows the pointer.
  window->view = make_page_view(impl_->web_context);
  gtk_container_add(GTK_CONTAINER(window->window), GTK_WIDGET(window->view));
  // Needed separately: showing a window does not show its children.
  gtk_widget_show(GTK_WIDGET(window->view));
  // All signals are connected before the load starts, so the first page's load events and messages
  // are not missed.
  impl_->connect(*window, window->window, "delete-event", G_CALLBACK(&Impl::on_delete));
  impl_->connect(*window, window->view, "load-changed", G_CALLBACK(&Impl::on_load_changed));
  impl_->connect(*window, window->view, "draw", G_CALLBACK(&Impl::on_draw));
  impl_->connect(*window, window->view, "web-process-terminated", G_CALLBACK(&Impl::on_web_process_terminated));
  // The detail after the colons limits this to messages posted to the handler of that name.
  impl_->connect(*window, webkit_web_view_get_user_content_manager(window->view),
                 "script-message-with-reply-received::morvel", G_CALLBACK(&Impl::on_message));

  window->address = std::string(PAGE_ORIGIN) + config.page;
  webkit_web_view_load_uri(window->view, window->address.c_str());
  // A hidden window loads its page all the same, ready for when it is shown.
  if (config.visible) gtk_widget_show(window->window);
  // From here other threads may emit to the label. Their jobs run on this thread, hence only after
  // the map entry below exists.
  impl_->labels.with_locked([&](auto& set) { set.insert(config.label); });
  // Moving the unique_ptr leaves the Window at its address, which the connected signals rely on.
  impl_->windows.emplace(config.label, std::move(window));
  return {};
}

std::expected<void, std::string> GtkShell::show_window_impl(std::string_view label) {
  Window* window = impl_->find(label);
  if (window == nullptr) return std::unexpected(missing_window(label));
  gtk_widget_show(window->window);
  // Also raises a window that was already visible but behind others.
  gtk_window_present(GTK_WINDOW(window->window));
  return {};
}

std::expected<void, std::string> GtkShell::hide_window_impl(std::string_view label) {
  Window* window = impl_->find(label);
  if (window == nullptr) return std::unexpected(missing_window(label));
  // The page stays loaded and goes on receiving events.
  gtk_widget_hide(window->window);
  return {};
}

std::expected<void, std::string> GtkShell::close_window_impl(std::string_view label) {
  auto found = impl_->windows.find(label);
  if (found == impl_->windows.end()) return std::unexpected(missing_window(label));
  // Must come before the erase, which frees the Window the signals point to.
  impl_->destroy(*found->second);
  impl_->windows.erase(found);
  return {};
}

bool GtkShell::window_visible_impl(std::string_view label) const {
  Window* window = impl_->find(label);
  // An unknown label counts as not visible, not as an error.
  return window != nullptr && gtk_widget_get_visible(window->window);
}

std::expected<void, std::string> GtkShell::create_tray_impl(const TraySpec& spec, TrayMenuHandler on_menu) {
  if (impl_->tray) return std::unexpected(std::string("the tray exists already"));
  auto folder = single_instance::default_directory();
  if (!folder) return std::unexpected(folder.error().message());
  auto tray = Tray::create(spec, std::move(on_menu), *folder);
  if (!tray) return std::unexpected(tray.error());
  // Stored only once everything has succeeded, so after a failure the tray can be tried again.
  impl_->tray = std::move(*tray);
  return {};
}

std::expected<void, std::string> GtkShell::update_tray_item_impl(const TrayItem& item) {
  if (!impl_->tray) return std::unexpected(std::string("there is no tray"));
  return impl_->tray->update(item);
}

std::expected<void, std::string> GtkShell::insert_tray_item_impl(std::size_t position, const TrayItem& item) {
  if (!impl_->tray) return std::unexpected(std::string("there is no tray"));
  return impl_->tray->insert(position, item);
}

std::expected<void, std::string> GtkShell::remove_tray_item_impl(std::string_view id) {
  if (!impl_->tray) return std::unexpected(std::string("there is no tray"));
  return impl_->tray->remove(id);
}

std::expected<void, std::string> GtkShell::set_tray_tooltip_impl(std::string_view tooltip) {
  if (!impl_->tray) return std::unexpected(std::string("there is no tray"));
  impl_->tray->set_tooltip(tooltip);
  return {};
}

// Answers the built-in commands pages can call, by group and command. Each branch that handles a
// command replies and returns; whatever matches nothing, including an unknown command in a known
// group, reaches the rejection at the end.
void GtkShell::shell_command_impl(PageCall call, std::string_view group, std::string_view command, Reply reply) {
  // May be null when the window closed before its call got here, so each use checks it.
  Window* caller = impl_->find(call.window);
  // An absent argument and one that is not a string look the same to the caller.
  const auto text_arg = [&](const char* key) -> std::optional<std::string> {
    auto found = call.args.find(key);
    if (found == call.args.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  };
  const auto missing = [&](const char* key) { reply.reject(fmt::format("{}: missing or invalid key {}", call.name, key)); };

  if (group == "event") {
    if (command == "listen") {
      auto event = text_arg("event");
      if (!event || !valid_event_name(*event)) return missing("event");
      if (caller == nullptr) return reply.reject(missing_window(call.window));
      // Counts from 1 across all windows: if one page listens and then another, they get 1 and 2.
      const std::int64_t id = impl_->next_listener++;
      caller->listeners.emplace(id, *event);
      return reply.resolve(id);
    }
    if (command == "unlisten") {
      auto id = call.args.find("id");
      if (id == call.args.end() || !id->is_number_integer()) return missing("id");
      // Looks only among the caller's own subscriptions, so a page cannot end another's; an
      // unknown id still resolves.
      if (caller != nullptr) caller->listeners.erase(id->get<std::int64_t>());
      return reply.resolve(nullptr);
    }
    if (command == "emit" || command == "emit_to") {
      auto event = text_arg("event");
      if (!event) return missing("event");
      // A payload left out travels as null.
      const auto payload = call.args.contains("payload") ? nlohmann::ordered_json(call.args["payload"])
                                                          : nlohmann::ordered_json(nullptr);
      std::expected<void, std::string> sent;
      if (command == "emit") {
        sent = emit(*event, payload);
      } else {
        auto target = text_arg("target");
        if (!target) return missing("target");
        sent = emit_to(*target, *event, payload);
      }
      if (!sent) return reply.reject(sent.error());
      return reply.resolve(nullptr);
    }
  }
  if (group == "window") {
    // Without a usable label the command applies to the window that called.
    const std::string label = text_arg("label").value_or(call.window);
    std::optional<std::expected<void, std::string>> done;
    if (command == "show") done = show_window(label);
    if (command == "hide") done = hide_window(label);
    // A page may close its own window, after which caller may point to a freed Window; nothing
    // below uses it.
    if (command == "close") done = close_window(label);
    if (command == "is_visible") return reply.resolve(window_visible(label));
    // Still empty when no command matched, which leads to the rejection at the end.
    if (done) {
      if (!*done) return reply.reject(done->error());
      return reply.resolve(nullptr);
    }
  }
  if (group == "app") {
    const auto& package = impl_->context->package;
    if (command == "name") return reply.resolve(package.product_name);
    if (command == "version") return reply.resolve(updater::semver::text(package.version));
    if (command == "identifier") return reply.resolve(package.identifier);
  }
  reply.reject(fmt::format("command {} not found", call.name));
}

// Runs body as the body of an async function in the page, so it needs a return to give a result:
// "return 1 + 1" yields the text "2". done is called right away if there is no page to ask,
// otherwise from the main loop once the script has finished.
void GtkShell::evaluate(std::string_view label, std::string body,
                        std::move_only_function<void(std::expected<std::string, std::string>)> done) {
  Window* window = impl_->find(label);
  if (window == nullptr) {
    done(std::unexpected(missing_window(label)));
    return;
  }
  if (window->view == nullptr) {
    done(std::unexpected(fmt::format("the window {} shows no page", base::debug_text::quoted(label))));
    return;
  }
  using Done = std::move_only_function<void(std::expected<std::string, std::string>)>;
  // The C callback can carry only a plain pointer, so done moves to the heap; the unique_ptr in
  // the callback takes it back and frees it on both the error and the success path.
  auto* callback = new Done(std::move(done));
  webkit_web_view_call_async_javascript_function(
      window->view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> finish(static_cast<Done*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "the script failed";
          g_clear_error(&error);
          (*finish)(std::unexpected(std::move(message)));
          return;
        }
        // undefined has no JSON form and is reported as null.
        char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*finish)(std::move(text));
      },
      callback);
}

std::expected<void, std::string> GtkShell::screenshot(std::string_view label, const std::filesystem::path& png) const {
  Window* window = impl_->find(label);
  if (window == nullptr) return std::unexpected(missing_window(label));
  // Null until the window has first been realized, so one opened hidden may have no surface to
  // read.
  GdkWindow* surface = gtk_widget_get_window(window->window);
  if (surface == nullptr || !gtk_widget_get_visible(window->window)) {
    return std::unexpected(fmt::format("the window {} is not on screen", base::debug_text::quoted(label)));
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(surface, 0, 0, gdk_window_get_width(surface), gdk_window_get_height(surface));
  if (pixbuf == nullptr) return std::unexpected(std::string("the window's pixels cannot be read"));
  GError* error = nullptr;
  // The final null ends the list of save options.
  const bool saved = gdk_pixbuf_save(pixbuf, png.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string message = error != nullptr ? error->message : "the picture cannot be written";
    g_clear_error(&error);
    return std::unexpected(std::move(message));
  }
  return {};
}

std::vector<TrayItem> GtkShell::tray_items() const {
  return impl_->tray ? impl_->tray->shown() : std::vector<TrayItem>{};
}

std::string GtkShell::tray_tooltip() const { return impl_->tray ? impl_->tray->tooltip() : std::string(); }

bool GtkShell::click_tray_item(std::string_view id) { return impl_->tray && impl_->tray->click(id); }

// Replaces the earlier observer. A window already painted is not reported again, so set it before
// the windows are first drawn.
void GtkShell::set_first_paint_observer(std::function<void(std::string_view label)> observer) {
  impl_->on_first_paint = std::move(observer);
}

}  // namespace shell::gtk
