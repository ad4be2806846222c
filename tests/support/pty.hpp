#pragma once

// A pseudo-terminal pair for tests and the device simulator: the master end
// plays the device, the slave path is the "serial port" the companion opens.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace test_support {

class Pty {
 public:
  // Opens a master and keeps one raw descriptor of the slave open, so that
  // bytes written before the companion opens the port wait in its input queue
  // (as they would on a USB port) and the master never sees a missing slave.
  static std::expected<Pty, std::string> open();

  Pty(Pty&& other) noexcept;
  Pty& operator=(Pty&& other) noexcept;
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  ~Pty();

  const std::string& path() const { return path_; }
  int master() const { return master_; }
  // The descriptor of the slave this pair keeps open (settings can be read through it).
  int slave() const { return keeper_; }
  bool open_now() const { return master_ >= 0; }

  // Writes every byte (the master is non-blocking; waits for room as needed).
  bool write(std::span<const std::uint8_t> bytes);
  // Reads until `count` bytes arrived or the time-out passed.
  std::vector<std::uint8_t> read(std::size_t count, std::chrono::milliseconds timeout);

  // Closes both ends: the slave sees a hang-up and its path disappears.
  void hang_up();

 private:
  Pty() = default;

  int master_ = -1;
  int keeper_ = -1;
  std::string path_;
};

}  // namespace test_support
