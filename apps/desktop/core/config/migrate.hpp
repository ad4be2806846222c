#pragma once

// From the parsed text of "config.json" to a record of the current schema:
// current files are read as they are, version-1 files are brought forward,
// files of a newer version are recognised by their version alone (so they
// can be set aside untouched), and anything else is unusable.

#include <cstdint>
#include <expected>
#include <variant>

#include <nlohmann/json.hpp>

#include "config/schema.hpp"

namespace config::migrate {

struct Usable {
  schema::ConfigFile file;
  // The file's version was not the current one.
  bool migrated = false;
  // The version the file carried.
  std::uint32_t version = schema::CURRENT_VERSION;
};

// A file of schema version 3 or more, written by a later program.
struct NewerVersion {
  std::uint32_t version = 0;
  bool operator==(const NewerVersion&) const = default;
};

// Anything that does not read as a usable record; which key or value was
// wrong is not told.
struct Unusable {
  bool operator==(const Unusable&) const = default;
};

using Failure = std::variant<NewerVersion, Unusable>;

// The version must be an integer from 1 to 4294967295; the record must then
// read by the current rules and pass the load-time checks.
std::expected<Usable, Failure> migrate(nlohmann::json value);

// Version 1 differs from version 2 only in its version number.
void v1_to_v2(nlohmann::json& value);

}  // namespace config::migrate
