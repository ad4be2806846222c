#pragma once

// The web side of a window: one web context for all windows, serving the
// asset table under morvel://localhost/, and per window a web view whose
// pages get the bridge script and may go nowhere but that origin.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "application_context/assets.hpp"

namespace shell::gtk {

// The scheme of the pages, without "://".
inline constexpr const char* PAGE_SCHEME = "morvel";

// The folder of the application-data directory that holds what the pages
// keep (their local storage).
inline constexpr const char* WEBSITE_DATA_FOLDER = "webview";

// Serves the assets; the table must outlive the context. What the pages keep
// goes into WEBSITE_DATA_FOLDER of `data_dir`, or, without one, only lasts
// as long as the context.
WebKitWebContext* make_web_context(const application_context::assets::AssetTable& assets,
                                   const std::optional<std::filesystem::path>& data_dir);

// Whether a navigation to `uri` stays on the pages' origin.
bool allowed_navigation(std::string_view uri);

// The path of an address on the pages' origin ("/index.html" for
// "morvel://localhost/index.html?x"), query included; empty for any other
// address.
std::string page_path(std::string_view uri);

// A new web view in `context` with the bridge script injected before every
// page and the "morvel" message handler (with reply) registered; navigation
// off the origin and new windows are refused. The view is floating (a
// widget not yet packed).
WebKitWebView* make_page_view(WebKitWebContext* context);

}  // namespace shell::gtk
