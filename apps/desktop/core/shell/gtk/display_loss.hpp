#pragma once

// A lost display ends the program through its one shut-down. At a log-out
// the display often ends before, or together with, the stop signal; GDK's
// own handler for a lost connection ends the process at once with status 1,
// so the device would hear no goodbye and the device thread would not be
// joined.
//
// While a `DisplayLoss` lives, a lost display runs the shut-down it was
// given instead, on the thread that found the loss (the main thread, deep
// inside the toolkit), and then ends the process with status 0 at once:
// nothing may return into Xlib once its connection is gone, and no window
// is touched again. So the shut-down must leave the windows alone, and it
// must be safe to run while the event loop is in the middle of a turn.

#include <functional>

namespace shell::gtk {

class DisplayLoss {
 public:
  // Takes over from GDK's handler, which GDK installs when it opens the
  // display: make this after the shell. Main thread; one at a time.
  explicit DisplayLoss(std::function<void()> shut_down);
  // Hands the display's loss back to the handler it took over from.
  ~DisplayLoss();
  DisplayLoss(const DisplayLoss&) = delete;
  DisplayLoss& operator=(const DisplayLoss&) = delete;
};

}  // namespace shell::gtk
