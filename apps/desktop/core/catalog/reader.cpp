/*
 * Turns the TOML text of the registry or of one product into plain records. Key names, value
 * types, the 16-bit range of the registry numbers and the fixed words are checked here, while ids,
 * USB pairs and versions are passed on as written. `Fields` wraps each fixed-shape table and
 * refuses unlisted keys before a value is taken, and nested tables are read by a function of their
 * own, from product to board to firmware to build. The first fault ends the reading and is
 * returned as a text that, except for syntax errors, names the dotted path of the key.
 */
#include "catalog/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <utility>

#include <toml++/toml.h>

namespace catalog {
namespace {

using Error = std::string;

std::string join_path(std::string_view path, std::string_view key) {
  // An empty path stands for the document root, so a top-level key is reported as `image`, without
  // a leading dot, and a nested one as `boards.c3-supermini.flash`.
  if (path.empty()) return std::string(key);
  return fmt::format("{}.{}", path, key);
}

// toml++ reports its own failures by throwing; nothing of that leaves here.
std::expected<toml::table, Error> parse_toml(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    // The library keeps the position apart from its description, so it is added to the text here.
    // Repeated keys arrive by this route too, since TOML forbids them.
    const auto& at = error.source().begin;
    return std::unexpected(fmt::format("{} (line {}, column {})", error.description(), at.line,
                                       at.column));
  }
}

// One fixed-shape table: every key must be one of `known`; values are taken
// by name with their type checked.
class Fields {
 public:
  // The list is copied because the array behind an initializer_list lasts only as long as the
  // constructor call. The views in it may be kept, as the callers pass string literals.
  Fields(const toml::table& table, std::string path, std::initializer_list<std::string_view> known)
      : table_(table), path_(std::move(path)), known_(known.begin(), known.end()) {}

  // Callers run this as their first step, so a misspelt key is reported as unknown and not as the
  // correct key missing.
  std::expected<void, Error> no_unknown_keys() const {
    for (const auto& [key, node] : table_) {
      (void)node;
      if (std::find(known_.begin(), known_.end(), key.str()) == known_.end()) {
        return std::unexpected(fmt::format("unknown key `{}`", join_path(path_, key.str())));
      }
    }
    return {};
  }

  // A required value of the target's type.
  template <typename T>
  std::expected<void, Error> read(std::string_view key, T& target) const {
    const toml::node* node = table_.get(key);
    if (node == nullptr) return std::unexpected(fmt::format("missing key `{}`", path(key)));
    // The type of `target` selects the `as` overload, so reading a new kind of value means adding
    // an overload below.
    return as(*node, key, target);
  }

  // Left as it is when the key is absent.
  template <typename T>
  std::expected<void, Error> read_optional(std::string_view key, T& target) const {
    const toml::node* node = table_.get(key);
    // Success with an untouched target: callers start with nullptr or an empty optional and
    // afterwards test for that to see whether the key was there.
    if (node == nullptr) return {};
    return as(*node, key, target);
  }

  std::string path(std::string_view key) const { return join_path(path_, key); }

 private:
  std::expected<void, Error> as(const toml::node& node, std::string_view key,
                                std::string& target) const {
    if (!node.is_string()) return std::unexpected(type_error(key, "a string"));
    target = node.as_string()->get();
    return {};
  }

  std::expected<void, Error> as(const toml::node& node, std::string_view key,
                                std::optional<std::string>& target) const {
    return as(node, key, target.emplace());
  }

  std::expected<void, Error> as(const toml::node& node, std::string_view key,
                                std::vector<std::string>& target) const {
    const toml::array* array = node.as_array();
    // All elements are checked before the target is changed, so a mixed array such as
    // `["303A:1001", 4097]` leaves it as it was. An empty array passes.
    const bool strings = array != nullptr && std::all_of(array->begin(), array->end(),
                                                         [](const toml::node& element) {
                                                           return element.is_string();
                                                         });
    if (!strings) return std::unexpected(type_error(key, "an array of strings"));
    target.clear();
    for (const auto& element : *array) target.push_back(element.as_string()->get());
    return {};
  }

