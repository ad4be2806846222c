/*
 * Checks the records and their JSON against a fixed moment, T0, without reading a real clock. Most
 * expectations compare the whole dumped text, so a renamed key, a changed order or a null turned
 * into zero fails the test. connected_snapshot supplies a fully filled snapshot, and tests change
 * only the fields they are about.
 */
#include "ipc/dto/diagnostics.hpp"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using ipc::dto::DiagnosticsSnapshot;
using morvel_model::connection::ConnectionState;
using base::clock::SteadyTime;

// Set well past the clock's zero point, so the times taken back from it below stay positive.
const SteadyTime T0{1000s};

// The values differ from one another, so two readings swapped in to_json would show up. Some sit
// at the edge of their range, such as 4294967295, 65535 and 255, and the temperature is negative,
// to catch a narrowing or a lost sign.
morvel_model::internals::DeviceInternals every_reading() {
  return morvel_model::internals::DeviceInternals{
      .app_image_bytes = 1,
      .app_partition_bytes = 2,
      .asset_blob_bytes = 3,
      .asset_blob_cap_bytes = 4,
      .flash_total_bytes = 4294967295u,
      .ram_total_bytes = 6,
      .ram_static_bytes = 7,
      .ram_free_bytes = 8,
      .stack_free_min_bytes = 9,
      .busy_percent = 10,
      .compose_ms = 11,
      .flush_ms = 65535,
      .fps = 255,
      .chip_model = morvel_model::internals::ChipModel::Esp32c3,
      .chip_revision = morvel_model::internals::ChipRevision{0, 4},
      .temperature_deci_celsius = -125,
      .uptime_ms = 15,
      .reset_reason = morvel_model::internals::ResetReason::DeepSleep,
      .edge_queue_high_water = 16,
      .dropped_edges = 17,
      .invalid_transitions = 18,
      .frames_in = 19,
      .frames_out = 20,
      .frames_rejected = 21,
  };
}

// Both the support check and every optional field are satisfied here, so a test that expects
// something absent has to take it away itself.
DiagnosticsSnapshot connected_snapshot() {
  DiagnosticsSnapshot s;
  s.firmware_version = "0.1.4";
  s.device_id_hash = "0a1b2c3d";
  s.free_bytes = 81920;
  s.rtt_ms = 12;
  // 1500.7 ms before T0; the extra 700 us shows that the age is cut to 1500 and not rounded to
  // 1501.
  s.last_pong_at = T0 - 1500ms - 700us;
  // The largest 32-bit value, so adding the pong's age must carry the uptime past 32 bits.
  s.device_ms_at_last_pong = 4294967295u;
  s.malformed_frames = 1;
  s.sequence_gaps = 2;
  s.device_errors = 3;
  // 61.999 s before T0, which must read as 61 whole seconds.
  s.connected_since = T0 - 61s - 999ms;
  s.last_internals_at = T0 - 250ms;
  s.identity = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
  s.connection = ConnectionState::Connected;
  s.system_volume = ipc::dto::ServiceAvailabilityDto::Available;
  s.app_volume = ipc::dto::ServiceAvailabilityDto::Unsupported;
  s.media = ipc::dto::MediaObservationDto::Observable;
  s.focus = ipc::dto::FocusDto::Detecting;
  s.input_permission = ipc::dto::InputPermissionDto::NotNeeded;
  s.internals = every_reading();
  s.negotiated_minor = 3;
  s.generation = 5;
  // These two bits are the ones named "mascotInteraction" and "deviceInternalsV1" in the expected
  // JSON.
  s.capabilities = 0x1 | 0x1000;
  // Equal to the negotiated mask, as for a device the catalog knows. This is the field the
  // internals check reads; the one above only feeds the capability list.
  s.known_device_capabilities = 0x1 | 0x1000;
  s.reconnects = 4;
  s.retry_count = 0;
  return s;
}

