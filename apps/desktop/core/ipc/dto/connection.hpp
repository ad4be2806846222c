#pragma once

// The connection summary the page shows: where the link stands, the device
// with its identity and firmware build, the negotiated features, the
// mascot's last act and the computer's state. The device thread builds it
// again when something it is made of changed and publishes it only when it
// differs from the last one sent.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "device/connection.hpp"
#include "device/session.hpp"
#include "device/identity.hpp"
#include "ipc/dto/common.hpp"
#include "morvel-model/connection.hpp"
#include "morvel-model/mascot.hpp"
#include "morvel-model/state.hpp"

namespace ipc::dto {

// The computer's state as the device thread sees it.
enum class HostStateDto : std::uint8_t { Active = 0, Locked = 1, Sleeping = 2 };

struct DeviceIdentityDto {
  // Display names from the catalog, or "Unknown product (n)" / "Unknown board (n)".
  std::string product;
  std::string board;
  std::optional<std::uint8_t> hw_rev;
  identity::IdentitySource source = identity::IdentitySource::Legacy;
  // The catalog holds the product with the board.
  bool known = false;

  bool operator==(const DeviceIdentityDto&) const = default;
};

struct ProductPresentationDto {
  std::string display_name;
  std::string model;
  // The product's catalog id when the catalog gives it a picture.
  std::optional<std::string> art;
  std::optional<catalog::ControlLayout> control_layout;

  bool operator==(const ProductPresentationDto&) const = default;
};

struct DeviceBuildDto {
  // Twelve lower-case hex digits; none when the device reported no source id.
  std::optional<std::string> source_id;
  bool dirty = false;

  bool operator==(const DeviceBuildDto&) const = default;
};

struct MascotActionAppliedDto {
  morvel_model::mascot::MascotAction action = morvel_model::mascot::MascotAction::Greet;
  morvel_model::mascot::MascotPersonality personality = morvel_model::mascot::MascotPersonality::Cozy;
  std::uint32_t seed = 0;
  std::uint32_t applied_at_ms = 0;  // the device's clock

  bool operator==(const MascotActionAppliedDto&) const = default;
};

struct DeviceInfoDto {
  std::string firmware_version;
  ProtocolVersionDto protocol_version;
  std::string device_id_hash_short;
  std::optional<DeviceIdentityDto> identity;
  // Only while connected to a product and board the catalog holds.
  std::optional<ProductPresentationDto> presentation;
  std::optional<DeviceBuildDto> build;

  bool operator==(const DeviceInfoDto&) const = default;
};

struct ConnectionStatusDto {
  morvel_model::connection::ConnectionState connection = morvel_model::connection::ConnectionState::Disconnected;
  // The state the user asked for; a host override while the computer sleeps
  // or is locked is not shown.
  morvel_model::state::SendableState desired = morvel_model::state::SendableState::Idle;
  std::optional<morvel_model::state::CompanionState> reported;
  std::optional<DeviceInfoDto> device;
  std::optional<std::string> incompatible_reason;
  std::uint32_t retry_count = 0;
  std::uint32_t connection_generation = 0;
  // Words of the negotiated features, in flag order; empty unless connected.
  std::vector<std::string> capabilities;
  bool mascot_interaction = false;
  std::optional<MascotActionAppliedDto> mascot_action;
  HostStateDto host = HostStateDto::Active;

  // The record with the device's identity and, while connected to a product
  // and board the catalog holds, its presentation. A record without a device
  // comes back unchanged.
  ConnectionStatusDto with_identity(const std::optional<identity::DeviceIdentity>& identity,
                                    const catalog::Catalog& catalog = catalog::Catalog::embedded()) &&;

  bool operator==(const ConnectionStatusDto&) const = default;
};

// Everything the connection status record is made of; connection_status
// reads nothing else, so while these stay the same, so does the record.
struct ConnectionStatusInputs {
  // Where the device's identity is looked up; the same for a program's run.
  const catalog::Catalog* catalog = &catalog::Catalog::embedded();
  // The connection state machine's.
  morvel_model::connection::ConnectionState state = morvel_model::connection::ConnectionState::Disconnected;
  std::optional<device::connection::ConnectedDevice> device{};
  std::optional<std::string> incompatible_reason{};
  std::uint32_t failures = 0;
  // The session's and the thread's.
  morvel_model::state::SendableState desired = morvel_model::state::SendableState::Idle;
  std::optional<morvel_model::state::CompanionState> reported{};
  // The negotiated features to show; they count only while connected.
  std::uint32_t capabilities = 0;
  std::optional<device::session::MascotReport> mascot{};
  std::uint32_t generation = 0;
  HostStateDto host = HostStateDto::Active;
  // The device in session: what it said it is, and its firmware build.
  std::optional<identity::DeviceIdentity> identity{};
  std::optional<device::session::BuildInfo> build{};
  bool operator==(const ConnectionStatusInputs&) const = default;
};

// The record made of these inputs: the device with its identity and, while
// connected to a product and board the catalog holds, its presentation.
ConnectionStatusDto connection_status(const ConnectionStatusInputs& inputs);

// The record the application state starts with, before the device thread's
// first publication.
ConnectionStatusDto initial_connection_status();

DeviceIdentityDto identity_dto(const identity::DeviceIdentity& identity,
                               const catalog::Catalog& catalog = catalog::Catalog::embedded());
ProductPresentationDto product_presentation_dto(const catalog::Product& product);
DeviceBuildDto build_dto(const device::session::BuildInfo& build);
MascotActionAppliedDto mascot_action_applied(const device::session::MascotReport& report);

nlohmann::ordered_json to_json(const DeviceIdentityDto& record);
nlohmann::ordered_json to_json(const ConnectionStatusDto& record);

}  // namespace ipc::dto
