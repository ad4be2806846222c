#pragma once

// What the diagnostics and device-internals views read: the snapshot the
// device thread rewrites every turn, and the records built from it when the
// page asks.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/schema.hpp"
#include "device/identity.hpp"
#include "ipc/dto/config.hpp"
#include "ipc/dto/connection.hpp"
#include "morvel-model/connection.hpp"
#include "morvel-model/internals.hpp"
#include "base/clock.hpp"

namespace ipc::dto {

inline constexpr std::string_view DIAGNOSTICS_LOCK = "diagnostics lock";

// Whether a host service can be used.
enum class ServiceAvailabilityDto : std::uint8_t { Available = 0, Unsupported = 1, Unavailable = 2 };
// Whether what is playing can be observed.
enum class MediaObservationDto : std::uint8_t { Observable = 0, NotObservable = 1 };
// Whether the application in front is known.
enum class FocusDto : std::uint8_t { Detecting = 0, Unknown = 1 };
// Whether synthesized input needs, has or lacks the user's approval.
enum class InputPermissionDto : std::uint8_t { Required = 0, Granted = 1, NotNeeded = 2, Unknown = 3 };

// Written whole by the device thread every turn; the diagnostics and
// internals commands read a copy.
struct DiagnosticsSnapshot {
  std::optional<std::string> firmware_version;  // "major.minor.patch"
  std::optional<std::string> device_id_hash;
  std::optional<std::uint32_t> free_bytes;
  std::optional<std::uint32_t> rtt_ms;
  std::optional<base::clock::SteadyTime> last_pong_at;
  std::uint32_t device_ms_at_last_pong = 0;
  std::uint32_t malformed_frames = 0;
  std::uint32_t sequence_gaps = 0;
  std::uint32_t device_errors = 0;
  std::optional<base::clock::SteadyTime> connected_since;
  std::optional<base::clock::SteadyTime> last_internals_at;
  std::optional<identity::DeviceIdentity> identity;
  morvel_model::connection::ConnectionState connection = morvel_model::connection::ConnectionState::Disconnected;
  ServiceAvailabilityDto system_volume = ServiceAvailabilityDto::Unavailable;
  ServiceAvailabilityDto app_volume = ServiceAvailabilityDto::Unavailable;
  MediaObservationDto media = MediaObservationDto::NotObservable;
  FocusDto focus = FocusDto::Unknown;
  InputPermissionDto input_permission = InputPermissionDto::Unknown;
  std::optional<morvel_model::internals::DeviceInternals> internals;
  std::optional<std::uint16_t> negotiated_minor;
  std::uint32_t generation = 0;
  std::uint32_t capabilities = 0;
  // The negotiated mask when the catalog knows the device's product and
  // board, else 0.
  std::uint32_t known_device_capabilities = 0;
  std::uint32_t reconnects = 0;
  std::uint32_t retry_count = 0;

  bool operator==(const DiagnosticsSnapshot&) const = default;
};

struct VersionsDto {
  std::string app;
  std::optional<std::string> firmware;
  std::string protocol;
  std::optional<std::uint16_t> negotiated_minor;
  std::vector<std::string> capabilities;
  std::optional<std::string> device_hash;
  std::optional<DeviceIdentityDto> identity;

  bool operator==(const VersionsDto&) const = default;
};

struct ConnectionDiagnosticsDto {
  std::uint32_t generation = 0;
  morvel_model::connection::ConnectionState state = morvel_model::connection::ConnectionState::Disconnected;
  std::optional<std::uint64_t> connected_for_secs;
  std::uint32_t reconnects = 0;
  std::uint32_t retry_count = 0;
  std::optional<std::uint64_t> last_pong_age_ms;
  std::optional<std::uint32_t> rtt_ms;

  bool operator==(const ConnectionDiagnosticsDto&) const = default;
};

struct HealthDto {
  std::optional<std::uint64_t> device_uptime_ms;
  std::optional<std::uint32_t> free_bytes;
  std::uint32_t malformed_frames = 0;
  std::uint32_t sequence_gaps = 0;
  std::uint32_t device_errors = 0;

  bool operator==(const HealthDto&) const = default;
};

struct HostServicesDto {
  ServiceAvailabilityDto system_volume = ServiceAvailabilityDto::Unavailable;
  ServiceAvailabilityDto app_volume = ServiceAvailabilityDto::Unavailable;
  MediaObservationDto media = MediaObservationDto::NotObservable;
  FocusDto focus = FocusDto::Unknown;
  InputPermissionDto input_permission = InputPermissionDto::Unknown;

  bool operator==(const HostServicesDto&) const = default;
};

struct ConfigDiagnosticsDto {
  // None reads "ok".
  std::optional<ConfigNoticeDto> status;
  std::uint32_t schema_version = 0;
  std::uint32_t custom_bindings = 0;
  std::uint32_t macros = 0;

  bool operator==(const ConfigDiagnosticsDto&) const = default;
};

struct DiagnosticsDto {
  VersionsDto versions;
  ConnectionDiagnosticsDto connection;
  HealthDto health;
  HostServicesDto host;
  ConfigDiagnosticsDto config;

  bool operator==(const DiagnosticsDto&) const = default;
};

// The device's last internals report, measurement by measurement.
struct InternalsSnapshotDto {
  morvel_model::internals::DeviceInternals values;

  bool operator==(const InternalsSnapshotDto&) const = default;
};

struct DeviceInternalsDto {
  std::uint32_t connection_generation = 0;
  std::optional<std::uint64_t> snapshot_age_ms;
  bool connected = false;
  // Connected to a product and board the catalog holds that negotiated
  // internals reports.
  bool supported = false;
  std::optional<InternalsSnapshotDto> snapshot;

  bool operator==(const DeviceInternalsDto&) const = default;
};

// The settings' part of the diagnostics: the start-up notice, the schema
// version, how many bindings the user changed and how many macros there are.
ConfigDiagnosticsDto config_diagnostics(const config::schema::ConfigFile& file, std::optional<ConfigNoticeDto> notice);

DiagnosticsDto diagnostics_dto(const DiagnosticsSnapshot& snapshot, const ConfigDiagnosticsDto& config,
                               base::clock::SteadyTime now);
DeviceInternalsDto device_internals_dto(const DiagnosticsSnapshot& snapshot, base::clock::SteadyTime now);

nlohmann::ordered_json to_json(const DiagnosticsDto& record);
nlohmann::ordered_json to_json(const InternalsSnapshotDto& record);
nlohmann::ordered_json to_json(const DeviceInternalsDto& record);

}  // namespace ipc::dto
