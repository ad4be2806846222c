/*
 * Drives the connection state from events. apply() first handles a removed port, which acts alike
 * in each state but Disconnected, then switches on the current state and takes only the events
 * named there. The failure count, the device record and the incompatible reason change together
 * with the state but last for different spans: the count survives a back-off, the device record
 * survives an error. The free functions put events and a device's protocol major into words.
 */
#include "device/fsm.hpp"

#include <limits>

#include <fmt/format.h>

#include "morvel-model/version.hpp"
#include "base/overloaded.hpp"

namespace device::fsm {

// One overload per alternative and no catch-all, so an event added to the variant stops the build
// until it is named here. The views point at literals and outlive the event.
std::string_view name(const ManagerEvent& event) {
  return std::visit(
      base::Overloaded{
          [](const ManagerEvent::PortOpened&) { return std::string_view("PortOpened"); },
          [](const ManagerEvent::HandshakeOk&) { return std::string_view("HandshakeOk"); },
          [](const ManagerEvent::HandshakeIncompatible&) { return std::string_view("HandshakeIncompatible"); },
          [](const ManagerEvent::HandshakeTimeout&) { return std::string_view("HandshakeTimeout"); },
          [](const ManagerEvent::IoError&) { return std::string_view("IoError"); },
          [](const ManagerEvent::HeartbeatTimeout&) { return std::string_view("HeartbeatTimeout"); },
          [](const ManagerEvent::PortRemoved&) { return std::string_view("PortRemoved"); },
          [](const ManagerEvent::BackoffElapsed&) { return std::string_view("BackoffElapsed"); },
      },
      event.value());
}

std::string debug_string(const ManagerEvent& event) {
  if (const auto* ok = std::get_if<ManagerEvent::HandshakeOk>(&event.value())) {
    return fmt::format("HandshakeOk({})", connection::debug_string(ok->device));
  }
  if (const auto* bad = std::get_if<ManagerEvent::HandshakeIncompatible>(&event.value())) {
    return fmt::format("HandshakeIncompatible {{ device_major: {} }}", bad->device_major);
  }
  return std::string(name(event));
}

std::string incompatible_reason(std::uint16_t device_major) {
  return fmt::format("device protocol major v{} is unsupported (host supports v{})", device_major,
                     morvel_model::version::COMPANION_PROTOCOL.major);
}

bool ConnectionManager::apply(const ManagerEvent& event) {
  using State = ConnectionState;
  const auto& value = event.value();

  // A removed port ends whatever was going on, except when nothing was.
  if (std::holds_alternative<ManagerEvent::PortRemoved>(value)) {
    if (state_ == State::Disconnected) return false;
    state_ = State::Disconnected;
    forget_device();
    clear_incompatible();
    // Unlike the end of a back-off, removal also drops the count: Error with 3 failures becomes
    // Disconnected with 0.
    failures_ = 0;
    return true;
  }

  switch (state_) {
    case State::Disconnected:
    case State::Incompatible:
      if (!std::holds_alternative<ManagerEvent::PortOpened>(value)) return false;
      state_ = State::Connecting;
      clear_incompatible();
      return true;

    case State::Connecting:
      if (const auto* ok = std::get_if<ManagerEvent::HandshakeOk>(&value)) {
        state_ = State::Connected;
        device_ = ok->device;
        clear_incompatible();
        // Opening the port does not end a run of failures; a completed handshake does.
        failures_ = 0;
        return true;
      }
      if (const auto* bad = std::get_if<ManagerEvent::HandshakeIncompatible>(&value)) {
        state_ = State::Incompatible;
        forget_device();
        // The qualifier is needed: inside the class the plain name finds the getter, which takes
        // no argument. The count is left alone here, as an incompatible device is neither a
        // failure nor a success.
        incompatible_reason_ = fsm::incompatible_reason(bad->device_major);
        incompatible_major_ = bad->device_major;
        return true;
      }
      if (std::holds_alternative<ManagerEvent::HandshakeTimeout>(value) ||
          std::holds_alternative<ManagerEvent::IoError>(value)) {
        fail();
        return true;
      }
      return false;

    case State::Connected:
      // The device stays recorded while in error, so the failure can be shown
      // against it until the back-off ends.
      if (std::holds_alternative<ManagerEvent::IoError>(value) ||
          std::holds_alternative<ManagerEvent::HeartbeatTimeout>(value)) {
        fail();
        return true;
      }
      return false;

    case State::Error:
      if (!std::holds_alternative<ManagerEvent::BackoffElapsed>(value)) return false;
      // failures_ is kept, so time-out, back-off, open, time-out counts 2 and not 1.
      state_ = State::Disconnected;
      forget_device();
      clear_incompatible();
      return true;
  }
  // Reached only for a state value without a case above; the event is then refused.
  return false;
}

// The reason and the major are set together and cleared together, so either both hold a value or
// neither does.
void ConnectionManager::clear_incompatible() {
  incompatible_reason_.reset();
  incompatible_major_.reset();
}

void ConnectionManager::forget_device() { device_.reset(); }

void ConnectionManager::fail() {
  state_ = ConnectionState::Error;
  // Stays at the maximum, since wrapping to 0 would read as no failures.
  if (failures_ < std::numeric_limits<std::uint32_t>::max()) ++failures_;
}

}  // namespace device::fsm