// With nothing received yet, optional values are null and counters are 0, while capabilities is an
// empty list and not null. The app version and protocol are present even without a device.
TEST(DiagnosticsDto, TheStartingSnapshotAndDefaultSettings) {
  auto config = ipc::dto::config_diagnostics(config::schema::ConfigFile{}, std::nullopt);
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::diagnostics_dto(DiagnosticsSnapshot{}, config, T0)).dump(),
            R"({"versions":{"app":"0.3.1","firmware":null,"protocol":"0.3","negotiatedMinor":null,"capabilities":[],)"
            R"("deviceHash":null,"identity":null},"connection":{"generation":0,"state":"disconnected",)"
            R"("connectedForSecs":null,"reconnects":0,"retryCount":0,"lastPongAgeMs":null,"rttMs":null},)"
            R"("health":{"deviceUptimeMs":null,"freeBytes":null,"malformedFrames":0,"sequenceGaps":0,)"
            R"("deviceErrors":0},"host":{"systemVolume":"unavailable","appVolume":"unavailable",)"
            R"("media":"notObservable","focus":"unknown","inputPermission":"unknown"},)"
            R"("config":{"status":"ok","schemaVersion":2,"customBindings":0,"macros":0}})");
}

TEST(DiagnosticsDto, AConnectedDeviceWithItsTimesMeasuredFromNow) {
  config::schema::ConfigFile file;
  config::schema::ProfileOverride general;
  general.rotate = config::schema::RotateSpec{config::schema::RotateSpec::SystemVolume{}};
  // Set on purpose although it must not count. The general profile then has four counted slots
  // (rotate, press, one button press, one button hold) and zoom has one, which makes the 5
  // expected below.
  general.held_rotate = config::schema::RotateSpec{config::schema::RotateSpec::SystemVolume{}};
  general.press = config::schema::SlotSpec{};
  general.buttons[0].press = config::schema::SlotSpec{};
  general.buttons[2].hold = config::schema::SlotSpec{};
  config::schema::ProfileOverride zoom;
  zoom.hold = config::schema::SlotSpec{};
  file.profiles.emplace(config::schema::ProfileId::General, general);
  file.profiles.emplace(config::schema::ProfileId::Zoom, zoom);
  // Two default macros are enough, since only their number is reported.
  file.macros.resize(2);
  auto config = ipc::dto::config_diagnostics(file, ipc::dto::ConfigNoticeDto::Migrated);

  EXPECT_EQ(ipc::dto::to_json(ipc::dto::diagnostics_dto(connected_snapshot(), config, T0)).dump(),
            R"({"versions":{"app":"0.3.1","firmware":"0.1.4","protocol":"0.3","negotiatedMinor":3,)"
            R"("capabilities":["mascotInteraction","deviceInternalsV1"],"deviceHash":"0a1b2c3d",)"
            R"("identity":{"product":"Morvel Nubo","board":"C3 SuperMini","hwRev":null,"source":"legacy",)"
            R"("known":true}},"connection":{"generation":5,"state":"connected","connectedForSecs":61,)"
            R"("reconnects":4,"retryCount":0,"lastPongAgeMs":1500,"rttMs":12},)"
            R"("health":{"deviceUptimeMs":4294968795,"freeBytes":81920,"malformedFrames":1,"sequenceGaps":2,)"
            R"("deviceErrors":3},"host":{"systemVolume":"available","appVolume":"unsupported",)"
            R"("media":"observable","focus":"detecting","inputPermission":"notNeeded"},)"
            R"("config":{"status":"migrated","schemaVersion":2,"customBindings":5,"macros":2}})");
}

// A time slightly in the future must give 0, not null and not a huge unsigned number. The uptime
// then equals the device time at the pong, 77 + 0.
TEST(DiagnosticsDto, TimesAheadOfNowCountAsNoTimeAtAll) {
  auto snapshot = connected_snapshot();
  snapshot.connected_since = T0 + 5s;
  snapshot.last_pong_at = T0 + 10ms;
  snapshot.device_ms_at_last_pong = 77;
  // The empty braces stand for default settings, which play no part in these checks.
  auto record = ipc::dto::diagnostics_dto(snapshot, {}, T0);
  EXPECT_EQ(record.connection.connected_for_secs, 0u);
  EXPECT_EQ(record.connection.last_pong_age_ms, 0u);
  EXPECT_EQ(record.health.device_uptime_ms, 77u);
}

