#pragma once

// The wait between start and the main window: the watcher thread (unnamed)
// waits for the page in the main window to report ready. A quick start shows
// nothing else; a slow one gets a small splash window after 300 ms that shows
// the start-up phase and is faded out and closed once the page is ready, or
// after 10 s at the latest. Then the main window is shown and the thread
// ends. The program's shut-down stops it wherever it is and waits for it, so
// it never outlives the shell or the process's exit.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <stop_token>

#include "application_context/context.hpp"
#include "base/clock.hpp"
#include "base/locked.hpp"
#include "base/thread.hpp"
#include "ipc/dto/connection.hpp"
#include "runtime/readiness.hpp"
#include "shell/app_handle.hpp"

namespace runtime::splash {

inline constexpr std::chrono::milliseconds POLL_STEP{25};
inline constexpr std::chrono::milliseconds SPLASH_AFTER{300};
inline constexpr std::chrono::seconds GIVE_UP_AFTER{10};
inline constexpr std::chrono::milliseconds FADE_TIME{200};

inline constexpr std::string_view PHASE_EVENT = "splash-phase";
inline constexpr std::string_view CLOSE_EVENT = "splash-close";

// The phase word the splash shows: "starting" while nothing has been tried
// yet, "looking" from the first attempt to reach the device on.
std::string_view phase(const ipc::dto::ConnectionStatusDto& status);

// The splash window for this application version and phase.
application_context::WindowConfig splash_window(std::string_view version, std::string_view phase);

// What the watcher works with. The readiness is shared so the watcher may
// outlive whoever started it. The shell is not: its widgets may only be taken
// apart on the main thread, so the watcher reaches it through a weak reference
// for one call at a time, never holds it through a wait or a sleep, and ends
// once it has gone (a quit during the fade lets it go on the main thread).
struct Watch {
  std::weak_ptr<shell::AppHandle> app;
  std::shared_ptr<const runtime::Readiness> readiness;
  // The application version the splash page shows.
  std::string version;
  // A fresh copy of the connection status.
  std::function<ipc::dto::ConnectionStatusDto()> status;
  // Shows and focuses the main window; called from the watcher's thread.
  std::function<void(shell::AppHandle&)> show_main;
  const base::clock::SteadyClock* clock = &base::clock::system_steady();
  // Sleeps for the duration on `clock`, or less when the stop comes first;
  // false then. Tests move a manual clock instead.
  std::function<bool(base::clock::SteadyTime::duration, std::stop_token)> sleep =
      [](base::clock::SteadyTime::duration step, std::stop_token stop) {
        return base::thread::sleep_unless_stopped(std::move(stop), step);
      };
};

// The running watcher, owned by the shut-down that stops it.
class Watcher {
 public:
  // Starts the watcher on a new unnamed thread and returns at once. A thread
  // that cannot be started stops the program.
  explicit Watcher(Watch watch);
  // Stops the watcher.
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Ends the watcher wherever it is (a sleep, a wait for the main thread) and
  // waits for its thread; it touches no window and logs nothing from then on.
  // Safe to call again, and from the main thread while its loop is held.
  void stop();

 private:
  std::stop_source stop_ = base::thread::make_stop_source();
  base::Locked<base::thread::JoinHandle> thread_;
};

// Starts the watcher (see `Watcher`).
std::shared_ptr<Watcher> watch_startup(Watch watch);

// The watcher's body: waits, opens and updates the splash, closes it and
// shows the main window, then returns; it returns early, quietly, once `stop`
// is asked for or the shell or its event loop is gone. Window changes are
// carried out on the main thread, so the calling thread must not be the one
// running the event loop.
void run(const Watch& watch, std::stop_token stop = {});

}  // namespace runtime::splash