  std::expected<void, Error> as(const toml::node& node, std::string_view key,
                                const toml::table*& target) const {
    // The pointer leads into the parsed document, so it is valid only while that document lives.
    target = node.as_table();
    if (target == nullptr) return std::unexpected(type_error(key, "a table"));
    return {};
  }

  Error type_error(std::string_view key, std::string_view kind) const {
    return fmt::format("`{}` must be {}", path(key), kind);
  }

  // Borrowed, not owned: the parsed document must outlive this object.
  const toml::table& table_;
  std::string path_;
  std::vector<std::string_view> known_;
};

// An id table: any key, every value a number that fits 16 bits unsigned.
std::expected<void, Error> read_id_table(const toml::table& table, std::string_view path,
                                         RegistryTable& out) {
  for (const auto& [key, node] : table) {
    const auto* integer = node.as_integer();
    // A value that is no integer becomes -1, so the one range check below refuses a wrong type, a
    // negative number and anything above 65535 with the same message. Zero passes here;
    // `check_table` is what refuses it.
    const std::int64_t value = integer != nullptr ? integer->get() : -1;
    if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
      return std::unexpected(fmt::format("`{}` must be an integer from 0 to 65535",
                                         join_path(path, key.str())));
    }
    out.emplace(key.str(), static_cast<std::uint16_t>(value));
  }
  return {};
}

using Step = std::function<std::expected<void, Error>()>;

// Runs the steps in order; the first failure ends the run and is the result.
std::expected<void, Error> first_failure(std::initializer_list<Step> steps) {
  // Steps run one at a time and only while all before them succeeded, so a later step may rely on
  // what an earlier one filled in, such as a table pointer that is null until its `read` has run.
  for (const auto& step : steps) {
    if (auto ok = step(); !ok) return ok;
  }
  return {};
}

// `from_word` decides what is accepted, while `expected_word` serves only the message. An enum
// that gains a second word needs both brought up to date. On failure `target` keeps its value.
template <typename T>
std::expected<void, Error> word_of(const std::string& text, const std::string& path,
                                   std::optional<T> (*from_word)(std::string_view),
                                   std::string_view expected_word, T& target) {
  const auto value = from_word(text);
  if (!value) {
    return std::unexpected(
        fmt::format("unknown value `{}` for `{}` (expected `{}`)", text, path, expected_word));
  }
  target = *value;
  return {};
}

std::expected<FirmwareBuild, Error> read_build(const toml::table& table, const std::string& path) {
  const Fields fields(table, path, {"target", "features"});
  FirmwareBuild out;
  auto ok = first_failure({[&] { return fields.no_unknown_keys(); },
                [&] { return fields.read("target", out.target); },
                [&] { return fields.read("features", out.features); }});
  if (!ok) return std::unexpected(ok.error());
  return out;
}

std::expected<RawFirmware, Error> read_firmware(const toml::table& table, const std::string& path) {
  const Fields fields(table, path, {"crate", "artifact", "min_protocol", "build"});
  RawFirmware out;
  const toml::table* build = nullptr;
  auto ok = first_failure({[&] { return fields.no_unknown_keys(); },
                [&] { return fields.read("crate", out.crate); },
                [&] { return fields.read("artifact", out.artifact); },
                [&] { return fields.read("min_protocol", out.min_protocol); },
                [&] { return fields.read_optional("build", build); }});
  if (!ok) return std::unexpected(ok.error());
  // Read after the firmware table's own keys, so a missing `crate` is reported before any fault
  // inside `build`. Without the table `out.build` is left unset.
  if (build != nullptr) {
    auto parsed = read_build(*build, fields.path("build"));
    if (!parsed) return std::unexpected(parsed.error());
    out.build = std::move(*parsed);
  }
  return out;
}

