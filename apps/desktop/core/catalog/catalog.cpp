/*
 * Turns the registry's text and the products' texts into a checked Catalog, and answers lookups on
 * it. `Catalog::parse` reads the registry, checks both of its id tables, then builds the products
 * in the order given, each with its boards. The first failure ends the parse and comes back as a
 * CatalogError, so no partial catalog is returned. Products and boards take their numbers from the
 * registry, not from the product's text. The lookups search the lists from the front and return
 * pointers into them, which hold only while those lists are neither changed nor destroyed.
 */
#include "catalog/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "catalog/reader.hpp"
#include "base/debug_text.hpp"
#include "base/unicode.hpp"

namespace catalog {
namespace {

std::unexpected<CatalogError> fail(std::string text) {
  return std::unexpected(CatalogError(std::move(text)));
}

// Plain ASCII comparisons: the <cctype> functions depend on the locale and are undefined for
// negative chars, which bytes of UTF-8 text can be.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_word_char(char c) { return is_digit(c) || is_lower(c) || is_upper(c) || c == '_'; }

// The value of a digit in bases up to 16. Letters are read first and judged against the base
// afterwards, so 'a' is 10 in base 16 and nothing in base 10.
std::optional<unsigned> digit_value(char c, unsigned base) {
  unsigned value = 0;
  if (is_digit(c)) {
    value = static_cast<unsigned>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<unsigned>(c - 'a' + 10);
  } else if (c >= 'A' && c <= 'F') {
    value = static_cast<unsigned>(c - 'A' + 10);
  } else {
    return std::nullopt;
  }
  if (value >= base) return std::nullopt;
  return value;
}

// An unsigned 16-bit number in the given base: an optional "+", then one or
// more digits (leading zeros allowed), nothing else.
std::optional<std::uint16_t> parse_u16(std::string_view text, unsigned base) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    const auto digit = digit_value(c, base);
    if (!digit) return std::nullopt;
    value = value * base + *digit;
    // Tested after each digit, so `value` is at most 0xFFFF before the next multiplication and
    // cannot overflow 32 bits however long the text is. "65536" goes from 6553 to 65536 at its
    // last digit and is refused.
    if (value > 0xFFFF) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// Two capitals, a dash, then one or more capitals or digits: "MV-N1".
bool valid_model(std::string_view model) {
  // The size comes first: four characters make the fixed positions readable and leave at least one
  // after the dash.
  if (model.size() < 4 || model[2] != '-') return false;
  if (!is_upper(model[0]) || !is_upper(model[1])) return false;
  return std::all_of(model.begin() + 3, model.end(),
                     [](char c) { return is_upper(c) || is_digit(c); });
}

bool valid_image(std::string_view image) {
  constexpr std::string_view SUFFIX = ".png";
  if (image.size() < SUFFIX.size() || !image.ends_with(SUFFIX)) return false;
  // What precedes the suffix must be an id, so ".png" alone fails on an empty one, and "a/b.png"
  // fails because an id holds no slash.
  return valid_id(image.substr(0, image.size() - SUFFIX.size()));
}

// Splits at every one of `separators`, keeping empty parts.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = text.find_first_of(separators, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool valid_build_target(std::string_view target) {
  const auto parts = split(target, "-");
  // One part is not enough: "abc" is refused, while "abc-none-elf" passes with three.
  if (parts.size() < 2) return false;
  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
      return is_digit(c) || is_lower(c) || c == '_';
    });
  });
}

bool valid_build_feature(std::string_view feature) {
  // Dash and slash both separate, so "dep/feat-x" has three parts. A leading, trailing or doubled
  // separator leaves an empty part and is refused, as is an empty feature.
  const auto parts = split(feature, "-/");
  return std::all_of(parts.begin(), parts.end(), [](std::string_view part) {
    return !part.empty() && std::all_of(part.begin(), part.end(), is_word_char);
  });
}

// The release output of the build's own target: "target/<target>/release/<binary>".
bool valid_build_artifact(std::string_view artifact, std::string_view target) {
  const std::string prefix = fmt::format("target/{}/release/", target);
  if (!artifact.starts_with(prefix)) return false;
  const std::string_view binary = artifact.substr(prefix.size());
  // Neither a slash nor a dot is allowed, so the path cannot go deeper than the release directory
  // or carry an extension.
  return !binary.empty() && std::all_of(binary.begin(), binary.end(), [](char c) {
    return is_word_char(c) || c == '-';
  });
}

// The target is checked before it becomes part of the expected artifact path. The views in `seen`
// point into `build.features`, which outlives the set.
bool valid_build(const FirmwareBuild& build, std::string_view artifact) {
  if (!valid_build_target(build.target)) return false;
  std::set<std::string_view> seen;
  for (const auto& feature : build.features) {
    // A feature listed twice fails here, since the second insert reports that nothing was added.
    if (!valid_build_feature(feature) || !seen.insert(feature).second) return false;
  }
  return valid_build_artifact(artifact, build.target);
}

