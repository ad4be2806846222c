// A companion cut down to its stop signals, for the tests that start it with
// some of them ignored: it catches them as the program does, says "ready" on
// its standard output once they are caught, and ends with status 0 once a
// signal has asked it to exit. Its log (standard error) names that signal.
//
//   morvel-signals-companion

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>

#include "base/logging.hpp"
#include "shell/gtk/exit_signals.hpp"
#include "shell/recording.hpp"

int main() {
  base::logging::install();
  shell::gtk::ExitSignals signals;
  std::mutex mutex;
  std::condition_variable asked;
  bool exit_requested = false;
  auto app = std::make_shared<shell::RecordingShell>();
  app->set_exit_request_handler([&] {
    {
      std::lock_guard lock(mutex);
      exit_requested = true;
    }
    asked.notify_all();
  });
  {
    const auto forwarding = signals.forward_to(app);
    std::puts("ready");
    std::fflush(stdout);
    std::unique_lock lock(mutex);
    asked.wait(lock, [&] { return exit_requested; });
  }
  return 0;
}
