/*
 * Translates between catalog numbers and the products and boards they stand for, and picks the
 * target of a firmware restore. The functions keep no state and work from the catalog passed in.
 * For a restore, a reported identity settles the matter alone; without one, the catalog is
 * searched for product and board pairs that fit the hints and the port's USB id.
 */
#include "device/identity.hpp"

#include <algorithm>
#include <string>

#include "base/fatal.hpp"

namespace identity {

namespace {

constexpr std::string_view LEGACY_PRODUCT_ID = "nubo";
constexpr std::string_view LEGACY_BOARD_ID = "c3-supermini";

// An absent hint sets no limit and matches every id.
bool matches(const std::optional<std::string_view>& hint, const std::string& id) { return !hint || *hint == id; }

}  // namespace

DeviceIdentity DeviceIdentity::legacy(const catalog::Catalog& catalog) {
  const catalog::Product* product = catalog.product_by_id(LEGACY_PRODUCT_ID);
  // The message states the condition that should have held. The pointer is dereferenced below, so
  // this relies on fatal() not returning.
  if (product == nullptr) base::fatal("catalog has the legacy product");
  const catalog::Board* board = product->board_by_id(LEGACY_BOARD_ID);
  if (board == nullptr) base::fatal("catalog has the legacy board");
  return DeviceIdentity{.hw_rev = std::nullopt,
                        .product = product->number,
                        .board = board->number,
                        .source = IdentitySource::Legacy};
}

bool resolves(const catalog::Catalog& catalog, const DeviceIdentity& identity) {
  return catalog.product_board(identity.product, identity.board).has_value();
}

bool missing_required_capabilities(const catalog::Catalog& catalog, const DeviceIdentity& identity,
                                   morvel_model::capabilities::Capabilities negotiated) {
  const auto found = catalog.product_board(identity.product, identity.board);
  if (!found) return false;
  // One unmet requirement is enough for true, and a product that requires nothing gives false.
  return std::any_of(found->product.required_capabilities.begin(), found->product.required_capabilities.end(),
                     [&](const std::string& name) {
                       const auto flag = morvel_model::capabilities::from_upper_case_name(name);
                       return flag && !negotiated.contains(*flag);
                     });
}

Names names(const catalog::Catalog& catalog, std::uint16_t product, std::uint16_t board) {
  // Both fallbacks are set first and replaced as lookups succeed. Board numbers are looked up
  // within a product, so an unknown product leaves the board unknown too, while a known product
  // with an unlisted board 7 gives its display name and "Unknown board (7)".
  Names out{"Unknown product (" + std::to_string(product) + ")", "Unknown board (" + std::to_string(board) + ")"};
  if (const catalog::Product* found = catalog.product_by_number(product)) {
    out.product = found->display_name;
    if (const catalog::Board* found_board = found->board_by_number(board)) out.board = found_board->display_name;
  }
  return out;
}

RecoveryDecision decide_recovery(const catalog::Catalog& catalog, std::optional<catalog::UsbId> port_usb,
                                 std::optional<std::string_view> product_hint,
                                 std::optional<std::string_view> board_hint,
                                 const std::optional<DeviceIdentity>& identity) {
  // A board id means nothing without the product it belongs to.
  if (board_hint && !product_hint) return Unknown{};

  if (identity) {
    const auto found = catalog.product_board(identity->product, identity->board);
    // The hints can only reject the identity, never redirect it: a mismatch ends in Unknown
    // without a search for other boards. The USB id is not consulted on this path.
    if (found && matches(product_hint, found->product.id) && matches(board_hint, found->board.id)) {
      return Resolved{found->product.number, found->board.number};
    }
    return Unknown{};
  }

  std::vector<catalog::ProductBoard> pairs;
  for (const catalog::Product& product : catalog.products) {
    if (!matches(product_hint, product.id)) continue;
    for (const catalog::Board& board : product.boards) {
      if (!matches(board_hint, board.id)) continue;
      // Without a USB id, each board that passed the hints stays. With one, a board that lists no
      // ids is dropped.
      if (port_usb && std::find(board.usb.begin(), board.usb.end(), *port_usb) == board.usb.end()) continue;
      pairs.push_back({product, board});
    }
  }
  if (pairs.empty()) return Unknown{};
  // A single fit needs no choice. If two boards of one product share the port's USB id, both
  // remain and the result is Ambiguous, unless a board hint rules one out.
  if (pairs.size() == 1) return Resolved{pairs[0].product.number, pairs[0].board.number};
  Ambiguous ambiguous;
  for (const auto& [product, board] : pairs) {
    ambiguous.options.push_back({product.id, product.display_name, board.id, board.display_name});
  }
  return ambiguous;
}

}  // namespace identity
