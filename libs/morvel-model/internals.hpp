/*
 * Defines the record of readings a device reports about itself, with the small enumerations and
 * the revision pair it contains. Each record lists its members once in fields(), which gives the
 * wire code their order, while equality is generated from the members themselves. Absent readings
 * stay distinct from zero ones.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

namespace morvel_model::internals {

// Why the device last started.
enum class ResetReason : std::uint8_t {
  // The numbers travel on the wire, so existing ones must keep their meaning.
  PowerOn = 0,
  Software = 1,
  Watchdog = 2,
  Brownout = 3,
  DeepSleep = 4,
  Other = 5,
};

// Has to grow with the enumeration, whose values run from 0 without gaps; the index check relies
// on both.
inline constexpr std::uint8_t RESET_REASON_COUNT = 6;
constexpr std::uint32_t variant_count(ResetReason) { return RESET_REASON_COUNT; }

// "powerOn", "software", "watchdog", "brownout", "deepSleep", "other".
std::string_view word(ResetReason reason);
// Gives nullopt for an index at or above RESET_REASON_COUNT.
std::optional<ResetReason> reset_reason_from_index(std::uint32_t index);

// The device's processor; there is only one so far.
enum class ChipModel : std::uint8_t {
  Esp32c3 = 0,
};

// With a count of 1, index 0 is the only one accepted.
inline constexpr std::uint8_t CHIP_MODEL_COUNT = 1;
constexpr std::uint32_t variant_count(ChipModel) { return CHIP_MODEL_COUNT; }

// "esp32c3".
std::string_view word(ChipModel model);
std::optional<ChipModel> chip_model_from_index(std::uint32_t index);

struct ChipRevision {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;

  bool operator==(const ChipRevision&) const = default;
  // The deduced self lets one list serve a const record being written and a mutable one being
  // filled.
  static auto fields(auto& self) { return std::tie(self.major, self.minor); }
};

// The device's own readings. Each is absent when the device does not measure
// it. The fields are in wire order, which is also the order of the web
// interface's internals record.
struct DeviceInternals {
  // An absent reading still takes one byte on the wire, so a wholly empty record is 24 bytes.
  std::optional<std::uint32_t> app_image_bytes;
  std::optional<std::uint32_t> app_partition_bytes;
  std::optional<std::uint32_t> asset_blob_bytes;
  std::optional<std::uint32_t> asset_blob_cap_bytes;
  std::optional<std::uint32_t> flash_total_bytes;
  std::optional<std::uint32_t> ram_total_bytes;
  std::optional<std::uint32_t> ram_static_bytes;
  std::optional<std::uint32_t> ram_free_bytes;
  std::optional<std::uint32_t> stack_free_min_bytes;
  std::optional<std::uint8_t> busy_percent;
  std::optional<std::uint16_t> compose_ms;
  std::optional<std::uint16_t> flush_ms;
  std::optional<std::uint8_t> fps;
  std::optional<ChipModel> chip_model;
  std::optional<ChipRevision> chip_revision;
  // Signed tenths of a degree: -125 means -12.5 degrees Celsius.
  std::optional<std::int16_t> temperature_deci_celsius;
  // 32 bits of milliseconds cover about 49.7 days.
  std::optional<std::uint32_t> uptime_ms;
  std::optional<ResetReason> reset_reason;
  std::optional<std::uint16_t> edge_queue_high_water;
  std::optional<std::uint32_t> dropped_edges;
  std::optional<std::uint32_t> invalid_transitions;
  std::optional<std::uint32_t> frames_in;
  std::optional<std::uint32_t> frames_out;
  std::optional<std::uint32_t> frames_rejected;

  bool operator==(const DeviceInternals&) const = default;
  // A new member must be added here at its wire position; one left out would still count in
  // equality but would not be encoded.
  static auto fields(auto& self) {
    return std::tie(self.app_image_bytes, self.app_partition_bytes, self.asset_blob_bytes,
                    self.asset_blob_cap_bytes, self.flash_total_bytes, self.ram_total_bytes,
                    self.ram_static_bytes, self.ram_free_bytes, self.stack_free_min_bytes, self.busy_percent,
                    self.compose_ms, self.flush_ms, self.fps, self.chip_model, self.chip_revision,
                    self.temperature_deci_celsius, self.uptime_ms, self.reset_reason, self.edge_queue_high_water,
                    self.dropped_edges, self.invalid_transitions, self.frames_in, self.frames_out,
                    self.frames_rejected);
  }
};

}  // namespace morvel_model::internals
