/*
 * Reads the version first, and only versions 1 and 2 go on to the full record reader. A version-1
 * value is relabelled in place and then takes the same path as a current one.
 */
#include "config/migrate.hpp"

#include <limits>
#include <utility>

namespace config::migrate {

namespace {

constexpr std::uint64_t VERSION_1 = 1;

// The version as a whole non-negative JSON integer; a fraction, a sign or any
// other type gives nothing.
std::optional<std::uint64_t> version_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto found = value.find("version");
  if (found == value.end()) return std::nullopt;
  // The parser stores non-negative integers as unsigned; the signed branch below serves values
  // built in code.
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  }
  return std::nullopt;
}

}  // namespace

void v1_to_v2(nlohmann::json& value) { value["version"] = schema::CURRENT_VERSION; }

std::expected<Usable, Failure> migrate(nlohmann::json value) {
  const auto version = version_of(value);
  // Checked before the cast to 32 bits, which would turn 4294967297 into 1 and pass it off as a
  // version-1 file.
  if (!version || *version == 0 || *version > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(Unusable{});
  }
  const auto found = static_cast<std::uint32_t>(*version);
  if (found > schema::CURRENT_VERSION) return std::unexpected(NewerVersion{found});
  if (found == VERSION_1) v1_to_v2(value);
  auto file = schema::ConfigFile::from_json(value);
  if (!file || !file->check()) return std::unexpected(Unusable{});
  // The version comes from found because v1_to_v2 has already overwritten the one in value.
  return Usable{.file = std::move(*file), .migrated = found != schema::CURRENT_VERSION, .version = found};
}

}  // namespace config::migrate
