#pragma once

// Structured logging: every record has a level, a target (the module path, e.g.
// "runtime::device_task") and fields, and is written as one text line through
// spdlog. The level filter comes from MORVEL_LOG, a comma-separated list of
// directives: a bare level sets the overall level, "target=level" sets it for a
// target and everything below it ("device=debug,warn"). Unset: "info".

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base::logging {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

struct Field {
  std::string_view key;
  std::string value;
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

std::optional<Level> parse_level(std::string_view word);

class Filter {
 public:
  // Unknown directives are skipped; an empty text gives the default level.
  static Filter parse(std::string_view directives, Level default_level = Level::Info);

  bool enabled(std::string_view target, Level level) const;
  Level level_for(std::string_view target) const;

 private:
  Level overall_ = Level::Info;
  std::vector<std::pair<std::string, Level>> targets_;
};

// Installs the line output and the filter from MORVEL_LOG. A failure to set up
// the output is ignored: the program runs on without a log.
void install();

// Replaces the filter (tests, or a caller that reads its own directives).
void set_filter(Filter filter);

bool enabled(std::string_view target, Level level);

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields = {});

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { log(Level::Error, t, m, f); }

// The line a record is written as, without time stamp and level:
// "target: message key=value key=value"; values with spaces or quotes are quoted.
std::string format_line(std::string_view target, std::string_view message,
                        const std::vector<std::pair<std::string, std::string>>& fields);

// Keeps every record that passes the filter while it lives, for tests that check
// what a component logged. One capture at a time.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  std::vector<Record> with_message(std::string_view message) const;
};

}  // namespace base::logging
