#pragma once

// What a connected device is, as far as the catalog knows it: the catalog
// numbers of its product and board, where they came from, what the product
// requires of the device, and which product and board a firmware restore
// should target when the device cannot say what it is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalog/catalog.hpp"
#include "morvel-model/capabilities.hpp"

namespace identity {

// Where an identity came from. Devices report build or chip; legacy is the
// identity assumed for a device that reports none.
enum class IdentitySource : std::uint8_t {
  Legacy = 0,
  Build = 1,
  Chip = 2,
};

struct DeviceIdentity {
  std::optional<std::uint8_t> hw_rev;
  std::uint16_t product = 0;
  std::uint16_t board = 0;
  IdentitySource source = IdentitySource::Legacy;

  // The one product and board that existed before devices reported their
  // identity, looked up by id in the catalog. A catalog without them is a
  // broken build: the program stops.
  static DeviceIdentity legacy(const catalog::Catalog& catalog);

  bool operator==(const DeviceIdentity&) const = default;
};

// True when the catalog has the identity's product with the identity's board.
bool resolves(const catalog::Catalog& catalog, const DeviceIdentity& identity);

// True when the identity's product requires a capability (by one of the
// eleven upper-case names) that the device did not negotiate. False for an
// identity the catalog does not know; other names are ignored.
bool missing_required_capabilities(const catalog::Catalog& catalog, const DeviceIdentity& identity,
                                   morvel_model::capabilities::Capabilities negotiated);

struct Names {
  std::string product;
  std::string board;

  bool operator==(const Names&) const = default;
};

// The display names of a product and board, or "Unknown product (n)" and
// "Unknown board (n)" for numbers the catalog does not hold.
Names names(const catalog::Catalog& catalog, std::uint16_t product, std::uint16_t board);

// One product and board a firmware restore could target, with the catalog's
// ids and display names.
struct RestoreOption {
  std::string product_id;
  std::string product_name;
  std::string board_id;
  std::string board_name;

  friend bool operator==(const RestoreOption&, const RestoreOption&) = default;
};

struct Resolved {
  std::uint16_t product = 0;
  std::uint16_t board = 0;

  bool operator==(const Resolved&) const = default;
};

// Several targets fit; the user chooses. Holds at least two options, in
// catalog order.
struct Ambiguous {
  std::vector<RestoreOption> options;

  bool operator==(const Ambiguous&) const = default;
};

struct Unknown {
  bool operator==(const Unknown&) const = default;
};

using RecoveryDecision = std::variant<Resolved, Ambiguous, Unknown>;

// Which product and board a restore targets. `port_usb` narrows the boards to
// those that list the port's USB ids; the hints are catalog ids chosen by the
// user; the identity is the connected device's, when it reported one.
RecoveryDecision decide_recovery(const catalog::Catalog& catalog, std::optional<catalog::UsbId> port_usb,
                                 std::optional<std::string_view> product_hint,
                                 std::optional<std::string_view> board_hint,
                                 const std::optional<DeviceIdentity>& identity);

}  // namespace identity
