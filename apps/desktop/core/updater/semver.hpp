#pragma once

// Semantic versions as the updater compares them: the application's own
// version, the versions an update manifest offers, and the versions the user
// skipped or put off in the settings.
//
// Ordering is by major, minor and patch, then pre-release (a version with a
// pre-release comes before the same version without one), then build
// metadata. Build metadata takes part in both ordering and equality, so two
// releases that differ only in their build are different releases: a skipped
// "1.2.0+a" does not skip "1.2.0+b". A version without build metadata comes
// before the same version with some.

#include <compare>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace updater::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Dot-separated identifiers after "-", in order; empty without a pre-release.
  std::vector<std::string> pre;
  // Dot-separated identifiers after "+", in order; empty without build metadata.
  std::vector<std::string> build;

  friend bool operator==(const Version&, const Version&) = default;
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Reads "MAJOR.MINOR.PATCH[-PRE][+BUILD]" strictly: numbers in decimal
// without leading zeros that fit 64 bits; identifiers of ASCII letters,
// digits and "-", none empty; numeric pre-release identifiers without
// leading zeros. No surrounding white space, no "v" prefix. Anything else is
// none.
std::optional<Version> parse(std::string_view text);

// The text form; parse(text(v)) gives v back.
std::string text(const Version& version);

// For test failure messages.
void PrintTo(const Version& version, std::ostream* out);

}  // namespace updater::semver
