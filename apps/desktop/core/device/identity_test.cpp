/*
 * Checks how numeric product and board pairs are resolved, named and recovered against a device
 * catalog. Most tests build a small catalog with test_catalog(), make identities with reported(),
 * and compare the answers with literal values; those about the built-in entries read
 * Catalog::embedded() instead. A board number counts only within its product, and that rule runs
 * through the lookup, capability, naming and recovery tests alike. Each test builds its own
 * catalog, so none depends on another's edits or on run order.
 */
#include "device/identity.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using catalog::UsbId;
using identity::Ambiguous;
using identity::DeviceIdentity;
using identity::IdentitySource;
using identity::RecoveryDecision;
using identity::Resolved;
using identity::Unknown;
using morvel_model::capabilities::Capabilities;

catalog::Board board(std::string id, std::uint16_t number, std::string name, std::vector<UsbId> usb) {
  catalog::Board out;
  out.id = std::move(id);
  out.number = number;
  out.display_name = std::move(name);
  out.usb = std::move(usb);
  return out;
}

catalog::Product product(std::string id, std::uint16_t number, std::string name,
                         std::vector<std::string> required, std::vector<catalog::Board> boards) {
  catalog::Product out;
  out.id = std::move(id);
  out.number = number;
  out.display_name = std::move(name);
  out.required_capabilities = std::move(required);
  out.boards = std::move(boards);
  return out;
}

// Three products: the legacy one, one with two boards on different USB
// bridges, and one whose board shares its USB ids with the legacy board.
catalog::Catalog test_catalog() {
  // Position matters: the death tests edit products[0].boards[0], and the recovery table expects
  // its option lists in this order. Product numbers 1, 2, 5 and board numbers 1, 3, 4, 6 let a
  // board be paired with a product that lacks it.
  catalog::Catalog out;
  out.products.push_back(product("nubo", 1, "Morvel Nubo",
                                 {"DESK_STATUS_V1", "QUIET_ACK_V1", "desk_status_v1", "WHATEVER"},
                                 {board("c3-supermini", 1, "C3 SuperMini", {{0x303A, 0x1001}})}));
  // Both boards share vendor id 0x1111, so only the second USB number separates them.
  out.products.push_back(product("duo", 2, "Morvel Duo", {},
                                 {board("alpha", 3, "Alpha", {{0x1111, 0x2222}}),
                                  board("beta", 4, "Beta", {{0x1111, 0x3333}})}));
  // Gamma also lists Beta's pair, so 0x1111:0x3333 alone fits two products.
  out.products.push_back(product("trio", 5, "Morvel Trio", {},
                                 {board("gamma", 6, "Gamma", {{0x303A, 0x1001}, {0x1111, 0x3333}})}));
  return out;
}

// Unlike the legacy identity, this one carries a hw_rev and the source Chip. The numbers need not
// exist in a catalog; several tests pass 99 on purpose.
DeviceIdentity reported(std::uint16_t product, std::uint16_t board) {
  return DeviceIdentity{.hw_rev = 2, .product = product, .board = board, .source = IdentitySource::Chip};
}

// All four arguments are strings, so swapping two still compiles and shows up only as a failed
// comparison.
identity::RestoreOption option(std::string product_id, std::string product_name, std::string board_id,
                               std::string board_name) {
  return {std::move(product_id), std::move(product_name), std::move(board_id), std::move(board_name)};
}

TEST(DeviceIdentity, LegacyIsNuboOnC3SuperMiniOfTheBuiltInCatalog) {
  const DeviceIdentity legacy = DeviceIdentity::legacy(catalog::Catalog::embedded());
  const catalog::Product* nubo = catalog::Catalog::embedded().product_by_id("nubo");
  // ASSERT ends the test here, before the lines below dereference a null product.
  ASSERT_NE(nubo, nullptr);
  EXPECT_EQ(legacy.product, nubo->number);
  EXPECT_EQ(legacy.board, nubo->board_by_id("c3-supermini")->number);
  EXPECT_EQ(legacy.hw_rev, std::nullopt);
  EXPECT_EQ(legacy.source, IdentitySource::Legacy);
  EXPECT_TRUE(identity::resolves(catalog::Catalog::embedded(), legacy));
}

