#pragma once

// Web views whose navigations a test holds undecided, as pages not yet
// served: a held view's web process has started and asked the program about
// its page (so it has long told the engine its process id), and no page
// loads. Killing that process is a web process that ends before its page
// has loaded, however fast or slow the machine.

#include <cstddef>
#include <limits>
#include <memory>
#include <vector>

#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace shell::gtk::test_support {

class NavigationsHeld {
 public:
  // Holds the first `limit` navigations, in all, of the views put into a
  // window from now on; the rest go on. The program's own check of each
  // address comes first, as it was connected first.
  explicit NavigationsHeld(std::size_t limit = std::numeric_limits<std::size_t>::max())
      : held_(std::make_shared<Held>(limit)),
        parent_set_(widget_signal("parent-set")),
        hook_(g_signal_add_emission_hook(parent_set_, 0, &on_parent_set, new std::shared_ptr<Held>(held_),
                                         +[](gpointer held) { delete static_cast<std::shared_ptr<Held>*>(held); })) {}
  NavigationsHeld(const NavigationsHeld&) = delete;
  NavigationsHeld& operator=(const NavigationsHeld&) = delete;

  // Lets the held navigations go; the views' handlers stay, holding nothing.
  ~NavigationsHeld() {
    g_signal_remove_emission_hook(parent_set_, hook_);
    held_->limit = 0;
    for (auto* decision : held_->decisions) g_object_unref(decision);
    held_->decisions.clear();
  }

  // How many navigations are held.
  std::size_t count() const { return held_->decisions.size(); }

 private:
  struct Held {
    explicit Held(std::size_t most) : limit(most) {}
    std::size_t limit;
    std::vector<WebKitPolicyDecision*> decisions;
  };

  // A signal of every widget, which exists once the class has been made
  // (before a test's first window, it may not have been).
  static guint widget_signal(const char* name) {
    gpointer widgets = g_type_class_ref(GTK_TYPE_WIDGET);
    const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
    g_type_class_unref(widgets);
    return signal;
  }

  // Marks the views watched, so that a view put into a window again is not
  // watched twice by the same holder.
  static constexpr const char* WATCHED_BY = "navigations-held-by";

  static void watch(GObject* view, const std::shared_ptr<Held>& held) {
    if (g_object_get_data(view, WATCHED_BY) == held.get()) return;
    g_object_set_data(view, WATCHED_BY, held.get());
    g_signal_connect_data(view, "decide-policy", G_CALLBACK(&hold), new std::shared_ptr<Held>(held),
                          +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Held>*>(data); },
                          G_CONNECT_DEFAULT);
  }

  static gboolean on_parent_set(GSignalInvocationHint*, guint, const GValue* values, gpointer data) {
    auto* widget = G_OBJECT(g_value_get_object(&values[0]));
    if (WEBKIT_IS_WEB_VIEW(widget)) watch(widget, *static_cast<std::shared_ptr<Held>*>(data));
    return TRUE;
  }

  static gboolean hold(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    Held& held = **static_cast<std::shared_ptr<Held>*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || held.decisions.size() >= held.limit) return FALSE;
    held.decisions.push_back(WEBKIT_POLICY_DECISION(g_object_ref(decision)));
    return TRUE;
  }

  std::shared_ptr<Held> held_;
  guint parent_set_;
  gulong hook_;
};

}  // namespace shell::gtk::test_support
