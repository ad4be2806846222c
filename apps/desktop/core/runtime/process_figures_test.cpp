/*
 * Runs both readers over tables of literal texts, so no figure depends on the machine the test
 * runs on. Each result is flattened to one string, which lets a row expect a number or an exact
 * reason in the same column.
 */
#include "runtime/process_figures.hpp"

#include <string>

#include <gtest/gtest.h>

namespace runtime::process_figures {
namespace {

// The figure, or "error: " and the reason.
std::string outcome(const std::expected<long, std::string>& figure) {
  return figure ? std::to_string(*figure) : "error: " + figure.error();
}

// A stat line of this kernel's layout whose start time (field 22) is `start`.
std::string stat_line(std::string_view name, std::string_view start) {
  // The state letter R is field 3 and the last 0 before the start time is field 21; adding or
  // dropping a number here would move the start time out of field 22.
  return "32077 (" + std::string(name) + ") R 32073 32073 6996 0 -1 4194304 98 0 0 0 0 1 0 0 20 0 1 0 " +
         std::string(start) + " 3133440 389 18446744073709551615 94477547683840";
}

// The name "a) (b c" shows why the last parenthesis counts: cut at the first one, "(b" and "c)"
// would pass for fields 3 and 4, and field 22 would read as 1. The two huge numbers fail
// differently: one doesn't fit a long, the other fits but can't be multiplied by 1000.
TEST(ProcessFigures, TheStartTimeIsReadFromItsFieldOrItsAbsenceIsSaid) {
  struct Row {
    std::string line;
    long ticks;
    std::string expected;
  };
  const Row rows[] = {
      // 125127 ticks of 100 a second: started at 1,251,270 ms of the boot clock.
      {stat_line("cat", "125127"), 100, "1000"},
      {stat_line("a) (b c", "125127"), 100, "1000"},
      {stat_line("cat", "125127"), 0, "error: the clock ticks per second are unknown"},
      {"", 100, "error: the stat line names no process"},
      {"32077 (cat)", 100, "error: the stat line ends before field 22"},
      {"32077 (cat) R 1 2 3", 100, "error: the stat line ends before field 22"},
      {stat_line("cat", "12x"), 100, "error: the start time is not a number: \"12x\""},
      {stat_line("cat", "-5"), 100, "error: the start time is not a number: \"-5\""},
      {stat_line("cat", "99999999999999999999999"), 100,
       "error: the start time is not a number: \"99999999999999999999999\""},
      {stat_line("cat", "9223372036854775807"), 100, "error: the start time is out of range"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The boot clock stands at 1,252,270 ms, 1000 ms after the start time in the good rows.
    EXPECT_EQ(outcome(ms_since_start(row.line, 1'252'270, row.ticks)), row.expected);
  }
}

// The rows cover a line in the middle of the text, a last line without a newline, and a line that
// is there but holds no digits.
TEST(ProcessFigures, TheResidentMemoryIsReadFromItsLineOrItsAbsenceIsSaid) {
  struct Row {
    std::string status;
    std::string expected;
  };
  const Row rows[] = {
      {"Name:\tmorvel\nVmPeak:\t  9000 kB\nVmRSS:\t    2048 kB\nThreads:\t1\n", "2048"},
      {"VmRSS: 12 kB", "12"},
      {"Name:\tmorvel\n", "error: the status names no resident memory"},
      {"", "error: the status names no resident memory"},
      {"VmRSS:\n", "error: the resident memory is not a number: \"\""},
      {"VmRSS:\t lots kB\n", "error: the resident memory is not a number: \"lots\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    EXPECT_EQ(outcome(resident_kib(row.status)), row.expected);
  }
}

}  // namespace
}  // namespace runtime::process_figures
