#pragma once

// Writing a built-in firmware image to the device with the external flashing
// tool "espflash", looked for beside the application's executable (an
// installation puts it there; this build does not include it). The call
// blocks its thread (the device thread, which has released the port) until
// the tool has ended, at most 90 s.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "firmware/bundle.hpp"
#include "firmware/status.hpp"
#include "base/clock.hpp"

namespace firmware {

// How a run of the tool ended, as far as the classification cares.
enum class ToolOutcome {
  Exited,           // ended by itself with a non-zero exit code
  NoNormalExit,     // killed by a signal, or its state could not be read
  NotStarted,       // the tool could not be started
  ImageNotWritten,  // the image file could not be written
  TimedOut,
  Cancelled,
};

// The failure for an unsuccessful run: the outcome first, then the phrases of
// the tool's error output (ASCII letters compared without case).
FlashFailure classify_espflash(ToolOutcome outcome, std::string_view error_text);

// The last bytes of the tool's error output that are kept for classifying.
inline constexpr std::size_t ERROR_TAIL_BYTES = 8192;

struct FlashSettings {
  // The running program's own file; the tool is looked up beside it.
  // None when it cannot be determined.
  std::function<std::optional<std::filesystem::path>()> executable = [] { return current_executable(); };
  // Where the image file is written; none: the system's temporary directory.
  std::optional<std::filesystem::path> temp_dir;
  std::chrono::milliseconds time_limit{std::chrono::seconds(90)};
  std::chrono::milliseconds poll_interval{50};
  const base::clock::SteadyClock* clock = &base::clock::system_steady();
  // Names the image file (nanoseconds since the Unix epoch).
  const base::clock::WallClock* wall = &base::clock::system_wall();

  static std::optional<std::filesystem::path> current_executable();
};

// The tool beside the executable: "<folder of the executable>/espflash", when
// that is a regular file.
std::optional<std::filesystem::path> locate_tool(const FlashSettings& settings);

// Writes the image to the device on the port: none on success, else the
// failure. The stop flag (the application's shutdown flag) ends a running tool
// within one poll interval, and once set it starts none: it is read again just
// before the start. The image file exists only while the call runs.
std::optional<FlashFailure> flash_image(const firmware_bundle::FirmwareImage& image, std::string_view port_path,
                                        const std::atomic<bool>& stop, const FlashSettings& settings = {});

}  // namespace firmware