// EXPECT_DEATH runs the call in a child process and matches its error output, so the two messages
// tell which lookup failed.
TEST(DeviceIdentity, ACatalogWithoutTheLegacyEntriesStopsTheProgram) {
  catalog::Catalog no_board = test_catalog();
  // The product keeps its id, so the lookup gets past it and fails on the board.
  no_board.products[0].boards[0].id = "c3-other";
  EXPECT_DEATH(DeviceIdentity::legacy(no_board), "catalog has the legacy board");

  catalog::Catalog no_product = test_catalog();
  no_product.products[0].id = "nubo-2";
  EXPECT_DEATH(DeviceIdentity::legacy(no_product), "catalog has the legacy product");
}

TEST(DeviceIdentity, ResolvesOnlyForAProductWithThatBoard) {
  const catalog::Catalog catalog = test_catalog();
  EXPECT_TRUE(identity::resolves(catalog, reported(2, 4)));
  EXPECT_FALSE(identity::resolves(catalog, reported(2, 1)));  // board of another product
  // Board 1 exists under product 1, but that does not help an unknown product.
  EXPECT_FALSE(identity::resolves(catalog, reported(99, 1)));
}

TEST(MissingRequiredCapabilities, OnlyTheElevenUpperCaseNamesCount) {
  const catalog::Catalog catalog = test_catalog();
  const DeviceIdentity nubo = reported(1, 1);
  // Requires DESK_STATUS_V1 (0x10); QUIET_ACK_V1 is not among the eleven, the
  // lower-case spelling and WHATEVER are not names at all.
  EXPECT_TRUE(identity::missing_required_capabilities(catalog, nubo, Capabilities(0x3FFEF)));
  // QUIET_ACK_V1 is absent from these flags too, yet nothing is reported missing, because that
  // name is not counted.
  EXPECT_FALSE(identity::missing_required_capabilities(catalog, nubo, Capabilities::DESK_STATUS_V1));
  // A product without requirements, and identities the catalog does not hold.
  EXPECT_FALSE(identity::missing_required_capabilities(catalog, reported(2, 3), Capabilities()));
  EXPECT_FALSE(identity::missing_required_capabilities(catalog, reported(99, 1), Capabilities()));
  // Product 1 does require a flag, but board 3 belongs to product 2, so the pair does not resolve
  // and nothing is reported missing.
  EXPECT_FALSE(identity::missing_required_capabilities(catalog, reported(1, 3), Capabilities()));
}

TEST(MissingRequiredCapabilities, TheBuiltInProductRequiresTheElevenFlags) {
  const DeviceIdentity legacy = DeviceIdentity::legacy(catalog::Catalog::embedded());
  const auto& built_in = catalog::Catalog::embedded();
  // 0x7FF sets bits 0 to 10, exactly eleven flags.
  EXPECT_FALSE(identity::missing_required_capabilities(built_in, legacy, Capabilities(0x7FF)));
  // 0x3FBFF is 0x3FFFF without 0x400, so one absent flag among the eleven is enough, whatever
  // higher bits are set.
  EXPECT_TRUE(identity::missing_required_capabilities(built_in, legacy, Capabilities(0x3FBFF)));  // no host take-overs
}

