#pragma once

// A byte link held in memory, for driving the session without a port: tests
// queue what the device sends, read back what the companion wrote, and make
// reads or writes fail or accept fewer bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "device/transport.hpp"

namespace test_support {

class MemoryLink final : public device::transport::SerialLink {
 public:
  // Bytes the device sends, handed out by read in order.
  std::deque<std::uint8_t> incoming;
  // Every byte the companion wrote.
  std::vector<std::uint8_t> written;
  // When set, every read (or write) fails with this error.
  std::optional<device::transport::LinkError> read_error;
  std::optional<device::transport::LinkError> write_error;
  // When set, each write accepts at most this many bytes (0: none at all).
  std::optional<std::size_t> write_limit;
  int reads = 0;
  int writes = 0;

  void feed(std::span<const std::uint8_t> bytes) { incoming.insert(incoming.end(), bytes.begin(), bytes.end()); }

  std::expected<std::size_t, device::transport::LinkError> read(std::span<std::uint8_t> buffer) override {
    ++reads;
    if (read_error) return std::unexpected(*read_error);
    const std::size_t count = std::min(buffer.size(), incoming.size());
    std::copy_n(incoming.begin(), count, buffer.begin());
    incoming.erase(incoming.begin(), incoming.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  std::expected<std::size_t, device::transport::LinkError> write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    if (write_error) return std::unexpected(*write_error);
    const std::size_t count = write_limit ? std::min(*write_limit, bytes.size()) : bytes.size();
    written.insert(written.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  std::expected<void, device::transport::LinkError> wait(std::chrono::milliseconds) override { return {}; }
};

}  // namespace test_support
