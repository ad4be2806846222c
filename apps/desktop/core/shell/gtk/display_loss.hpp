#pragma once

// A lost display ends the program through its one shut-down. At a log-out
// the display often ends before, or together with, the stop signal, or while
// the program is on its way out; GDK's own handler for a lost connection ends
// the process at once with status 1, so the device would hear no goodbye, the
// device thread would not be joined and the web engine's helpers would be
// left running.
//
// While a `DisplayLoss` lives, a lost display runs the shut-down it was
// given, if any, on the thread that found the loss (the main thread, deep
// inside the toolkit), ends the helpers the program started, and then ends
// the process with status 0 at once: nothing may return into Xlib once its
// connection is gone, and no window is touched again. So the shut-down must
// leave the windows alone, and it must be safe to run while the event loop is
// in the middle of a turn.

#include <functional>

#include "shell/gtk/engine_helpers.hpp"

namespace shell::gtk {

class DisplayLoss {
 public:
  // Takes over from GDK's handler, which GDK installs when it opens the
  // display: make this after the shell, and keep it until the program's
  // helpers have been ended on its way out, as the main context runs then
  // too. What the program was handed as it started, `inherited`, is left
  // running. Main thread; one at a time.
  explicit DisplayLoss(engine_helpers::Inherited inherited);
  // Hands the display's loss back to the handler it took over from.
  ~DisplayLoss();
  DisplayLoss(const DisplayLoss&) = delete;
  DisplayLoss& operator=(const DisplayLoss&) = delete;

  // While one lives, a lost display runs its shut-down first.
  class ShutDownFirst {
   public:
    ~ShutDownFirst();
    ShutDownFirst(const ShutDownFirst&) = delete;
    ShutDownFirst& operator=(const ShutDownFirst&) = delete;

   private:
    friend class DisplayLoss;
    ShutDownFirst() = default;
  };

  // `shut_down` is what a lost display runs first for as long as the answer
  // lives: drop it before anything the shut-down uses is taken apart. Once it
  // is gone, a lost display ends the helpers and the program alone.
  [[nodiscard]] ShutDownFirst shut_down_first(std::function<void()> shut_down);
};

}  // namespace shell::gtk
