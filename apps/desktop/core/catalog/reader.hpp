#pragma once

// The shapes of the two catalog texts and their strict reader: TOML through
// toml++, then every fixed-shape table checked for unknown and missing keys,
// value types, the 16-bit number range and the allowed words. These shapes
// exist only while a catalog is parsed; the checks on their content (ids,
// names, model, USB ids, build facts) are the catalog's.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.hpp"

namespace catalog {

struct RawRegistry {
  RegistryTable products;
  RegistryTable boards;
};

struct RawFirmware {
  std::string crate;
  std::string artifact;
  std::string min_protocol;
  std::optional<FirmwareBuild> build;
};

struct RawBoard {
  std::string display_name;
  FlashMethod flash = FlashMethod::Espflash;
  std::vector<std::string> usb;
  RawFirmware firmware;
};

struct RawProduct {
  std::string display_name;
  std::string short_name;
  std::string model;
  std::string image;  // empty when the text gives none
  std::optional<ControlLayout> control_layout;
  std::vector<std::string> required_capabilities;
  std::map<std::string, RawBoard, std::less<>> boards;  // ascending by id
};

// The error is the reader's own description (syntax, missing or unknown key,
// wrong type, number out of range, unknown word), without a file name.
std::expected<RawRegistry, std::string> read_registry(std::string_view text);
std::expected<RawProduct, std::string> read_product(std::string_view text);

}  // namespace catalog
