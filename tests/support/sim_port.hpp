#pragma once

// The simulated device reached through memory instead of a pseudo-terminal,
// for tests that drive the device thread's turns with a manual clock: what the
// companion writes goes straight to the device, and the device's answers wait
// to be read. The port can be unplugged (open links hang up, the path is no
// longer listed and cannot be opened) and plugged back in at the same path.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/discovery.hpp"
#include "device/transport.hpp"
#include "device_sim/device.hpp"

namespace test_support {

class SimPort {
 public:
  // A port at `path` with these USB ids; plugged in.
  SimPort(std::string path, std::uint16_t vendor_id, std::uint16_t product_id);

  device_sim::Device& device() { return state_->device; }
  const std::string& path() const { return state_->path; }

  // The port as enumeration lists it; nothing while unplugged.
  std::vector<device::discovery::PortCandidate> list() const;
  // Opens a link to the device, flushing what was sent to an earlier one.
  std::expected<std::unique_ptr<device::transport::SerialLink>, device::transport::LinkError> open();

  void unplug();
  void plug();
  bool plugged() const { return state_->plugged; }

  // Device-side traffic written to the open link as if the device had sent it.
  void send(const device_sim::message::Message& message);
  void send_raw(std::span<const std::uint8_t> bytes);

  // Every event line the device produced ("hello nonce=...", "ping ms=...",
  // "goodbye reason=1"), in order.
  const std::vector<std::string>& events() const { return state_->events; }
  // How many links were opened.
  int opens() const { return state_->opens; }
  // How many waits on a link found their wake-up descriptor readable: each
  // such wait ends at once (here every wait returns at once; this counts the
  // ones a real port would have cut short).
  int woken_waits() const { return state_->woken_waits; }

  // Makes the next opens fail with this error while set.
  void fail_opens(std::optional<device::transport::LinkError> error) { state_->open_error = std::move(error); }

 private:
  struct State {
    std::string path;
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    device_sim::Device device;
    bool plugged = true;
    // Bumped on every open and unplug: a link from an earlier connection is dead.
    std::uint64_t connection = 0;
    std::vector<std::uint8_t> to_companion;
    std::vector<std::string> events;
    std::optional<device::transport::LinkError> open_error;
    int opens = 0;
    int woken_waits = 0;
  };
  class Link;

  std::shared_ptr<State> state_;
};

}  // namespace test_support
