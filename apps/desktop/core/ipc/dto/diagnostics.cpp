/*
 * Builds the diagnostics and device-internals records from a snapshot copy, and writes those
 * records as JSON. The builders take `now` from the caller and turn stored time points into ages,
 * so one call measures every age against the same moment and tests can fix the clock. The to_json
 * overloads do no arithmetic: they pick words for enums, turn empty optionals into null and fix
 * the key order. Settings come in separately, through config_diagnostics, whose result
 * diagnostics_dto copies into its record.
 */
#include "ipc/dto/diagnostics.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "ipc/dto/app.hpp"
#include "morvel-model/capabilities.hpp"
#include "morvel-model/version.hpp"

namespace ipc::dto {
namespace {

using base::clock::SteadyTime;

// The four tables list their words in the numeric order of their enums in the header, so
// Unsupported = 1 pairs with "unsupported". A new or moved enum value needs the same change here,
// or the page gets the wrong word.
constexpr std::array<std::string_view, 3> AVAILABILITY_WORDS{"available", "unsupported", "unavailable"};
constexpr std::array<std::string_view, 2> MEDIA_SOURCE_WORDS{"observable", "notObservable"};
constexpr std::array<std::string_view, 2> FOCUS_WORDS{"detecting", "unknown"};
constexpr std::array<std::string_view, 4> PERMISSION_WORDS{"required", "granted", "notNeeded", "unknown"};

// Time from `then` to `now`, never negative: a steady clock does not go back,
// but a snapshot written just after `now` was read may be a moment ahead.
SteadyTime::duration since(SteadyTime then, SteadyTime now) {
  // Callers cast the result to an unsigned type, where a negative duration would become a huge
  // age. A pong stamped 10 ms after `now` gives zero instead.
  return now > then ? now - then : SteadyTime::duration::zero();
}

std::uint64_t millis_since(SteadyTime then, SteadyTime now) {
  // The cast drops the fraction: 1500.7 ms becomes 1500.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since(then, now)).count());
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // The limit is tested before adding, because the sum itself would wrap. With a = max - 1 and b =
  // 2, a exceeds max - 2, so the result is max and not 0.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint32_t capped_count(std::size_t count) {
  // The minimum is taken while the value is still a size_t. Narrowing first would turn a count of
  // 4294967296 into 0 instead of 4294967295.
  return static_cast<std::uint32_t>(std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// The slots an override sets: knob turn, press and hold, and the six button
// slots. A held rotation is not a binding of its own.
std::size_t overridden_slots(const config::schema::ProfileOverride& profile) {
  // Being set is what counts, not the content: an override holding a default SlotSpec still adds
  // one.
  std::size_t count = (profile.rotate ? 1 : 0) + (profile.press ? 1 : 0) + (profile.hold ? 1 : 0);
  for (const auto& button : profile.buttons) count += (button.press ? 1 : 0) + (button.hold ? 1 : 0);
  return count;
}

// Tests the mask kept for catalogued devices, not the plain negotiated one, so a device the
// catalog does not know is refused even if it negotiated the bit. The connection is tested too,
// since a snapshot can carry the mask while in error or disconnected.
bool supports_internals(const DiagnosticsSnapshot& snapshot) {
  return snapshot.connection == morvel_model::connection::ConnectionState::Connected &&
         morvel_model::capabilities::Capabilities(snapshot.known_device_capabilities)
             .contains(morvel_model::capabilities::Capabilities::DEVICE_INTERNALS_V1);
}

}  // namespace

ConfigDiagnosticsDto config_diagnostics(const config::schema::ConfigFile& file, std::optional<ConfigNoticeDto> notice) {
  std::size_t bindings = 0;
  // The same slot changed in two profiles counts twice. Four slots in one profile and one in
  // another give 5.
  for (const auto& [id, profile] : file.profiles) bindings += overridden_slots(profile);
  return ConfigDiagnosticsDto{notice, file.version, capped_count(bindings), capped_count(file.macros.size())};
}

// An optional the snapshot lacks stays empty here and becomes null in the JSON, which keeps "not
// known" apart from a real zero.
DiagnosticsDto diagnostics_dto(const DiagnosticsSnapshot& snapshot, const ConfigDiagnosticsDto& config,
                               SteadyTime now) {
  DiagnosticsDto record;
  // `protocol` is the app's own version and is filled without a device, while `negotiated_minor`
  // comes from the snapshot. The capability list uses the full negotiated mask, so it can name
  // internals reports for an unknown device although device_internals_dto calls them unsupported.
  record.versions = VersionsDto{
      .app = std::string(APP_VERSION),
      .firmware = snapshot.firmware_version,
      .protocol = fmt::format("{}.{}", morvel_model::version::COMPANION_PROTOCOL.major,
                              morvel_model::version::COMPANION_PROTOCOL.minor),
      .negotiated_minor = snapshot.negotiated_minor,
      .capabilities = capability_names(snapshot.capabilities),
      .device_hash = snapshot.device_id_hash,
      .identity = std::nullopt,
  };
  if (snapshot.identity) record.versions.identity = identity_dto(*snapshot.identity);

  record.connection = ConnectionDiagnosticsDto{
      .generation = snapshot.generation,
      .state = snapshot.connection,
      .connected_for_secs = std::nullopt,
      .reconnects = snapshot.reconnects,
      .retry_count = snapshot.retry_count,
      .last_pong_age_ms = std::nullopt,
      .rtt_ms = snapshot.rtt_ms,
  };
  // Whole seconds, rounded down: 61.999 s reads 61. No start time gives null, but a start time
  // ahead of `now` gives 0.
  if (snapshot.connected_since) {
    record.connection.connected_for_secs = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(since(*snapshot.connected_since, now)).count());
  }

  record.health = HealthDto{
      .device_uptime_ms = std::nullopt,
      .free_bytes = snapshot.free_bytes,
      .malformed_frames = snapshot.malformed_frames,
      .sequence_gaps = snapshot.sequence_gaps,
      .device_errors = snapshot.device_errors,
  };
  // The device's uptime is estimated as its own clock at the last pong plus the host time since
  // then. The sum is 64 bits wide, so 4294967295 + 1500 gives 4294968795 and does not wrap.
  // Without a pong both values stay empty, because the default device time of 0 would pass for a
  // device that had just started.
  if (snapshot.last_pong_at) {
    auto age = millis_since(*snapshot.last_pong_at, now);
    record.connection.last_pong_age_ms = age;
    record.health.device_uptime_ms = saturating_add(snapshot.device_ms_at_last_pong, age);
  }

  // Filled by position: the two volume fields share a type, so swapping them would still compile.
  record.host = HostServicesDto{snapshot.system_volume, snapshot.app_volume, snapshot.media, snapshot.focus,
                                snapshot.input_permission};
  record.config = config;
  return record;
}

// The generation and the connected flag are filled in every case; the report and its age only pass
// the support check together.
DeviceInternalsDto device_internals_dto(const DiagnosticsSnapshot& snapshot, SteadyTime now) {
  DeviceInternalsDto record;
  record.connection_generation = snapshot.generation;
  record.connected = snapshot.connection == morvel_model::connection::ConnectionState::Connected;
  record.supported = supports_internals(snapshot);
  // A report left in the snapshot is held back once the device is disconnected or unsupported. A
  // supported device that has not reported yet gets neither snapshot nor age, and a report without
  // a time gets a null age.
  if (record.supported && snapshot.internals) {
    if (snapshot.last_internals_at) record.snapshot_age_ms = millis_since(*snapshot.last_internals_at, now);
    record.snapshot = InternalsSnapshotDto{*snapshot.internals};
  }
  return record;
}

// ordered_json keeps keys in insertion order, so the order of these assignments is the order in
// the output, which the tests compare as text.
nlohmann::ordered_json to_json(const DiagnosticsDto& record) {
  const auto& v = record.versions;
  nlohmann::ordered_json versions;
  versions["app"] = v.app;
  versions["firmware"] = or_null(v.firmware);
  versions["protocol"] = v.protocol;
  versions["negotiatedMinor"] = or_null(v.negotiated_minor);
  versions["capabilities"] = v.capabilities;
  versions["deviceHash"] = or_null(v.device_hash);
  // The lambda runs only when an identity is present and hands it to that type's own to_json.
  versions["identity"] = or_null(v.identity, [](const DeviceIdentityDto& identity) { return to_json(identity); });

  const auto& c = record.connection;
  nlohmann::ordered_json connection;
  connection["generation"] = c.generation;
  connection["state"] = morvel_model::connection::word(c.state);
  connection["connectedForSecs"] = or_null(c.connected_for_secs);
  connection["reconnects"] = c.reconnects;
  connection["retryCount"] = c.retry_count;
  connection["lastPongAgeMs"] = or_null(c.last_pong_age_ms);
  connection["rttMs"] = or_null(c.rtt_ms);

  const auto& h = record.health;
  nlohmann::ordered_json health;
  health["deviceUptimeMs"] = or_null(h.device_uptime_ms);
  health["freeBytes"] = or_null(h.free_bytes);
  health["malformedFrames"] = h.malformed_frames;
  health["sequenceGaps"] = h.sequence_gaps;
  health["deviceErrors"] = h.device_errors;

  const auto& s = record.host;
  nlohmann::ordered_json host;
  host["systemVolume"] = word_of(AVAILABILITY_WORDS, s.system_volume);
  host["appVolume"] = word_of(AVAILABILITY_WORDS, s.app_volume);
  host["media"] = word_of(MEDIA_SOURCE_WORDS, s.media);
  host["focus"] = word_of(FOCUS_WORDS, s.focus);
  host["inputPermission"] = word_of(PERMISSION_WORDS, s.input_permission);

  const auto& g = record.config;
  nlohmann::ordered_json config;
  // Unlike the optional fields above, this one is not null when empty: no notice is itself a
  // status, "ok".
  config["status"] = g.status ? word(*g.status) : std::string_view("ok");
  config["schemaVersion"] = g.schema_version;
  config["customBindings"] = g.custom_bindings;
  config["macros"] = g.macros;

  nlohmann::ordered_json json;
  // The sections are moved because they are not read again, which avoids copying each tree.
  json["versions"] = std::move(versions);
  json["connection"] = std::move(connection);
  json["health"] = std::move(health);
  json["host"] = std::move(host);
  json["config"] = std::move(config);
  return json;
}

// Each reading is optional by itself. One the device left out still gets its key, with null, so
// the page sees the same set of keys for every report.
nlohmann::ordered_json to_json(const InternalsSnapshotDto& record) {
  using morvel_model::internals::ChipModel;
  using morvel_model::internals::ChipRevision;
  using morvel_model::internals::ResetReason;
  const auto& r = record.values;
  nlohmann::ordered_json json;
  json["appImageBytes"] = or_null(r.app_image_bytes);
  json["appPartitionBytes"] = or_null(r.app_partition_bytes);
  json["assetBlobBytes"] = or_null(r.asset_blob_bytes);
  json["assetBlobCapBytes"] = or_null(r.asset_blob_cap_bytes);
  json["flashTotalBytes"] = or_null(r.flash_total_bytes);
  json["ramTotalBytes"] = or_null(r.ram_total_bytes);
  json["ramStaticBytes"] = or_null(r.ram_static_bytes);
  json["ramFreeBytes"] = or_null(r.ram_free_bytes);
  json["stackFreeMinBytes"] = or_null(r.stack_free_min_bytes);
  json["busyPercent"] = or_null(r.busy_percent);
  json["composeMs"] = or_null(r.compose_ms);
  json["flushMs"] = or_null(r.flush_ms);
  json["fps"] = or_null(r.fps);
  json["chipModel"] = or_null(r.chip_model, [](ChipModel model) { return morvel_model::internals::word(model); });
  json["chipRevision"] = or_null(r.chip_revision, [](const ChipRevision& revision) {
    nlohmann::ordered_json out;
    out["major"] = revision.major;
    out["minor"] = revision.minor;
    return out;
  });
  // Signed and passed on unscaled: -125 stays -125.
  json["temperatureDeciCelsius"] = or_null(r.temperature_deci_celsius);
  json["uptimeMs"] = or_null(r.uptime_ms);
  json["resetReason"] =
      or_null(r.reset_reason, [](ResetReason reason) { return morvel_model::internals::word(reason); });
  json["edgeQueueHighWater"] = or_null(r.edge_queue_high_water);
  json["droppedEdges"] = or_null(r.dropped_edges);
  json["invalidTransitions"] = or_null(r.invalid_transitions);
  json["framesIn"] = or_null(r.frames_in);
  json["framesOut"] = or_null(r.frames_out);
  json["framesRejected"] = or_null(r.frames_rejected);
  return json;
}

nlohmann::ordered_json to_json(const DeviceInternalsDto& record) {
  nlohmann::ordered_json json;
  json["connectionGeneration"] = record.connection_generation;
  json["snapshotAgeMs"] = or_null(record.snapshot_age_ms);
  json["connected"] = record.connected;
  json["supported"] = record.supported;
  // Null means there is no report to show; an object full of nulls means a report came without
  // readings.
  json["snapshot"] = or_null(record.snapshot, [](const InternalsSnapshotDto& snapshot) { return to_json(snapshot); });
  return json;
}

}  // namespace ipc::dto
