#pragma once

// The product catalog: the device products the companion knows, the boards
// each ships on and the firmware facts of every board. Built once per process
// from the texts compiled into the program (catalog/embedded) and read-only
// from then on, so any thread may read it without a lock.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "morvel-model/version.hpp"

namespace catalog {

// How the companion writes firmware to a board: only the external flashing tool.
enum class FlashMethod { Espflash };

// Which illustration of the device's controls the interface draws.
enum class ControlLayout { RotaryThreeButton };

// "espflash", "rotary-three-button": the words the texts and records use.
std::string_view word(FlashMethod method);
std::string_view word(ControlLayout layout);
std::optional<FlashMethod> flash_method_from_word(std::string_view word);
std::optional<ControlLayout> control_layout_from_word(std::string_view word);

// A USB vendor and product id pair: a discovery hint, never an identity.
struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;

  bool operator==(const UsbId&) const = default;
};

struct FirmwareBuild {
  std::string target;
  std::vector<std::string> features;

  bool operator==(const FirmwareBuild&) const = default;
};

struct BoardFirmware {
  std::string crate;     // source folder, relative to the firmware repository root
  std::string artifact;  // release build output, relative to `crate`
  morvel_model::version::ProtocolVersion min_protocol;
  std::optional<FirmwareBuild> build;
};

struct Board {
  std::string id;
  std::uint16_t number = 0;
  std::string display_name;
  FlashMethod flash = FlashMethod::Espflash;
  std::vector<UsbId> usb;
  BoardFirmware firmware;
};

struct Product {
  std::string id;
  std::uint16_t number = 0;
  std::string display_name;
  std::string short_name;
  std::string model;
  std::optional<std::string> image;
  std::optional<ControlLayout> control_layout;
  // Capability names as written; reading them is the identity code's business.
  std::vector<std::string> required_capabilities;
  std::vector<Board> boards;  // at least one, ascending by id

  // The first board with this id (byte-wise), or null.
  const Board* board_by_id(std::string_view id) const;
  // The first board with this wire number, or null.
  const Board* board_by_number(std::uint16_t number) const;
};

class CatalogError {
 public:
  explicit CatalogError(std::string text) : text_(std::move(text)) {}

  const std::string& text() const { return text_; }
  // `CatalogError("...")`: the form a stop message shows.
  std::string debug_form() const;

  bool operator==(const CatalogError&) const = default;

 private:
  std::string text_;
};

// One product text of the embedded product list, with the id it is filed under.
struct ProductText {
  std::string_view id;
  std::string_view text;
};

struct ProductBoard {
  const Product& product;
  const Board& board;
};

struct Catalog {
  std::vector<Product> products;  // in the order of the product list

  // The process-wide catalog from the built-in texts. The first call parses
  // them; an invalid built-in catalog stops the program.
  static const Catalog& embedded();

  // Builds a catalog from a registry text and (product id, product text)
  // pairs; the first failure is returned and nothing of the catalog remains.
  static std::expected<Catalog, CatalogError> parse(std::string_view registry,
                                                    std::span<const ProductText> products);

  // Every USB pair of every board, in catalog order, each distinct pair once.
  std::vector<UsbId> usb_ids() const;

  // The product with this number and, within it, the board with this number.
  // Nothing when either is missing; 0 is never assigned, so it never matches.
  std::optional<ProductBoard> product_board(std::uint16_t product, std::uint16_t board) const;

  // The first product with this id (byte-wise), or null.
  const Product* product_by_id(std::string_view id) const;
  // The first product with this wire number, or null.
  const Product* product_by_number(std::uint16_t number) const;
};

// Lower-case kebab-case: non-empty, no leading or trailing "-", only a-z, 0-9, "-".
bool valid_id(std::string_view text);

// "VID:PID" in hexadecimal.
std::expected<UsbId, CatalogError> parse_usb(std::string_view text);

// A registry table: id to wire number, in ascending id order (byte-wise).
using RegistryTable = std::map<std::string, std::uint16_t, std::less<>>;

// Checks one registry table ("product" or "board" as kind) in id order: ids
// must be kebab-case, numbers non-zero and unique.
std::expected<void, CatalogError> check_table(std::string_view kind, const RegistryTable& table);

}  // namespace catalog
