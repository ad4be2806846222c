#pragma once

// The now-playing adapter as a child process: where its folder is, the command
// lines it runs with, the guard that ends it, and bounded runs of a command.
// The adapter is a script run by the system's Perl with its framework beside
// it; the now-playing service streams from it and the media-key sender asks it
// to send keys.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "platform/process.hpp"

namespace platform::macos::media {

inline constexpr std::string_view ADAPTER_SCRIPT = "mediaremote-adapter.pl";
inline constexpr std::string_view ADAPTER_FRAMEWORK = "MediaRemoteAdapter.framework";
inline constexpr std::string_view ADAPTER_TEST_CLIENT = "MediaRemoteAdapterTestClient";
// Where the folder lies from the executable, as in an application bundle.
inline constexpr std::string_view ADAPTER_BESIDE_EXECUTABLE = "../Resources/mediaremote-adapter";
// The only environment the adapter gets.
inline constexpr std::string_view ADAPTER_PATH = "/usr/bin:/bin";

// The first folder that holds the adapter's script: the one beside the running
// executable, then the one in the build output; none when neither does.
std::optional<std::filesystem::path> adapter_dir();

// Makes adapter_dir answer `dir` (none: no adapter) while it lives; the newest
// override wins. For tests, which bring adapters of their own.
class AdapterDirOverride {
 public:
  explicit AdapterDirOverride(std::optional<std::filesystem::path> dir);
  ~AdapterDirOverride();
  AdapterDirOverride(const AdapterDirOverride&) = delete;
  AdapterDirOverride& operator=(const AdapterDirOverride&) = delete;

 private:
  std::uint64_t id_;
};

// The Perl program that runs the adapter script given as its first argument
// with the rest as the script's arguments, and a watcher beside it that ends
// the adapter once its standard input closes: when the service lets go of it,
// or when the companion ends for any reason.
extern const std::string_view WATCHDOG;

// The interpreter with `leading` arguments, the script, the framework, then
// `own` arguments; environment PATH alone; every stream to the null device.
process::Command adapter_command(const std::filesystem::path& dir, std::vector<std::string> leading,
                                 std::vector<std::string> own);

enum class AdapterMode {
  // The test client's check; output captured.
  Check,
  // Now-playing lines on standard output, under the watchdog; standard input
  // is a pipe whose writing end the caller holds.
  Stream,
};

// The command that runs the adapter in a mode.
process::Command run_adapter(const std::filesystem::path& dir, AdapterMode mode);

// Owns a child and ends it when dropped: a child still running gets SIGTERM,
// then 500 ms to end (checked every 10 ms), then SIGKILL; it is always reaped.
class Reaped {
 public:
  static constexpr std::chrono::milliseconds GRACE{500};
  static constexpr std::chrono::milliseconds CHECK{10};

  explicit Reaped(process::Child child) : child_(std::move(child)) {}
  Reaped(Reaped&&) noexcept = default;
  Reaped& operator=(Reaped&&) = delete;
  Reaped(const Reaped&) = delete;
  Reaped& operator=(const Reaped&) = delete;
  ~Reaped() { end(); }

  process::Child& child() { return child_; }
  // Ends the child now, as dropping the guard would.
  void end() { child_.terminate(GRACE, CHECK); }

 private:
  process::Child child_;
};

struct BoundedRun {
  bool success = false;  // exit status 0
  std::string out;       // standard output, as the child wrote it
};

// Runs the command with standard input from nothing, standard output captured
// and standard error discarded, reading the output while it runs so a child
// that writes a lot is not held up. The state is checked every 20 ms. Nothing
// when it cannot start, when its state cannot be read, when `stop` is set or
// when `limit` has passed since the start; such a child is ended as Reaped
// ends one.
std::optional<BoundedRun> run_bounded(process::Command command, std::chrono::milliseconds limit,
                                      const std::atomic<bool>& stop,
                                      const base::clock::SteadyClock& clock = base::clock::system_steady());

}  // namespace platform::macos::media
