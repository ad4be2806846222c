#pragma once

// The one authority on the state of the connection with the device. The
// session and the device thread feed it events; it takes those valid in its
// state, refuses the rest, counts consecutive failures, remembers the connected
// device and words the reason when the device's protocol is one we do not speak.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "device/connection.hpp"
#include "morvel-model/connection.hpp"

namespace device::fsm {

using morvel_model::connection::ConnectionState;

class ManagerEvent {
 public:
  struct PortOpened {};
  struct HandshakeOk {
    connection::ConnectedDevice device;
  };
  struct HandshakeIncompatible {
    std::uint16_t device_major = 0;
  };
  struct HandshakeTimeout {};
  struct IoError {};
  struct HeartbeatTimeout {};
  struct PortRemoved {};
  struct BackoffElapsed {};

  using Variant = std::variant<PortOpened, HandshakeOk, HandshakeIncompatible, HandshakeTimeout,
                               IoError, HeartbeatTimeout, PortRemoved, BackoffElapsed>;

  template <typename Event>
    requires std::constructible_from<Variant, Event>
  ManagerEvent(Event event) : value_(std::move(event)) {}  // NOLINT: events convert implicitly

  const Variant& value() const { return value_; }

 private:
  Variant value_;
};

// The event's name ("PortOpened"), as log lines show it.
std::string_view name(const ManagerEvent& event);
// The name with the event's fields ("HandshakeIncompatible { device_major: 2 }").
std::string debug_string(const ManagerEvent& event);

// "device protocol major v<device> is unsupported (host supports v<ours>)".
std::string incompatible_reason(std::uint16_t device_major);

class ConnectionManager {
 public:
  // True when the event was valid in the current state and applied; false when
  // it was refused and nothing changed.
  bool apply(const ManagerEvent& event);

  ConnectionState state() const { return state_; }
  std::uint32_t failures() const { return failures_; }
  const std::optional<connection::ConnectedDevice>& device() const { return device_; }
  const std::optional<std::string>& incompatible_reason() const { return incompatible_reason_; }
  std::optional<std::uint16_t> incompatible_device_major() const { return incompatible_major_; }

 private:
  void clear_incompatible();
  void forget_device();
  void fail();

  ConnectionState state_ = ConnectionState::Disconnected;
  std::uint32_t failures_ = 0;
  std::optional<connection::ConnectedDevice> device_;
  std::optional<std::string> incompatible_reason_;
  std::optional<std::uint16_t> incompatible_major_;
};

}  // namespace device::fsm
