/*
 * Joins a simulated device to the serial link interface through shared state in memory. A write
 * runs the device at once, and its answers are queued in the state until a read takes them. A
 * connection number tells the current link from older ones, which report a hang-up. Links share
 * ownership of the state, so they stay usable after the port object is gone.
 */
#include "support/sim_port.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace test_support {

using device::transport::LinkError;
using device::transport::LinkErrorKind;

class SimPort::Link final : public device::transport::SerialLink {
 public:
  Link(std::shared_ptr<State> state) : state_(std::move(state)), connection_(state_->connection) {}

  std::expected<std::size_t, LinkError> read(std::span<std::uint8_t> buffer) override {
    if (!alive()) return std::unexpected(hung_up());
    auto& queue = state_->to_companion;
    const std::size_t count = std::min(buffer.size(), queue.size());
    std::copy_n(queue.begin(), count, buffer.begin());
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  std::expected<std::size_t, LinkError> write(std::span<const std::uint8_t> bytes) override {
    if (!alive()) return std::unexpected(hung_up());
    device_sim::Output out;
    state_->device.receive(bytes, out);
    deliver(*state_, out);
    // The device takes the whole span in one go, so there are no partial writes, and its answers
    // are readable before this returns.
    return bytes.size();
  }

  // Returns at once even with nothing queued; the time-out is ignored, so time passes only as the
  // test moves it.
  std::expected<void, LinkError> wait(std::chrono::milliseconds) override {
    if (!alive()) return std::unexpected(hung_up());
    return {};
  }

  std::expected<void, LinkError> wait_or_wake(std::chrono::milliseconds timeout, int wake) override {
    pollfd entry{wake, POLLIN, 0};
    // A zero time-out only peeks at the descriptor without draining it, and a negative one means
    // there is nothing to look at.
    if (wake >= 0 && ::poll(&entry, 1, 0) == 1) ++state_->woken_waits;
    return wait(timeout);
  }

  static void deliver(State& state, device_sim::Output& out) {
    state.to_companion.insert(state.to_companion.end(), out.bytes.begin(), out.bytes.end());
    state.events.insert(state.events.end(), out.events.begin(), out.events.end());
  }

 private:
  // Both tests are needed. The first open makes connection 1 and an unplug makes it 2; after
  // plugging back in, plugged is true again but the old link still holds 1 and stays dead.
  bool alive() const { return state_->plugged && state_->connection == connection_; }
  LinkError hung_up() const { return LinkError{LinkErrorKind::HungUp, EIO, state_->path + " hung up"}; }

  std::shared_ptr<State> state_;
  std::uint64_t connection_;
};

SimPort::SimPort(std::string path, std::uint16_t vendor_id, std::uint16_t product_id)
    : state_(std::make_shared<State>()) {
  state_->path = std::move(path);
  state_->vendor_id = vendor_id;
  state_->product_id = product_id;
}

std::vector<device::discovery::PortCandidate> SimPort::list() const {
  if (!state_->plugged) return {};
  return {{state_->path, state_->vendor_id, state_->product_id}};
}

std::expected<std::unique_ptr<device::transport::SerialLink>, LinkError> SimPort::open() {
  if (!state_->plugged) {
    return std::unexpected(LinkError{LinkErrorKind::Io, ENOENT, "opening " + state_->path + " failed: no such file"});
  }
  // A refused open leaves the connection number alone, so a link opened earlier keeps working.
  if (state_->open_error) return std::unexpected(*state_->open_error);
  ++state_->opens;
  // Must come before the link is made, as its constructor copies the number. Any earlier link dies
  // here.
  ++state_->connection;
  state_->to_companion.clear();
  return std::make_unique<Link>(state_);
}

void SimPort::unplug() {
  state_->plugged = false;
  ++state_->connection;
  state_->to_companion.clear();
}

void SimPort::plug() { state_->plugged = true; }

// Does not look at plugged: what is sent with no link open is queued, then dropped by the next
// successful open, though its events stay recorded.
void SimPort::send(const device_sim::message::Message& message) {
  device_sim::Output out;
  state_->device.send(message, out);
  Link::deliver(*state_, out);
}

void SimPort::send_raw(std::span<const std::uint8_t> bytes) {
  state_->to_companion.insert(state_->to_companion.end(), bytes.begin(), bytes.end());
}

}  // namespace test_support