std::expected<RawBoard, Error> read_board(const toml::table& table, const std::string& path) {
  const Fields fields(table, path, {"display_name", "flash", "usb", "firmware"});
  RawBoard out;
  std::string flash;
  const toml::table* firmware = nullptr;
  auto ok = first_failure({[&] { return fields.no_unknown_keys(); },
                [&] { return fields.read("display_name", out.display_name); },
                [&] { return fields.read("flash", flash); },
                [&] {
                  // Has to come after the step that reads `flash`, since the string is still empty
                  // until then.
                  return word_of(flash, fields.path("flash"), flash_method_from_word,
                                 word(FlashMethod::Espflash), out.flash);
                },
                [&] { return fields.read("usb", out.usb); },
                [&] { return fields.read("firmware", firmware); }});
  if (!ok) return std::unexpected(ok.error());
  // `firmware` is a required key, so the pointer cannot be null once the steps have succeeded.
  auto parsed = read_firmware(*firmware, fields.path("firmware"));
  if (!parsed) return std::unexpected(parsed.error());
  out.firmware = std::move(*parsed);
  return out;
}

}  // namespace

std::expected<RawRegistry, std::string> read_registry(std::string_view text) {
  auto document = parse_toml(text);
  if (!document) return std::unexpected(document.error());
  const Fields fields(*document, "", {"products", "boards"});
  RawRegistry out;
  const toml::table* products = nullptr;
  const toml::table* boards = nullptr;
  // The order decides which fault is named when there are several: all of `products` is read
  // before `boards` is looked at. Each id table step dereferences the pointer set by the step
  // before it.
  auto ok = first_failure({[&] { return fields.no_unknown_keys(); },
                [&] { return fields.read("products", products); },
                [&] { return read_id_table(*products, "products", out.products); },
                [&] { return fields.read("boards", boards); },
                [&] { return read_id_table(*boards, "boards", out.boards); }});
  if (!ok) return std::unexpected(ok.error());
  return out;
}

std::expected<RawProduct, std::string> read_product(std::string_view text) {
  auto document = parse_toml(text);
  if (!document) return std::unexpected(document.error());
  const Fields fields(*document, "",
                      {"display_name", "short_name", "model", "image", "control_layout",
                       "required_capabilities", "boards"});
  RawProduct out;
  std::optional<std::string> image;
  std::optional<std::string> layout;
  const toml::table* boards = nullptr;
  auto ok = first_failure({[&] { return fields.no_unknown_keys(); },
                [&] { return fields.read("display_name", out.display_name); },
                [&] { return fields.read("short_name", out.short_name); },
                [&] { return fields.read("model", out.model); },
                [&] { return fields.read_optional("image", image); },
                [&] { return fields.read_optional("control_layout", layout); },
                [&]() -> std::expected<void, Error> {
                  if (!layout) return {};
                  // `word_of` fills a plain enum value, while the record holds an optional, so the
                  // result goes through this local and is stored only when the word is known.
                  ControlLayout value{};
                  auto known = word_of(*layout, fields.path("control_layout"),
                                       control_layout_from_word,
                                       word(ControlLayout::RotaryThreeButton), value);
                  if (known) out.control_layout = value;
                  return known;
                },
                [&] {
                  return fields.read("required_capabilities", out.required_capabilities);
                },
                [&] { return fields.read("boards", boards); }});
  if (!ok) return std::unexpected(ok.error());
  // From here on a missing `image` key and an empty name are the same.
  out.image = image.value_or("");

  // Board ids are free keys, so `Fields` cannot list them; each entry is checked by hand to be a
  // table and then read under its own path. Whether the registry knows the id is not decided here.
  for (const auto& [key, node] : *boards) {
    const std::string path = join_path("boards", key.str());
    const toml::table* board_table = node.as_table();
    if (board_table == nullptr) return std::unexpected(fmt::format("`{}` must be a table", path));
    auto board = read_board(*board_table, path);
    if (!board) return std::unexpected(board.error());
    out.boards.emplace(key.str(), std::move(*board));
  }
  return out;
}

}  // namespace catalog
