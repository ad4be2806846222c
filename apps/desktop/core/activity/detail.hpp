#pragma once

// What an activity entry may carry besides its kind: one of eleven shapes of
// detail, filled by whoever records the entry and shown in the web record's
// metadata or its summary.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morvel-model/connection.hpp"
#include "morvel-model/mascot.hpp"
#include "morvel-model/state.hpp"
#include "morvel-model/version.hpp"
#include "morvel-protocol/error.hpp"
#include "morvel-protocol/message.hpp"

namespace activity {

// Why a received frame could not be used.
enum class MalformedCategory : std::uint8_t {
  Framing = 0,
  Checksum = 1,
  Version = 2,
  Payload = 3,
};

struct ActivityDetail {
  struct Connection {
    morvel_model::connection::ConnectionState state = morvel_model::connection::ConnectionState::Disconnected;
    std::uint32_t retry_count = 0;
    std::uint32_t elapsed_ms = 0;
    bool operator==(const Connection&) const = default;
  };
  struct Diagnostic {
    std::uint16_t code = 0;
    morvel_protocol::error::ErrorCategory category = morvel_protocol::error::ErrorCategory::Io;
    bool operator==(const Diagnostic&) const = default;
  };
  struct Negotiated {
    morvel_protocol::message::FirmwareVersion firmware_version;
    morvel_model::version::ProtocolVersion protocol_version;
    std::string device_id_hash_short;
    std::uint32_t capabilities = 0;
    bool operator==(const Negotiated&) const = default;
  };
  // Each part only when the entry is about it.
  struct Mascot {
    std::optional<morvel_model::state::SendableState> state = std::nullopt;
    std::optional<morvel_model::mascot::MascotPersonality> personality = std::nullopt;
    std::optional<bool> self_play = std::nullopt;
    std::optional<morvel_model::mascot::MascotAction> action = std::nullopt;
    std::optional<std::uint32_t> seed = std::nullopt;
    std::optional<std::uint32_t> applied_at_ms = std::nullopt;
    std::optional<bool> autonomous = std::nullopt;
    bool operator==(const Mascot&) const = default;
  };
  struct MalformedFrame {
    MalformedCategory category = MalformedCategory::Framing;
    std::optional<std::uint16_t> payload_len = std::nullopt;
    std::optional<std::uint16_t> sequence = std::nullopt;
    bool operator==(const MalformedFrame&) const = default;
  };
  struct SequenceGap {
    std::uint16_t skipped = 0;
    bool operator==(const SequenceGap&) const = default;
  };
  struct StateObserved {
    morvel_model::state::CompanionState state = morvel_model::state::CompanionState::Booting;
    bool operator==(const StateObserved&) const = default;
  };
  struct DeviceError {
    morvel_protocol::error::ErrorCategory category = morvel_protocol::error::ErrorCategory::Io;
    bool operator==(const DeviceError&) const = default;
  };
  // The desk action code, 0 "volume" to 10 "macro".
  struct DeskAction {
    std::uint8_t action = 0;
    bool operator==(const DeskAction&) const = default;
  };

  // A failed reset that left the settings in use only in this file, which
  // the summary names.
  struct SettingsKept {
    std::string file;
    bool operator==(const SettingsKept&) const = default;
  };

  // Settings put back in place from this file, where a failed reset had
  // kept them; the summary names it.
  struct SettingsRestored {
    std::string file;
    bool operator==(const SettingsRestored&) const = default;
  };

  // Settings set aside, unused, in these files: copies resets left that
  // could not be matched to the settings in use. The summary names them.
  struct SettingsSetAside {
    std::vector<std::string> files;
    bool operator==(const SettingsSetAside&) const = default;
  };

  using Shape = std::variant<Connection, Diagnostic, Negotiated, Mascot, MalformedFrame, SequenceGap,
                             StateObserved, DeviceError, DeskAction, SettingsKept, SettingsRestored,
                             SettingsSetAside>;

  template <class T>
    requires std::is_constructible_v<Shape, T&&>
  ActivityDetail(T&& shape) : value(std::forward<T>(shape)) {}

  Shape value;
  bool operator==(const ActivityDetail&) const = default;
};

}  // namespace activity
