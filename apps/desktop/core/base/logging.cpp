/*
 * Turns log calls into text lines on stderr and, while a capture lives, into kept records. A call
 * passes the global filter first, then its fields are copied, appended to the capture if there is
 * one, and written through spdlog if an output was installed. The filter and the capture have
 * separate mutexes, so reading one never waits for the other. Without install the filter stands at
 * info and no line is written, but captures still work.
 */
#include "base/logging.hpp"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace base::logging {
namespace {

std::shared_mutex filter_mutex;
Filter current_filter = Filter::parse("");

std::mutex capture_mutex;
std::vector<Record>* capture_records = nullptr;

// Stays null until install succeeds. It is read without a lock, so install has to finish before
// other threads log.
std::shared_ptr<spdlog::logger> output;

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A prefix matches only whole path segments: "device" covers "device" and "device::session" but
// not "devices".
bool target_matches(std::string_view target, std::string_view prefix) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: return spdlog::level::off;
  }
  return spdlog::level::info;
}

// An empty value is quoted so that the key does not seem to lack one. The cast keeps UTF-8 bytes
// above 0x7f from counting as negative, and so as control characters, where char is signed.
bool needs_quotes(std::string_view value) {
  if (value.empty()) return true;
  for (char c : value) {
    if (c == ' ' || c == '"' || c == '=' || static_cast<unsigned char>(c) < 0x20) return true;
  }
  return false;
}

}  // namespace

std::optional<Level> parse_level(std::string_view word) {
  if (word == "trace") return Level::Trace;
  if (word == "debug") return Level::Debug;
  if (word == "info") return Level::Info;
  if (word == "warn" || word == "warning") return Level::Warn;
  if (word == "error") return Level::Error;
  if (word == "off") return Level::Off;
  return std::nullopt;
}

Filter Filter::parse(std::string_view directives, Level default_level) {
  Filter filter;
  filter.overall_ = default_level;
  while (!directives.empty()) {
    auto comma = directives.find(',');
    std::string_view directive = trim(directives.substr(0, comma));
    // Without a further comma the whole rest was taken as this directive, and the emptied view
    // ends the loop.
    directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
    if (directive.empty()) continue;
    auto eq = directive.find('=');
    if (eq == std::string_view::npos) {
      // A bare level replaces the overall one, so the last of several wins wherever it stands in
      // the list.
      if (auto level = parse_level(directive)) {
        filter.overall_ = *level;
      } else {
        // A bare target enables everything for it, as "target=trace".
        filter.targets_.emplace_back(std::string(directive), Level::Trace);
      }
      continue;
    }
    auto target = trim(directive.substr(0, eq));
    auto level = parse_level(trim(directive.substr(eq + 1)));
    // An unknown level drops only its own directive; the others still apply.
    if (target.empty() || !level) continue;
    filter.targets_.emplace_back(std::string(target), *level);
  }
  return filter;
}

Level Filter::level_for(std::string_view target) const {
  // The most specific matching directive decides; later ones win ties.
  Level level = overall_;
  std::size_t best = 0;
  bool found = false;
  // With "device=error,device::serial=trace", the target "device::serial" matches both prefixes;
  // the longer one, 14 bytes against 6, makes it trace.
  for (const auto& [prefix, prefix_level] : targets_) {
    if (target_matches(target, prefix) && (!found || prefix.size() >= best)) {
      best = prefix.size();
      level = prefix_level;
      found = true;
    }
  }
  return level;
}

bool Filter::enabled(std::string_view target, Level level) const {
  Level threshold = level_for(target);
  // Off is the highest enumerator, so by comparison alone a record logged at Off would pass any
  // threshold.
  return threshold != Level::Off && level != Level::Off && level >= threshold;
}

void set_filter(Filter filter) {
  std::unique_lock lock(filter_mutex);
  current_filter = std::move(filter);
}

void install() {
  const char* env = std::getenv("MORVEL_LOG");
  set_filter(Filter::parse(env ? env : ""));
  try {
    // spdlog throws if the name is already registered, so a second install replaces the filter but
    // keeps the first output.
    auto logger = spdlog::stderr_color_mt("morvel");
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%5l%$ %v", spdlog::pattern_time_type::utc);
    logger->set_level(spdlog::level::trace);  // our own filter decides
    // Flushing on every record keeps the last lines when the process aborts.
    logger->flush_on(spdlog::level::trace);
    output = std::move(logger);
  } catch (...) {
    // Logging is a convenience; the program runs without it.
  }
}

bool enabled(std::string_view target, Level level) {
  std::shared_lock lock(filter_mutex);
  return current_filter.enabled(target, level);
}

std::string format_line(std::string_view target, std::string_view message,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string line;
  // The 2 is for ": " and 16 bytes per field is only an estimate; the string grows if fields are
  // longer.
  line.reserve(target.size() + message.size() + 16 * fields.size() + 2);
  line.append(target).append(": ").append(message);
  for (const auto& [key, value] : fields) {
    line.append(" ").append(key).append("=");
    if (needs_quotes(value)) {
      line.push_back('"');
      for (char c : value) {
        // Quotes and backslashes are escaped inside quoted values only; an unquoted value is
        // written as it is, backslashes included.
        if (c == '"' || c == '\\') line.push_back('\\');
        line.push_back(c);
      }
      line.push_back('"');
    } else {
      line.append(value);
    }
  }
  return line;
}

void log(Level level, std::string_view target, std::string_view message,
         std::initializer_list<Field> fields) {
  if (!enabled(target, level)) return;
  std::vector<std::pair<std::string, std::string>> kept;
  kept.reserve(fields.size());
  // The keys are views that may end with the call, while a captured record lives on, so they are
  // copied.
  for (const auto& field : fields) kept.emplace_back(std::string(field.key), field.value);
  {
    std::lock_guard lock(capture_mutex);
    if (capture_records) {
      capture_records->push_back(Record{level, std::string(target), std::string(message), kept});
    }
  }
  if (output) {
    try {
      // The line goes in as an argument, not as the format, so braces in a message are printed
      // literally.
      output->log(to_spdlog(level), "{}", format_line(target, message, kept));
    } catch (...) {
    }
  }
}

Capture::Capture() {
  std::lock_guard lock(capture_mutex);
  capture_records = new std::vector<Record>();
}

// Taking the lock keeps a log call on another thread from appending to the vector while it is
// deleted.
Capture::~Capture() {
  std::lock_guard lock(capture_mutex);
  delete capture_records;
  capture_records = nullptr;
}

// Returns a copy made under the lock, so the caller can read it while other threads go on logging.
std::vector<Record> Capture::records() const {
  std::lock_guard lock(capture_mutex);
  return capture_records ? *capture_records : std::vector<Record>{};
}

std::vector<Record> Capture::with_message(std::string_view message) const {
  std::vector<Record> found;
  // The loop runs over a temporary copy, so moving records out of it leaves the captured ones
  // intact.
  for (auto& record : records()) {
    if (record.message == message) found.push_back(std::move(record));
  }
  return found;
}

}  // namespace base::logging