std::optional<morvel_model::version::ProtocolVersion> parse_min_protocol(std::string_view text) {
  // Only the first dot splits: "1.2.3" leaves "2.3" as the minor part, which is not a number, so
  // the whole is refused. "1." and ".2" fail on an empty part.
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const auto major = parse_u16(text.substr(0, dot), 10);
  const auto minor = parse_u16(text.substr(dot + 1), 10);
  if (!major || !minor) return std::nullopt;
  return morvel_model::version::ProtocolVersion{*major, *minor};
}

// Takes `raw` by value so that its strings can be moved into the board. A board the registry does
// not list is refused before anything in `raw` is looked at.
std::expected<Board, CatalogError> build_board(std::string_view product_id, const std::string& id,
                                               RawBoard raw, const RegistryTable& boards) {
  const auto number = boards.find(id);
  if (number == boards.end()) {
    return fail(fmt::format("`{}` names board `{}`, not in the registry", product_id, id));
  }
  Board board;
  board.id = id;
  board.number = number->second;
  board.display_name = std::move(raw.display_name);
  board.flash = raw.flash;
  for (const auto& text : raw.usb) {
    auto pair = parse_usb(text);
    if (!pair) return std::unexpected(pair.error());
    board.usb.push_back(*pair);
  }
  // Runs while `raw.firmware` is still whole, as its parts are moved out below. The artifact path
  // is held to this form only when a build is given.
  if (raw.firmware.build && !valid_build(*raw.firmware.build, raw.firmware.artifact)) {
    return fail(
        "invalid firmware build target, features or target/<target>/release/<binary> artifact");
  }
  const auto min_protocol = parse_min_protocol(raw.firmware.min_protocol);
  if (!min_protocol) {
    return fail(fmt::format("protocol `{}` is not `major.minor`", raw.firmware.min_protocol));
  }
  board.firmware = BoardFirmware{std::move(raw.firmware.crate), std::move(raw.firmware.artifact),
                                 *min_protocol, std::move(raw.firmware.build)};
  return board;
}

// Builds one product from its text. The checks on `raw` come before its fields are moved out,
// because their messages still quote them, and errors from a board are passed on unchanged.
std::expected<Product, CatalogError> build_product(const ProductText& entry,
                                                   const RawRegistry& registry) {
  const std::string id(entry.id);
  // Membership comes first, so an unregistered product's text is never read.
  const auto number = registry.products.find(id);
  if (number == registry.products.end()) {
    return fail(fmt::format("product `{}` is not in the registry", id));
  }
  auto raw = read_product(entry.text);
  if (!raw) return fail(fmt::format("products/{}/product.toml: {}", id, raw.error()));
  // Blank covers Unicode white space too, so a name made of no-break spaces counts as empty.
  if (base::unicode::is_blank(raw->display_name) || base::unicode::is_blank(raw->short_name)) {
    return fail(fmt::format("product `{}` has an empty display_name or short_name", id));
  }
  if (!valid_model(raw->model)) {
    return fail(fmt::format(
        "product `{}` model `{}` is not like `AB-C1` (two capitals, a dash, capitals or digits)",
        id, raw->model));
  }
  // An empty image is allowed and means there is none: `product.image` is then left unset below.
  if (!raw->image.empty() && !valid_image(raw->image)) {
    return fail(fmt::format("product `{}` image must be a lowercase kebab-case .png filename", id));
  }

  Product product;
  product.id = id;
  product.number = number->second;
  product.display_name = std::move(raw->display_name);
  product.short_name = std::move(raw->short_name);
  product.model = std::move(raw->model);
  if (!raw->image.empty()) product.image = std::move(raw->image);
  product.control_layout = raw->control_layout;
  product.required_capabilities = std::move(raw->required_capabilities);
  for (auto& [board_id, raw_board] : raw->boards) {
    // Each board's table entry is moved from here and is not read again.
    auto board = build_board(id, board_id, std::move(raw_board), registry.boards);
    if (!board) return std::unexpected(board.error());
    product.boards.push_back(std::move(*board));
  }
  // Every product in a parsed catalog therefore has at least one board.
  if (product.boards.empty()) return fail(fmt::format("product `{}` lists no boards", id));
  return product;
}

}  // namespace

std::string_view word(FlashMethod method) {
  // With no default case, a compiler can warn about a new enumerator that lacks a word. The return
  // after the switch covers a value that matches no enumerator.
  switch (method) {
    case FlashMethod::Espflash: return "espflash";
  }
  return "espflash";
}

std::string_view word(ControlLayout layout) {
  switch (layout) {
    case ControlLayout::RotaryThreeButton: return "rotary-three-button";
  }
  return "rotary-three-button";
}

std::optional<FlashMethod> flash_method_from_word(std::string_view text) {
  // Compares with `word`, so reading and writing share one spelling. The match is exact, case
  // included, and a new method needs its own line here.
  if (text == word(FlashMethod::Espflash)) return FlashMethod::Espflash;
  return std::nullopt;
}

