#pragma once

// Running applications and application icons for the web interface's
// application pickers.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.hpp"
#include "base/locked.hpp"

namespace platform::apps {

struct RunningApp {
  std::string id;  // bundle identifier in lower case
  std::string name;

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
  // Test failures show the record rather than its bytes.
  friend void PrintTo(const RunningApp& app, std::ostream* out) { *out << app.id << " \"" << app.name << "\""; }
};

// The regular applications that are running, this program left out, sorted
// by name in lower case (full Unicode lower-casing; equal names keep their
// listing order), an entry dropped when its id equals the one just before it.
std::vector<RunningApp> running_apps();

// The ordering and de-duplication of running_apps over any listing.
std::vector<RunningApp> sorted_by_name(std::vector<RunningApp> listing);

// An application's icon as "data:image/png;base64,…", from the process-wide
// icon cache; none for an unusable id or an application without an icon.
std::optional<std::string> icon_data_url(std::string_view app_id);

// The id an icon request is looked up by: the text trimmed of white space and
// lower-cased; none when it is empty, longer than 128 bytes, or holds a
// control character (U+0000 to U+001F, U+007F to U+009F), "/" or "\".
std::optional<std::string> icon_request_id(std::string_view text);

// Icons by lower-case bundle identifier, with what could not be made
// remembered for 30 s. Safe for calls from any thread; the lock is never held
// while an icon is made, so two requests for one id may both make it and the
// later store wins.
class IconCache {
 public:
  using MakeIcon = std::function<std::optional<std::vector<std::uint8_t>>(const std::string& id)>;

  static constexpr std::size_t LIMIT = 256;
  static constexpr std::chrono::seconds ABSENCE_MEMORY{30};

  IconCache(const base::clock::SteadyClock& clock, MakeIcon make_icon);

  // The data URL for a request, made on a miss. Unusable ids answer nothing
  // and are not stored.
  std::optional<std::string> data_url(std::string_view text);

  // Entries held now.
  std::size_t size() const;

 private:
  struct Entry {
    std::optional<std::string> url;
    base::clock::SteadyTime stored;
  };
  using Map = std::optional<std::unordered_map<std::string, Entry>>;

  const base::clock::SteadyClock& clock_;
  MakeIcon make_icon_;
  // Made on the first store; emptied when a store finds it full.
  base::Locked<Map> entries_;
};

}  // namespace platform::apps
