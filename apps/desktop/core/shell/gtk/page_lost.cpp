/*
 * Words the end of a web process for the log and for the window, then either loads the address
 * again in the same view or swaps the view for a label. Nothing is remembered between calls, so
 * the choice between the two is the caller's.
 */
#include "shell/gtk/page_lost.hpp"

#include <fmt/format.h>

namespace shell::gtk {

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ran out of memory";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  // A value outside the three cases, such as one a newer WebKitGTK might add, still gets a usable
  // word.
  return "ended";
}

std::string page_lost_text(std::string_view product_name) {
  return fmt::format(
      "This window stopped working.\n\nYour device and settings are fine. To get the window back, choose Quit "
      "from the {0} icon in the tray, then open {0} again.",
      product_name);
}

void load_page_again(WebKitWebView* view, const std::string& address) {
  webkit_web_view_load_uri(view, address.c_str());
}

void show_page_lost(GtkWidget* window, WebKitWebView* view, std::string_view product_name) {
  const std::string text = page_lost_text(product_name);
  GtkWidget* label = gtk_label_new(text.c_str());
  GtkLabel* notice = GTK_LABEL(label);
  gtk_label_set_line_wrap(notice, TRUE);
  gtk_label_set_justify(notice, GTK_JUSTIFY_CENTER);
  // Wraps to the window rather than widening it: the splash is small.
  gtk_label_set_max_width_chars(notice, 40);
  gtk_label_set_selectable(notice, FALSE);
  gtk_widget_set_margin_start(label, 24);
  gtk_widget_set_margin_end(label, 24);
  gtk_widget_set_margin_top(label, 24);
  gtk_widget_set_margin_bottom(label, 24);
  gtk_widget_show(label);
  // A GTK window holds one child, so the view has to leave before the label goes in. The view may
  // be destroyed here and is not touched afterwards.
  gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(window), label);
}

}  // namespace shell::gtk
