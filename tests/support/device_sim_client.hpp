#pragma once

// The device simulator as the tests drive it: a real child process that owns
// a pseudo-terminal and plays the device. Commands go to its standard input one
// line at a time and are answered "ok ..." or "error ..."; what the device sees
// and does is reported as "event ..." lines. Started with "--stamps", each line
// also carries when the simulator printed it, on the clock of
// std::chrono::steady_clock; the lines read the same either way.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "support/patience.hpp"

namespace test_support {

// A line of the simulator; `at` is when it was printed, with "--stamps".
struct SimLine {
  std::string text;
  std::optional<std::chrono::steady_clock::time_point> at;
};

class DeviceSim {
 public:
  // Starts the simulator and waits until it reports the path of its port.
  static std::expected<DeviceSim, std::string> start(std::vector<std::string> args = {});

  DeviceSim(DeviceSim&&) = default;
  DeviceSim& operator=(DeviceSim&&) = default;
  ~DeviceSim();

  const std::string& path() const { return path_; }

  // Sends one command and waits for its answer; the error text on refusal.
  std::expected<void, std::string> command(std::string_view line, std::chrono::milliseconds timeout = PATIENCE);

  // The first unread line starting with the prefix, waiting up to the time-out
  // for it. Lines passed over stay unread for later calls.
  std::optional<std::string> wait_for(std::string_view prefix, std::chrono::milliseconds timeout);

  // Every line received and not yet taken, in order.
  std::vector<std::string> unread();
  // The same, taken: later calls see only newer lines.
  std::vector<std::string> take_unread();
  // The same, with when each line was printed.
  std::vector<SimLine> take_unread_stamped();

  // Holds the simulator still, as a loaded machine leaves a process without
  // a turn, so that what reaches its port meanwhile waits there unread.
  // Returns once it has stopped; `resume` lets it go on.
  [[nodiscard]] std::expected<void, std::string> hold();
  void resume();

  // Ends the simulator (closing its input) and reaps it.
  void stop();

 private:
  explicit DeviceSim(platform::process::Child child) : child_(std::move(child)) {}
  bool read_more(std::chrono::steady_clock::time_point deadline);

  platform::process::Child child_;
  std::string path_;
  bool stamped_ = false;
  std::string partial_;
  std::vector<SimLine> lines_;
};

}  // namespace test_support
