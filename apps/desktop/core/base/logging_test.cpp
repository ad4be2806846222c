/*
 * Checks the log in three separate stages: how directives decide what is enabled, how a record
 * becomes a line, and what a capture keeps. None of the tests calls install, so no line output is
 * needed; the first two work on values alone, and the last changes the global filter.
 */
#include "base/logging.hpp"

#include <gtest/gtest.h>

namespace {

using base::logging::Filter;
using base::logging::Level;

TEST(LogFilter, DirectivesSetOverallAndPerTargetLevels) {
  struct Case {
    const char* directives;
    const char* target;
    Level level;
    bool enabled;
  };
  // The rows cover the default level, inheritance along "::", the longest prefix winning, blanks
  // around words and a directive with an unknown level. "devices" falls back to the overall warn
  // because no "::" follows "device".
  const Case cases[] = {
      {"", "device", Level::Info, true},
      {"", "device", Level::Debug, false},
      {"warn", "device", Level::Info, false},
      {"warn", "device", Level::Error, true},
      {"device=debug,warn", "device", Level::Debug, true},
      {"device=debug,warn", "device::session", Level::Debug, true},
      {"device=debug,warn", "devices", Level::Debug, false},
      {"device=debug,warn", "config", Level::Info, false},
      {"device=error,device::serial=trace", "device::serial", Level::Trace, true},
      {"device=error,device::serial=trace", "device::session", Level::Warn, false},
      {" info , runtime = debug ", "runtime::device_task", Level::Debug, true},
      {"off", "device", Level::Error, false},
      {"nonsense=loud,debug", "x", Level::Debug, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Filter::parse(c.directives).enabled(c.target, c.level), c.enabled)
        << c.directives << " / " << c.target;
  }
}

TEST(LogLine, FieldsAreWrittenAfterTheMessageAndQuotedWhenNeeded) {
  EXPECT_EQ(base::logging::format_line("runtime::device_task", "device connection changed",
                                 {{"connection", "connected"}, {"retries", "0"}}),
            "runtime::device_task: device connection changed connection=connected retries=0");
  // Unescaped, the expected line ends in event="hang up \"now\"" empty="".
  EXPECT_EQ(base::logging::format_line("x", "m", {{"event", "hang up \"now\""}, {"empty", ""}}),
            "x: m event=\"hang up \\\"now\\\"\" empty=\"\"");
}

TEST(LogCapture, KeepsRecordsThatPassTheFilter) {
  // The filter is shared by the whole process, so the test sets the level it relies on.
  base::logging::set_filter(Filter::parse("info"));
  base::logging::Capture capture;
  base::logging::debug("t", "hidden");
  base::logging::info("t", "shown", {{"k", "v"}});
  auto records = capture.records();
  // The debug record is stopped by the filter before it reaches the capture, which leaves one.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].message, "shown");
  EXPECT_EQ(records[0].fields.at(0), (std::pair<std::string, std::string>{"k", "v"}));
}

}  // namespace
