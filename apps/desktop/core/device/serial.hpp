#pragma once

// The serial port the device is on. Ports are listed through libserialport,
// which knows their USB ids; the port itself is opened with termios because
// libserialport refuses pseudo-terminals, which is where simulated devices live.

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "device/discovery.hpp"
#include "device/transport.hpp"

namespace device::serial {

using transport::LinkError;

// The system's serial ports followed by the entries of MORVEL_SERIAL_PORTS. A
// system that cannot list its ports gives no system ports; nothing is reported.
std::vector<discovery::PortCandidate> enumerate();

// The system's serial ports alone, USB ids filled in for USB ports.
std::vector<discovery::PortCandidate> list_system_ports();

inline constexpr std::size_t WAIT_READ_SIZE = 256;
// How long a write waits for room in the port's output buffer.
inline constexpr std::chrono::milliseconds WRITE_WAIT{500};

// An open port: raw 115200 8N1 without flow control, non-blocking, held
// exclusively. Closing it releases the hold.
class SerialPort {
 public:
  static std::expected<SerialPort, LinkError> open(const std::string& path);

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  SerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  void close();

  int fd_ = -1;
  bool exclusive_ = false;
  std::string path_;
};

class SerialPortLink final : public transport::SerialLink {
 public:
  explicit SerialPortLink(SerialPort port) : port_(std::move(port)) {}

  static std::expected<SerialPortLink, LinkError> open(const std::string& path);

  std::expected<std::size_t, LinkError> read(std::span<std::uint8_t> buffer) override;
  std::expected<std::size_t, LinkError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, LinkError> wait(std::chrono::milliseconds timeout) override;
  std::expected<void, LinkError> wait_or_wake(std::chrono::milliseconds timeout, int wake) override;

  std::size_t pending() const { return pending_.size(); }
  const std::string& path() const { return port_.path(); }

 private:
  std::vector<std::uint8_t> pending_;
  SerialPort port_;
};

}  // namespace device::serial
