#pragma once

// The adapter's output read as a stream of now-playing states: one JSON object
// per line, of which only "data" lines count. The decisions of the stream live
// here, apart from its thread and its child, so they can be checked line by
// line.

#include <chrono>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "platform/macos/media_view.hpp"

namespace platform::macos::media {

// What one line of adapter output means.
struct AdapterLine {
  enum class Kind {
    // Not a "data" line (or no string "type"): nothing changes.
    Skip,
    // A "data" line with an empty payload: nothing is playing, for now.
    Empty,
    // A "data" line with a track: `view` holds it.
    Track,
    // Not JSON, or a payload the adapter should never print: stop trusting it.
    End,
  };
  Kind kind = Kind::Skip;
  View view{};
};

AdapterLine parse_adapter_line(std::string_view line);

// The current state of a running stream, with the grace for an empty payload:
// an empty payload shorter than the grace leaves the last track showing, one
// that lasts the grace shows stopped.
class StreamState {
 public:
  explicit StreamState(std::chrono::milliseconds empty_grace) : empty_grace_(empty_grace) {}

  // Takes one line seen at `now`; false when the stream must end.
  bool take(std::string_view line, base::clock::SteadyTime now);

  // What to publish at `now`.
  View view(base::clock::SteadyTime now);

  // Whether an empty payload is waiting out its grace at `now`: only then can
  // the view change without a line.
  bool grace_running(base::clock::SteadyTime now) const {
    return empty_since_ && now - *empty_since_ < empty_grace_;
  }

 private:
  std::chrono::milliseconds empty_grace_;
  View current_{};
  std::optional<base::clock::SteadyTime> empty_since_{};
};

}  // namespace platform::macos::media