TEST(DeviceInternalsDto, TheLastReportWhileConnectedToADeviceThatReportsThem) {
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::device_internals_dto(connected_snapshot(), T0)).dump(),
            R"({"connectionGeneration":5,"snapshotAgeMs":250,"connected":true,"supported":true,)"
            R"("snapshot":{"appImageBytes":1,"appPartitionBytes":2,"assetBlobBytes":3,"assetBlobCapBytes":4,)"
            R"("flashTotalBytes":4294967295,"ramTotalBytes":6,"ramStaticBytes":7,"ramFreeBytes":8,)"
            R"("stackFreeMinBytes":9,"busyPercent":10,"composeMs":11,"flushMs":65535,"fps":255,)"
            R"("chipModel":"esp32c3","chipRevision":{"major":0,"minor":4},"temperatureDeciCelsius":-125,)"
            R"("uptimeMs":15,"resetReason":"deepSleep","edgeQueueHighWater":16,"droppedEdges":17,)"
            R"("invalidTransitions":18,"framesIn":19,"framesOut":20,"framesRejected":21}})");

  // A report with a single reading: the snapshot object stays, with null for the rest. Clearing
  // the report's time makes only the age null and does not hide the report.
  auto sparse = connected_snapshot();
  sparse.internals = morvel_model::internals::DeviceInternals{};
  sparse.internals->uptime_ms = 9;
  sparse.last_internals_at.reset();
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::device_internals_dto(sparse, T0)).dump(),
            R"({"connectionGeneration":5,"snapshotAgeMs":null,"connected":true,"supported":true,)"
            R"("snapshot":{"appImageBytes":null,"appPartitionBytes":null,"assetBlobBytes":null,)"
            R"("assetBlobCapBytes":null,"flashTotalBytes":null,"ramTotalBytes":null,"ramStaticBytes":null,)"
            R"("ramFreeBytes":null,"stackFreeMinBytes":null,"busyPercent":null,"composeMs":null,"flushMs":null,)"
            R"("fps":null,"chipModel":null,"chipRevision":null,"temperatureDeciCelsius":null,"uptimeMs":9,)"
            R"("resetReason":null,"edgeQueueHighWater":null,"droppedEdges":null,"invalidTransitions":null,)"
            R"("framesIn":null,"framesOut":null,"framesRejected":null}})");
}

// Support needs the Connected state and the internals bit in the known mask. The cases take away
// one of these at a time and expect the report and its age to vanish together, while the
// generation stays.
TEST(DeviceInternalsDto, NoSnapshotUnlessConnectedKnownAndNegotiated) {
  struct Case {
    const char* name;
    ConnectionState state;
    std::uint32_t known_capabilities;
    bool connected;
    bool supported;
  };
  // 0x0FFF sets every bit below 0x1000, so that case shows other capabilities do not stand in for
  // the missing one.
  const Case cases[] = {
      {"connected, negotiated", ConnectionState::Connected, 0x1000, true, true},
      {"an unknown device (mask not kept)", ConnectionState::Connected, 0, true, false},
      {"not negotiated", ConnectionState::Connected, 0x0FFF, true, false},
      {"in error", ConnectionState::Error, 0x1000, false, false},
      {"disconnected", ConnectionState::Disconnected, 0x1000, false, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, still holding a report and its time, so their absence can only
    // come from the check under test.
    auto snapshot = connected_snapshot();
    snapshot.connection = c.state;
    snapshot.known_device_capabilities = c.known_capabilities;
    auto record = ipc::dto::device_internals_dto(snapshot, T0);
    EXPECT_EQ(record.connected, c.connected) << c.name;
    EXPECT_EQ(record.supported, c.supported) << c.name;
    EXPECT_EQ(record.snapshot.has_value(), c.supported) << c.name;
    EXPECT_EQ(record.snapshot_age_ms.has_value(), c.supported) << c.name;
    EXPECT_EQ(record.connection_generation, 5u) << c.name;
  }
  // Supported but not yet reported: the flag stays true and the snapshot is null. The age is null
  // too, although last_internals_at is still set.
  auto without_report = connected_snapshot();
  without_report.internals.reset();
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::device_internals_dto(without_report, T0)).dump(),
            R"({"connectionGeneration":5,"snapshotAgeMs":null,"connected":true,"supported":true,"snapshot":null})");
}

}  // namespace
