#include "firmware/flash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/logging.hpp"
#include "platform/process.hpp"
#include "platform/text.hpp"

namespace firmware {

namespace {

constexpr std::string_view TARGET = "firmware";

struct PhraseGroup {
  std::vector<std::string_view> phrases;
  FlashFailure failure;
};

// First matching group wins: a port problem hides everything after it, and a
// device outside download mode is reported as such even when the tool then
// also timed out waiting for it.
const std::array<PhraseGroup, 4>& phrase_groups() {
  static const std::array<PhraseGroup, 4> groups{{
      {{"access is denied", "permission denied", "device or resource busy", "resource busy", "could not open port",
        "failed to open serial port", "the serial port could not be opened"},
       FlashFailure::PortBusy},
      {{"wrong boot mode", "download mode", "failed to connect", "error while connecting", "no serial data received",
        "invalid response", "serial port not found"},
       FlashFailure::NoDownloadMode},
      {{"timeout while running", "timed out"}, FlashFailure::Timeout},
      {{"failed to parse elf", "not a valid elf", "no such file or directory"}, FlashFailure::ImageUnavailable},
  }};
  return groups;
}

std::string image_file_name(const base::clock::WallClock& wall) {
  auto since_epoch = wall.now().time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) nanos = 0;
  return fmt::format("morvel-firmware-{}-{}.elf", ::getpid(), nanos);
}

// The image file, created only by this call: a name that already exists (left
// over, or planted as a link by someone else) is refused instead of followed
// or truncated, and only the owner can read what is written. A file that could
// not be written completely is removed again.
std::optional<std::filesystem::path> write_image_file(std::span<const std::uint8_t> bytes,
                                                      const FlashSettings& settings) {
  std::error_code ec;
  std::filesystem::path dir = settings.temp_dir ? *settings.temp_dir : std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  std::filesystem::path path = dir / image_file_name(*settings.wall);
  platform::process::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    base::logging::warn(TARGET, "firmware image file could not be created",
                  {{"path", path.string()}, {"error", std::strerror(errno)}});
    return std::nullopt;
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      base::logging::warn(TARGET, "firmware image file could not be written",
                    {{"path", path.string()}, {"error", n < 0 ? std::strerror(errno) : "nothing written"}});
      fd.reset();
      ::unlink(path.c_str());
      return std::nullopt;
    }
    written += static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) {
    ::unlink(path.c_str());
    return std::nullopt;
  }
  return path;
}

}  // namespace

FlashFailure classify_espflash(ToolOutcome outcome, std::string_view error_text) {
  switch (outcome) {
    case ToolOutcome::NotStarted: return FlashFailure::ToolMissing;
    case ToolOutcome::ImageNotWritten: return FlashFailure::ImageUnavailable;
    case ToolOutcome::TimedOut: return FlashFailure::Timeout;
    case ToolOutcome::Cancelled: return FlashFailure::Cancelled;
    case ToolOutcome::Exited:
    case ToolOutcome::NoNormalExit: break;
  }
  // Only ASCII letters are folded and every phrase is ASCII, so the raw bytes
  // match exactly where their UTF-8 reading (invalid sequences replaced)
  // would: a replaced sequence never takes an ASCII byte with it.
  const std::string text = platform::text::ascii_lower(error_text);
  for (const PhraseGroup& group : phrase_groups()) {
    for (std::string_view phrase : group.phrases) {
      if (text.find(phrase) != std::string::npos) return group.failure;
    }
  }
  return FlashFailure::Unknown;
}

std::optional<std::filesystem::path> FlashSettings::current_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) return std::nullopt;
  return path;
}

std::optional<std::filesystem::path> locate_tool(const FlashSettings& settings) {
  auto executable = settings.executable();
  if (!executable || !executable->has_parent_path()) return std::nullopt;
  auto tool = executable->parent_path() / "espflash";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(tool, ec)) return std::nullopt;
  return tool;
}

std::optional<FlashFailure> flash_image(const firmware_bundle::FirmwareImage& image, std::string_view port_path,
                                        const std::atomic<bool>& stop, const FlashSettings& settings) {
  auto tool = locate_tool(settings);
  if (!tool) {
    base::logging::warn(TARGET, "firmware tool not found beside the executable");
    return FlashFailure::ToolMissing;
  }
  auto image_file = write_image_file(image.bytes, settings);
  if (!image_file) return classify_espflash(ToolOutcome::ImageNotWritten, {});

  platform::process::Command command;
  command.program = tool->string();
  command.args = {"flash", "--port", std::string(port_path), "--chip", "esp32c3", "--non-interactive",
                  "--skip-update-check", image_file->string()};
  command.stderr_mode = platform::process::Stdio::Pipe;
  platform::process::RunOptions options;
  options.time_limit = settings.time_limit;
  options.cancel = &stop;
  options.poll_interval = settings.poll_interval;
  options.stderr_tail = ERROR_TAIL_BYTES;
  options.clock = settings.clock;
  auto run = platform::process::run(command, options);
  ::unlink(image_file->c_str());

  if (!run) {
    base::logging::warn(TARGET, "firmware tool could not be started", {{"error", run.error().text}});
    return classify_espflash(ToolOutcome::NotStarted, {});
  }
  using Ending = platform::process::RunResult::Ending;
  ToolOutcome outcome = ToolOutcome::NoNormalExit;
  switch (run->ending) {
    case Ending::Exited:
      if (run->code == 0) return std::nullopt;  // success, whatever the error output says
      outcome = ToolOutcome::Exited;
      break;
    case Ending::Signaled:
    case Ending::Lost: outcome = ToolOutcome::NoNormalExit; break;
    case Ending::TimedOut: outcome = ToolOutcome::TimedOut; break;
    case Ending::Cancelled: outcome = ToolOutcome::Cancelled; break;
  }
  FlashFailure failure = classify_espflash(outcome, run->err);
  base::logging::warn(TARGET, "firmware flashing failed", {{"failure", std::string(word(failure))}});
  return failure;
}

}  // namespace firmware
