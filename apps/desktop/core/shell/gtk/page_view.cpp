/*
 * Builds the WebKitGTK context and the views that show the program's pages out of an asset table.
 * The context ties the page scheme to serve, and each view made on it carries the bridge script,
 * the "morvel" message handler and the navigation rules. A load first passes decide_policy; serve
 * then turns its URI into a path, looks that up and answers with the bytes or an error status. The
 * context only borrows the table, so the table has to outlive it and any request still being
 * served.
 */
#include "shell/gtk/page_view.hpp"

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/embedded_files.hpp"
#include "base/logging.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/page_call.hpp"

MORVEL_EMBEDDED_FILES(morvel_page_bridge);

namespace shell::gtk {
namespace {

std::string_view bridge_script() {
  for (std::size_t i = 0; i < morvel_page_bridge_count; ++i) {
    if (morvel_page_bridge[i].name_text() == "bridge.js") return morvel_page_bridge[i].text();
  }
  return {};
}

// The bridge called with the bound of a call and the answer to a longer one,
// taken from the reader of calls so that the page judges a call as the core
// does.
std::string bridge_with_bounds() {
  const nlohmann::json calls = {{"maxBytes", MAX_PAGE_CALL_BYTES}, {"tooLong", malformed_page_call()}};
  // The script's text has to end as a function expression for the appended parentheses to call it;
  // with a semicolon at its end they would form a statement of their own and the bridge would not
  // run. The JSON goes in as a JavaScript object literal.
  return std::string(bridge_script()) + "(" + calls.dump() + ");\n";
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const application_context::assets::AssetTable*>(data);
  const std::string path = page_path(webkit_uri_scheme_request_get_uri(request));
  // An empty path means the URI lies outside the pages' origin; it is answered as not found
  // without asking the table.
  auto asset = path.empty() ? std::unexpected(application_context::assets::AssetError::not_found(path))
                            : assets.get(path);
  GBytes* bytes = nullptr;
  const char* type = "text/plain";
  int status = 200;
  const char* reason = "OK";
  if (asset) {
    base::logging::debug("shell", "page asset served", {{"path", path}});
    // Moved to the heap so that the bytes can point into the string without a copy; the free
    // function deletes it once the last reference to them goes. The data pointer is taken after
    // the move, because moving a short string changes its address.
    auto* owned = new std::string(std::move(asset->bytes));
    bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                       [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    type = asset->content_type.data();
  } else {
    // A failed lookup still finishes the request, with an empty body and a status, so the page's
    // load ends instead of waiting.
    bytes = g_bytes_new(nullptr, 0);
    const bool missing = asset.error().kind() == application_context::assets::AssetError::Kind::NotFound;
    status = missing ? 404 : 500;
    reason = missing ? "Not Found" : "Internal Server Error";
    base::logging::warn("shell", "page asset not served", {{"path", path}, {"error", asset.error().message()}});
  }
  const gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream keeps its own reference, so the bytes live until it has been read.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, type);
  // Also as a header, so a page's fetch() sees it.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type);
  // The response takes ownership of the headers, which is why they are not released below as the
  // response and the stream are.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// TRUE tells WebKit the decision was made here, FALSE leaves it to the default handling. Both
// refusals therefore call ignore before returning TRUE, while allowed navigations and response
// decisions fall through to FALSE.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    base::logging::warn("shell", "a page asked for a new window; refused",
                        {{"uri", webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))}});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing URI is judged as an empty one, which does not begin with the origin and so is
    // refused.
    if (!allowed_navigation(uri != nullptr ? uri : "")) {
      base::logging::warn("shell", "navigation off the pages' origin refused", {{"uri", uri != nullptr ? uri : ""}});
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A page's window.open and target="_blank" links get no view.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// Gives the part after the origin with a slash before it: the origin followed by "index.html"
// becomes "/index.html", and the origin alone becomes "/". An empty result is thus kept for
// foreign URIs. A query stays in the path.
std::string page_path(std::string_view uri) {
  if (!uri.starts_with(PAGE_ORIGIN)) return {};
  // Appended rather than a literal plus a temporary, on which g++ 12 at -O3
  // gives a false -Wrestrict.
  return std::string("/").append(uri.substr(PAGE_ORIGIN.size()));
}

// The same prefix test as in page_path, so a URI let through here also has a path there.
bool allowed_navigation(std::string_view uri) { return uri.starts_with(PAGE_ORIGIN); }

WebKitWebContext* make_web_context(const application_context::assets::AssetTable& assets,
                                   const std::optional<std::filesystem::path>& data_dir) {
  // The pages keep their own preferences in local storage: on disk they
  // survive a restart as they survive a reload. Without a data folder nothing
  // can be kept, and nothing goes anywhere else either.
  WebKitWebsiteDataManager* data = nullptr;
  if (data_dir) {
    const std::filesystem::path kept = *data_dir / WEBSITE_DATA_FOLDER;
    data = webkit_website_data_manager_new("base-data-directory", kept.c_str(), "base-cache-directory",
                                           (kept / "cache").c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  WebKitWebContext* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
  // The context holds its own reference to the data manager by now.
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // WebKit gives a custom scheme neither standing by itself. The CORS one matters to fetch() and
  // module scripts, whose requests are made in CORS mode.
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
  // The cast only fits the table through the C callback's untyped pointer; serve turns it back
  // into a const reference. No destroy function is passed, as the table is not the context's to
  // free.
  webkit_web_context_register_uri_scheme(context, PAGE_SCHEME, &serve,
                                         const_cast<application_context::assets::AssetTable*>(&assets), nullptr);
  return context;
}

// The view is returned with a floating reference, which the container it is added to takes over.
// Whoever opens the window still has to connect to the content manager's message signal, since
// only the handler's name is registered here.
WebKitWebView* make_page_view(WebKitWebContext* context) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Injected at document start so the bridge is there before the page's own scripts run, and in
  // the top frame only, so embedded frames do not get it.
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_with_bounds().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "morvel", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  // A small static window: software drawing keeps the memory low and works
  // on any display.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Only the variable's presence counts: set to 0 or to nothing, it still turns the console output
  // on.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("MORVEL_WEB_CONSOLE") != nullptr);

  // The context and the content manager can be given only at construction, so all three go in
  // together. The view takes its own references, and the local ones are dropped right after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);
  return view;
}

}  // namespace shell::gtk
