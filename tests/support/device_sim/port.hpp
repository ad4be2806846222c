#pragma once

// The simulated device's end of its "USB serial port": a pseudo-terminal that
// can be unplugged (closed, so the companion sees a hang-up and the path
// disappears) and plugged back in. With a link path the port is reached
// through a symbolic link that follows each new terminal, so a replugged
// device reappears at the same path, as a USB device does.

#include <optional>
#include <string>

#include "support/pty.hpp"

namespace device_sim {

class Port {
 public:
  explicit Port(std::optional<std::string> link_path) : link_path_(std::move(link_path)) {}
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  // Opens a fresh terminal (and points the link at it); an error text on failure.
  std::optional<std::string> plug();
  void unplug();

  bool plugged() const { return pty_.has_value(); }
  // Where the companion opens the port: the link, or the terminal itself.
  std::string path() const;
  test_support::Pty& pty() { return *pty_; }

 private:
  std::optional<std::string> link_path_;
  std::optional<test_support::Pty> pty_;
};

}  // namespace device_sim
