/*
 * Picks one number out of a kernel text by walking string views over it, so the text is never
 * copied. Both readers cut out their field and leave its check to the same strict digit parser; a
 * failure on the way comes back as a reason instead of a number.
 */
#include "runtime/process_figures.hpp"

#include <charconv>
#include <limits>
#include <system_error>

#include <fmt/format.h>

namespace runtime::process_figures {
namespace {

// The stat line's fields after the process name are numbered from 3.
constexpr int FIRST_FIELD_AFTER_NAME = 3;
constexpr int START_TIME_FIELD = 22;

// A whole text of decimal digits that fits a long.
std::expected<long, std::string> whole_number(std::string_view text, std::string_view what) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use and accepts a minus sign, so "12x" is
  // caught by the end check and "-5" by the sign check.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) {
    return std::unexpected(fmt::format("{} is not a number: \"{}\"", what, text.substr(0, 32)));
  }
  return value;
}

}  // namespace

std::expected<long, std::string> ms_since_start(std::string_view stat_line, long long boot_ms, long ticks_per_second) {
  if (ticks_per_second <= 0) return std::unexpected(std::string("the clock ticks per second are unknown"));
  // The name sits in parentheses and may itself hold blanks and ")".
  const auto close = stat_line.rfind(')');
  if (close == std::string_view::npos) return std::unexpected(std::string("the stat line names no process"));
  std::string_view rest = stat_line.substr(close + 1);
  std::string_view field;
  for (int index = FIRST_FIELD_AFTER_NAME; index <= START_TIME_FIELD; ++index) {
    // Both searches give npos when nothing is found; the cap at the remaining size turns that into
    // an empty field, refused below, or into the last field of the line.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    const auto end = std::min(rest.size(), rest.find(' '));
    field = rest.substr(0, end);
    rest.remove_prefix(end);
    if (field.empty()) return std::unexpected(fmt::format("the stat line ends before field {}", START_TIME_FIELD));
  }
  auto started_ticks = whole_number(field, "the start time");
  if (!started_ticks) return std::unexpected(std::move(started_ticks.error()));
  // Keeps the multiplication by 1000 below from overflowing.
  if (*started_ticks > std::numeric_limits<long>::max() / 1000) {
    return std::unexpected(std::string("the start time is out of range"));
  }
  // Multiplying first keeps the fraction of a second: 125127 ticks at 100 a second give 1251270
  // ms, not 1251000.
  const long started_ms = *started_ticks * 1000 / ticks_per_second;
  return static_cast<long>(boot_ms - started_ms);
}

std::expected<long, std::string> resident_kib(std::string_view status) {
  constexpr std::string_view KEY = "VmRSS:";
  while (!status.empty()) {
    const auto end = std::min(status.size(), status.find('\n'));
    std::string_view line = status.substr(0, end);
    // A last line without a newline has no character to step over, hence the cap.
    status.remove_prefix(std::min(status.size(), end + 1));
    if (!line.starts_with(KEY)) continue;
    line.remove_prefix(KEY.size());
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
    return whole_number(line.substr(0, line.find(' ')), "the resident memory");
  }
  return std::unexpected(std::string("the status names no resident memory"));
}

}  // namespace runtime::process_figures
