#pragma once

// The byte link the protocol session works over. The serial port implements it;
// tests may put anything behind it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace device::transport {

enum class LinkErrorKind : std::uint8_t {
  Io,        // the system refused an operation
  HungUp,    // the device is gone: unplugged, or the other end closed
  TimedOut,  // the port did not take bytes in time
  Busy,      // another program holds the port
};

struct LinkError {
  LinkErrorKind kind = LinkErrorKind::Io;
  int os_error = 0;  // errno of the failing call, 0 when there was none
  std::string text;
};

std::string_view name(LinkErrorKind kind);

class SerialLink {
 public:
  virtual ~SerialLink() = default;

  // Hands out up to buffer.size() bytes without waiting; 0 when nothing arrived.
  virtual std::expected<std::size_t, LinkError> read(std::span<std::uint8_t> buffer) = 0;
  // One write; the count of bytes the link accepted.
  virtual std::expected<std::size_t, LinkError> write(std::span<const std::uint8_t> bytes) = 0;
  // Waits at most the time-out for bytes to read; running out of time is not an error.
  virtual std::expected<void, LinkError> wait(std::chrono::milliseconds timeout) = 0;
  // The same, but also ends early when `wake` (a descriptor polled for
  // reading, left readable) becomes readable. A link without a descriptor of
  // its own waits as `wait` does.
  virtual std::expected<void, LinkError> wait_or_wake(std::chrono::milliseconds timeout, int wake) {
    (void)wake;
    return wait(timeout);
  }
};

}  // namespace device::transport