TEST(IdentityNames, UnknownNumbersAreSpelledOut) {
  const catalog::Catalog catalog = test_catalog();
  struct Case {
    std::uint16_t product;
    std::uint16_t board;
    identity::Names names;
  };
  // The board is looked up inside the product: 4 is Beta under product 2 but unknown under 99, and
  // 1 is unknown under 2 although product 1 has it.
  const Case cases[] = {
      {2, 4, {"Morvel Duo", "Beta"}},
      {2, 1, {"Morvel Duo", "Unknown board (1)"}},
      {99, 4, {"Unknown product (99)", "Unknown board (4)"}},
      {0, 0, {"Unknown product (0)", "Unknown board (0)"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identity::names(catalog, c.product, c.board), c.names) << c.product << "/" << c.board;
  }
}

// Without an identity, hints and port ids narrow the catalog's pairs: one left is Resolved,
// several are Ambiguous, none is Unknown. For example, 0x303A:0x1001 leaves nubo and gamma, and
// the hint "trio" then leaves 5/6. A given identity decides instead of the port ids, but must
// resolve and agree with the hints. A board hint without a product hint gives Unknown, even when
// it matches the identity.
TEST(DecideRecovery, Table) {
  const catalog::Catalog catalog = test_catalog();
  const identity::RestoreOption alpha = option("duo", "Morvel Duo", "alpha", "Alpha");
  const identity::RestoreOption beta = option("duo", "Morvel Duo", "beta", "Beta");
  const identity::RestoreOption nubo = option("nubo", "Morvel Nubo", "c3-supermini", "C3 SuperMini");
  const identity::RestoreOption gamma = option("trio", "Morvel Trio", "gamma", "Gamma");
  using Hint = std::optional<std::string_view>;
  struct Case {
    const char* name;
    std::optional<UsbId> usb;
    Hint product;
    Hint board;
    std::optional<DeviceIdentity> identity;
    // Resolved holds product and board numbers, while Ambiguous holds options with ids and display
    // names in catalog order.
    RecoveryDecision expected;
  };
  const Case cases[] = {
      {"product with two boards", {}, "duo", {}, {}, Ambiguous{{alpha, beta}}},
      {"port ids pick one board", UsbId{0x1111, 0x2222}, "duo", {}, {}, Resolved{2, 3}},
      {"port ids shared across products", UsbId{0x303A, 0x1001}, {}, {}, {}, Ambiguous{{nubo, gamma}}},
      {"port ids and product hint", UsbId{0x303A, 0x1001}, "trio", {}, {}, Resolved{5, 6}},
      {"port ids nobody lists", UsbId{0xAAAA, 0xBBBB}, {}, {}, {}, Unknown{}},
      {"nothing known lists every pair", {}, {}, {}, {}, Ambiguous{{nubo, alpha, beta, gamma}}},
      {"both hints", {}, "duo", "beta", {}, Resolved{2, 4}},
      {"board hint alone", {}, {}, "alpha", {}, Unknown{}},
      {"board hint alone with identity", {}, {}, "c3-supermini", reported(1, 1), Unknown{}},
      {"hints that name nothing", {}, "duo", "gamma", {}, Unknown{}},
      {"unknown product hint", {}, "quad", {}, {}, Unknown{}},
      {"identity alone, port ignored", UsbId{0x1111, 0x2222}, {}, {}, reported(1, 1), Resolved{1, 1}},
      {"identity with matching hints", {}, "duo", "alpha", reported(2, 3), Resolved{2, 3}},
      {"identity and another product", {}, "duo", {}, reported(1, 1), Unknown{}},
      {"identity and another board", {}, "duo", "beta", reported(2, 3), Unknown{}},
      {"identity not in the catalog", {}, {}, {}, reported(99, 1), Unknown{}},
      {"identity not in the catalog, hints fit", {}, "nubo", {}, reported(99, 1), Unknown{}},
      {"identity with a foreign board", {}, {}, {}, reported(2, 1), Unknown{}},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed name tells which row
  // failed.
  for (const Case& c : cases) {
    EXPECT_EQ(identity::decide_recovery(catalog, c.usb, c.product, c.board, c.identity), c.expected) << c.name;
  }
}

}  // namespace
