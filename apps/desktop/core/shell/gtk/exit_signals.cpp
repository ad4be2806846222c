#include "shell/gtk/exit_signals.hpp"

#include <csignal>
#include <utility>

#include <glib-unix.h>

namespace shell::gtk {

ExitSignals::ExitSignals() {
  // GLib turns each signal into a source of the main context: handled on the
  // main thread when the loop runs, never inside the signal handler.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<ExitSignals*>(data)->caught();
    return G_SOURCE_CONTINUE;
  };
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sources_.push_back(g_unix_signal_add(signal, on_signal, this));
}

ExitSignals::~ExitSignals() {
  for (const unsigned source : sources_) g_source_remove(source);
}

void ExitSignals::forward_to(std::weak_ptr<AppHandle> app) {
  app_ = std::move(app);
  if (pending_) caught();
}

void ExitSignals::caught() {
  auto app = app_.lock();
  if (!app) {
    pending_ = true;
    return;
  }
  pending_ = false;
  app->request_exit(0);
}

}  // namespace shell::gtk