std::optional<ControlLayout> control_layout_from_word(std::string_view text) {
  if (text == word(ControlLayout::RotaryThreeButton)) return ControlLayout::RotaryThreeButton;
  return std::nullopt;
}

std::string CatalogError::debug_form() const {
  return fmt::format("CatalogError({})", base::debug_text::quoted(text_));
}

// The first board with this id, or null when there is none. The pointer goes stale once `boards`
// changes.
const Board* Product::board_by_id(std::string_view id) const {
  const auto found =
      std::find_if(boards.begin(), boards.end(), [&](const Board& board) { return board.id == id; });
  return found == boards.end() ? nullptr : &*found;
}

const Board* Product::board_by_number(std::uint16_t number) const {
  const auto found =
      std::find_if(boards.begin(), boards.end(), [&](const Board& board) { return board.number == number; });
  return found == boards.end() ? nullptr : &*found;
}

bool valid_id(std::string_view text) {
  // The empty test comes first because front() and back() need a character. "3d-knob" passes;
  // "-knob" and "knob-" do not.
  if (text.empty() || text.front() == '-' || text.back() == '-') return false;
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return is_digit(c) || is_lower(c) || c == '-'; });
}

// Without a colon both numbers stay unset, so one message covers every failure. "12ab:00f" gives
// 0x12AB and 0x000F; "1:2:3" fails because its second part still holds a colon.
std::expected<UsbId, CatalogError> parse_usb(std::string_view text) {
  const std::size_t colon = text.find(':');
  std::optional<std::uint16_t> vendor;
  std::optional<std::uint16_t> product;
  if (colon != std::string_view::npos) {
    vendor = parse_u16(text.substr(0, colon), 16);
    product = parse_u16(text.substr(colon + 1), 16);
  }
  if (!vendor || !product) return fail(fmt::format("USB id `{}` is not `VID:PID` in hex", text));
  return UsbId{*vendor, *product};
}

std::expected<void, CatalogError> check_table(std::string_view kind, const RegistryTable& table) {
  // Which id holds each number so far; the views point into `table`.
  std::map<std::uint16_t, std::string_view> taken;
  for (const auto& [id, number] : table) {
    if (!valid_id(id)) return fail(fmt::format("{} id `{}` is not lowercase kebab-case", kind, id));
    if (number == 0) {
      return fail(fmt::format("{} `{}` uses 0, which is reserved for unknown", kind, id));
    }
    // emplace leaves an existing entry alone, so on a clash `earlier` is the id that took the
    // number first, and the message can name both.
    const auto [earlier, fresh] = taken.emplace(number, id);
    if (!fresh) {
      return fail(
          fmt::format("{} number {} is used by `{}` and `{}`", kind, number, earlier->second, id));
    }
  }
  return {};
}

std::expected<Catalog, CatalogError> Catalog::parse(std::string_view registry_text,
                                                    std::span<const ProductText> products) {
  auto registry = read_registry(registry_text);
  if (!registry) return fail(fmt::format("registry.toml: {}", registry.error()));
  // The tables are checked before any product is built, so the numbers copied into products and
  // boards are non-zero and belong to one id within their table.
  if (auto ok = check_table("product", registry->products); !ok) return std::unexpected(ok.error());
  if (auto ok = check_table("board", registry->boards); !ok) return std::unexpected(ok.error());

  Catalog catalog;
  for (const auto& entry : products) {
    auto product = build_product(entry, *registry);
    if (!product) return std::unexpected(product.error());
    catalog.products.push_back(std::move(*product));
  }
  return catalog;
}

// Boards may share a USB pair; it is listed once, at the place where it first appears.
std::vector<UsbId> Catalog::usb_ids() const {
  std::vector<UsbId> ids;
  for (const auto& product : products) {
    for (const auto& board : product.boards) {
      for (const auto& pair : board.usb) {
        if (std::find(ids.begin(), ids.end(), pair) == ids.end()) ids.push_back(pair);
      }
    }
  }
  return ids;
}

std::optional<ProductBoard> Catalog::product_board(std::uint16_t product_number,
                                                   std::uint16_t board_number) const {
  // Numbers are never 0 in a parsed catalog; the explicit test keeps an
  // unknown or legacy device from matching whatever the lists hold.
  if (product_number == 0 || board_number == 0) return std::nullopt;
  const Product* product = product_by_number(product_number);
  if (product == nullptr) return std::nullopt;
  // Searched within this product alone: a board number that exists only under another product
  // gives nothing.
  const Board* board = product->board_by_number(board_number);
  if (board == nullptr) return std::nullopt;
  return ProductBoard{*product, *board};
}

// Null when no product has the number.
const Product* Catalog::product_by_number(std::uint16_t number) const {
  const auto found = std::find_if(products.begin(), products.end(),
                                  [&](const Product& product) { return product.number == number; });
  return found == products.end() ? nullptr : &*found;
}

const Product* Catalog::product_by_id(std::string_view id) const {
  const auto found = std::find_if(products.begin(), products.end(),
                                  [&](const Product& product) { return product.id == id; });
  return found == products.end() ? nullptr : &*found;
}

}  // namespace catalog
