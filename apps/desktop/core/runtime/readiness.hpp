#pragma once

// Whether the main page has said it is ready. The page's ready report sets it
// on the main thread; the start-up watcher polls it from its own thread to
// decide between showing the main window and opening the splash.

#include <atomic>

namespace runtime {

class Readiness {
 public:
  void mark_ready() { ready_.store(true, std::memory_order_release); }
  bool is_ready() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> ready_{false};
};

}  // namespace runtime
