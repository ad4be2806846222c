#pragma once

// The now-playing service, which owns the thread "morvel-media" and, while
// the adapter streams, "morvel-media-reader". "morvel-media" keeps a shared
// view of what the computer plays up to date, so `status` and `now_playing`
// only copy from it and never wait for the system. The view comes from the now-playing
// adapter, streamed by a second thread "morvel-media-reader"; whenever the
// adapter is missing, fails its check or stops, the players Spotify and Music
// are asked through osascript once a second instead, and the adapter is tried
// again after a back-off that doubles from 2 s up to 60 s (2 s again after a
// stream that ran a minute or more).

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/thread.hpp"
#include "platform/macos/media_view.hpp"
#include "platform/services.hpp"

namespace platform::macos::media {

// The service's time rules; tests shrink them.
struct Timings {
  // The first wait before the adapter is tried again, doubled after each try.
  std::chrono::milliseconds first_backoff{2000};
  std::chrono::milliseconds max_backoff{60000};
  // A stream that ran this long puts the back-off back to the first.
  std::chrono::milliseconds long_stream{60000};
  // The longest the adapter's check and one osascript poll may run.
  std::chrono::milliseconds check_limit{10000};
  std::chrono::milliseconds poll_limit{3000};
  // From one fallback poll's publish to the next poll.
  std::chrono::milliseconds poll_period{1000};
  // The step of the waits that watch the stop flag, and of the wait for an
  // adapter line while an empty payload's grace runs. Otherwise the stream
  // waits for its next line, and stopping the service ends that wait.
  std::chrono::milliseconds step{100};
  // How long an empty payload may last before the view shows stopped.
  std::chrono::milliseconds empty_grace{1000};
};

// The bundle ids of the applications the workspace lists as running.
std::vector<std::string> running_app_ids();

struct Options {
  Timings timings{};
  // The bundle ids of the running applications; an empty function counts as none.
  std::function<std::vector<std::string>()> running_app_ids = media::running_app_ids;
  const base::clock::SteadyClock* clock = &base::clock::system_steady();
};

// How stopping the service reaches a stream waiting for its next line.
struct StreamInterrupt {
  std::mutex mutex;
  // Set while a stream waits; ends its wait.
  std::function<void()> interrupt;
};

class MacMediaObserver final : public MediaObserver {
 public:
  // With the real timings and the workspace's running applications.
  MacMediaObserver() : MacMediaObserver(Options{}) {}
  // Starts "morvel-media". A thread that cannot be started leaves the view
  // absent for good; the service still answers.
  explicit MacMediaObserver(Options options);
  // Stops the thread and waits for it: within about one step, or the end of a
  // running check, poll or stream's adapter (at most 500 ms more).
  ~MacMediaObserver() override;
  MacMediaObserver(const MacMediaObserver&) = delete;
  MacMediaObserver& operator=(const MacMediaObserver&) = delete;

  std::optional<morvel_model::desk::MediaStatus> status() const override;
  std::optional<NowPlaying> now_playing() const override;
  // A copy of the whole view.
  View view() const;

 private:
  SharedView view_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<StreamInterrupt> interrupt_;
  std::optional<base::thread::JoinHandle> thread_;
};

}  // namespace platform::macos::media
