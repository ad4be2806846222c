#pragma once

// The serial port the device is on. Ports are listed through libserialport,
// which knows their USB ids; the port itself is opened with termios because
// libserialport refuses pseudo-terminals, which is where simulated devices live.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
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

// How long closing a port waits for what was written to it to be sent.
inline constexpr std::chrono::milliseconds CLOSE_DRAIN_WAIT{100};

// Bytes written to the port that it has not sent yet, or the errno of the
// query.
using UnsentBytes = std::function<std::expected<std::size_t, int>(int fd)>;

// The driver's count of the output queue (TIOCOUTQ), never the input queue's.
// A pseudo-terminal hands bytes straight to its other end and always counts
// 0.
[[nodiscard]] std::expected<std::size_t, int> driver_unsent_bytes(int fd);

// What closing a port waits for: the last words written before it (a
// goodbye) must reach the device, and some drivers drop what is unsent when
// a non-blocking port closes. tcdrain would wait as long as a stuck device
// wants, so the wait has a bound, and what is still unsent once it has
// passed is discarded before the port is closed; a port whose count cannot
// be read (one that hung up) is not waited for.
struct CloseDrain {
  std::chrono::milliseconds bound = CLOSE_DRAIN_WAIT;
  UnsentBytes unsent = driver_unsent_bytes;
};

// An open port: raw 115200 8N1 without flow control, non-blocking, held
// exclusively. Closing it waits for its output to be sent (up to the bound,
// then drops the rest) and releases the hold.
class SerialPort {
 public:
  static std::expected<SerialPort, LinkError> open(const std::string& path, CloseDrain drain = {});

  SerialPort(SerialPort&& other) noexcept;
  SerialPort& operator=(SerialPort&& other) noexcept;
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;
  ~SerialPort();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  SerialPort(int fd, std::string path, CloseDrain drain)
      : fd_(fd), path_(std::move(path)), drain_(std::move(drain)) {}
  void close();
  // Waits up to the bound for the output to be sent; true when the bound
  // passed with bytes still unsent.
  [[nodiscard]] bool drain_output() const;

  int fd_ = -1;
  bool exclusive_ = false;
  std::string path_;
  CloseDrain drain_;
};

class SerialPortLink final : public transport::SerialLink {
 public:
  explicit SerialPortLink(SerialPort port) : port_(std::move(port)) {}

  static std::expected<SerialPortLink, LinkError> open(const std::string& path, CloseDrain drain = {});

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
