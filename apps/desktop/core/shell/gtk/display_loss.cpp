#include "shell/gtk/display_loss.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include <X11/Xlib.h>

#include "base/logging.hpp"

namespace shell::gtk {
namespace {

constexpr std::string_view LOG_TARGET = "shell";

// Xlib calls its handler with the display alone, so what it needs is kept
// here. Each is loaded whole by the handler, so it stays alive while it runs.
std::atomic<std::shared_ptr<std::function<void()>>> current_shut_down;
std::atomic<std::shared_ptr<const engine_helpers::Inherited>> current_inherited;
XIOErrorHandler taken_over = nullptr;

[[noreturn]] int on_display_lost(Display* display) {
  const char* name = display != nullptr ? DisplayString(display) : nullptr;
  base::logging::warn(LOG_TARGET, "the display is gone; stopping", {{"display", name != nullptr ? name : ""}});
  if (auto shut_down = current_shut_down.load()) (*shut_down)();
  // Found on the way out too, as the main context runs while the helpers
  // end: this ends them, and the way out never goes on.
  if (auto inherited = current_inherited.load()) {
    engine_helpers::end_all_on_the_way_out(*inherited, engine_helpers::DISPLAY_GONE);
  }
  // Xlib, GTK and the windows are left as they are: returning would take
  // the toolkit on with a dead connection, and running the exit handlers
  // would take apart what the other threads still use.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

DisplayLoss::DisplayLoss(engine_helpers::Inherited inherited) {
  current_inherited.store(std::make_shared<const engine_helpers::Inherited>(std::move(inherited)));
  taken_over = XSetIOErrorHandler(&on_display_lost);
}

DisplayLoss::~DisplayLoss() {
  XSetIOErrorHandler(std::exchange(taken_over, nullptr));
  current_shut_down.store(nullptr);
  current_inherited.store(nullptr);
}

DisplayLoss::ShutDownFirst DisplayLoss::shut_down_first(std::function<void()> shut_down) {
  current_shut_down.store(std::make_shared<std::function<void()>>(std::move(shut_down)));
  return ShutDownFirst();
}

DisplayLoss::ShutDownFirst::~ShutDownFirst() { current_shut_down.store(nullptr); }

}  // namespace shell::gtk
