#pragma once

// The updater worker, run on the thread "morvel-updater" when the build
// enables updates: it keeps the automatic-check schedule, runs checks and
// installs through the self-update plug-in, turns a release held back while
// the user was busy into an offer, and publishes every change of the state.
//
// Time comes from injected clocks and passes through a `Pacer`: on the
// worker's thread that is the command channel and real sleeps; tests drive
// the same loop in virtual time.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>

#include "base/channel.hpp"
#include "base/clock.hpp"
#include "shell/app_handle.hpp"
#include "updater/plugin.hpp"
#include "updater/policy.hpp"
#include "updater/semver.hpp"
#include "updater/updates.hpp"

namespace updater {

using Duration = base::clock::SteadyTime::duration;

// The first automatic check comes this long after the worker starts.
inline constexpr std::chrono::seconds FIRST_CHECK_DELAY{30};
// And the next ones this long after each finished or skipped check.
inline constexpr std::chrono::seconds CHECK_INTERVAL{86400};
// The longest the worker sleeps in one wait.
inline constexpr std::chrono::seconds LONGEST_WAIT{3600};
// How often it looks whether a held release can be offered, and whether the
// installation slot has come free.
inline constexpr std::chrono::seconds BUSY_RETRY{1};
// At most one progress event per this much time while downloading.
inline constexpr std::chrono::milliseconds PROGRESS_INTERVAL{150};

// How the worker lets time pass.
class Pacer {
 public:
  virtual ~Pacer() = default;
  // The next command, waiting at most `limit`: Timeout when none came,
  // Closed once every sender is gone and nothing is queued.
  virtual std::expected<Command, base::channel::RecvTimeoutError> next(Duration limit) = 0;
  // Lets `pause` pass; false when the worker is told to stop first.
  [[nodiscard]] virtual bool sleep(Duration pause) = 0;
};

// The worker thread's pacer: the command channel and real sleeps, which the
// stop ends at once.
class ChannelPacer final : public Pacer {
 public:
  ChannelPacer(base::channel::Receiver<Command> commands, std::stop_token stop)
      : commands_(std::move(commands)), stop_(std::move(stop)) {}
  std::expected<Command, base::channel::RecvTimeoutError> next(Duration limit) override;
  [[nodiscard]] bool sleep(Duration pause) override;

 private:
  base::channel::Receiver<Command> commands_;
  std::stop_token stop_;
};

// The worker's own state; one object, used on the worker's thread only.
class Worker {
 public:
  struct Parts {
    shell::AppHandle& app;
    std::shared_ptr<Updates> updates;
    std::shared_ptr<plugin::SelfUpdatePlugin> plugin;
    const base::clock::SteadyClock& steady;
    const base::clock::WallClock& wall;
    // The application's own version, what a found release must be newer than.
    semver::Version current;
  };

  // The worker's start is now; with automatic checks on, the first check is
  // due FIRST_CHECK_DELAY later.
  Worker(Parts parts, bool auto_check);

  // Runs until the pacer reports the channel closed.
  void run(Pacer& pacer);

  // How long the next wait may last: until the due time, at most
  // LONGEST_WAIT, and at most BUSY_RETRY while a release is held back.
  Duration next_wait() const;
  // The next automatic check; none while automatic checks are off.
  std::optional<base::clock::SteadyTime> due() const { return due_; }

 private:
  void on_command(const Command& command, Pacer& pacer);
  void on_timeout();
  void settings_changed(bool auto_check);
  void dismissed(std::uint64_t seconds);
  void check(bool manual);
  void install(Pacer& pacer);
  // Reads the manifest; a kept update for an offered release.
  policy::CheckOutcome ask_manifest();
  bool user_busy() const;
  std::uint64_t unix_now() const;

  Parts parts_;
  const base::clock::SteadyTime started_;
  bool auto_check_;
  std::optional<base::clock::SteadyTime> due_;
  std::optional<base::clock::SteadyTime> last_check_;
  // The plug-in's object for the release last found, kept for the install.
  std::unique_ptr<plugin::Update> kept_;
  std::unique_ptr<plugin::Update> found_;
};

}  // namespace updater
