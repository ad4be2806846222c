#pragma once

// What a window does once its web process has ended: it names the reason for
// the log, and either loads its page again in a new process or shows a notice
// in place of a page it no longer tries to load. The notice is a plain GTK
// label, drawn without any web process.

#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk {

// "crashed", "ran out of memory", "was ended by the program".
std::string_view termination_reason(WebKitWebProcessTerminationReason reason);

// The notice's words, for the program called `product_name`.
std::string page_lost_text(std::string_view product_name);

// Loads `address`, the page the window was opened with (its query
// included), again in a new web process; the bridge and the message handler
// go with the view. Not the view's own address: a view whose process ended
// before its first page loaded has none left, and reloading it loads nothing.
void load_page_again(WebKitWebView* view, const std::string& address);

// Takes the view out of `window` (which destroys it, unless held elsewhere)
// and puts the notice in its place.
void show_page_lost(GtkWidget* window, WebKitWebView* view, std::string_view product_name);

}  // namespace shell::gtk
