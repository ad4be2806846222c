// The least a web view window can be, to measure the companion against: one
// hidden 400 by 480 window whose web view has the companion's settings and
// loads a trivial page from a custom scheme. The page reports ready through a
// script message; the window is then shown, and its first draw with the page
// loaded is printed as "first paint <epoch ms>", as the companion logs its
// own. Built by bench/first_paint_memory.sh with pkg-config.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* PAGE =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>minimal</title></head>"
    "<body><h1>Ready</h1><script>"
    "window.webkit.messageHandlers.ready.postMessage('ready');"
    "</script></body></html>";

struct State {
  GtkWidget* window = nullptr;
  bool loaded = false;
  bool painted = false;
};

void serve(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, static_cast<gssize>(std::strlen(PAGE)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(PAGE)), "text/html");
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<State*>(data)->loaded = true;
}

void on_ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  gtk_widget_show(static_cast<State*>(data)->window);
}

gboolean on_draw(GtkWidget* widget, cairo_t*, gpointer data) {
  auto* state = static_cast<State*>(data);
  if (state->loaded && !state->painted && gtk_widget_get_visible(state->window)) {
    state->painted = true;
    gtk_widget_queue_draw(widget);
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    std::printf("first paint %lld\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
    std::fflush(stdout);
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  State state;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context), "minimal");
  webkit_web_context_register_uri_scheme(context, "minimal", &serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "ready");
  g_signal_connect(content, "script-message-received::ready", G_CALLBACK(on_ready), &state);

  // The companion's web view settings.
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  state.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(state.window), 400, 480);
  g_signal_connect(state.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(state.window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(view, "draw", G_CALLBACK(on_draw), &state);
  webkit_web_view_load_uri(view, "minimal://localhost/index.html");

  gtk_main();
  return EXIT_SUCCESS;
}
