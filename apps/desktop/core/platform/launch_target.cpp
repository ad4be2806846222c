/*
 * Trims a target and bounds it before it becomes a command argument.
 */
#include "platform/launch_target.hpp"

#include "base/unicode.hpp"

namespace platform::launch {

namespace {
constexpr std::size_t MAX_TARGET_BYTES = 1024;
}

std::expected<std::string, std::string_view> validate_target(std::string_view text) {
  const std::string_view target = base::unicode::trim_white_space(text);
  if (target.empty()) return std::unexpected("no application given");
  // The trimmed bytes count, so 1024 pass and 1025 fail; a NUL would end a C-string argument
  // early.
  if (target.size() > MAX_TARGET_BYTES || target.find('\0') != std::string_view::npos) {
    return std::unexpected("not a valid application");
  }
  return std::string(target);
}

}  // namespace platform::launch
