#pragma once

// The firmware images the companion carries, each checked once: a
// little-endian ELF32 RISC-V file holding exactly one valid identity record
// and one matching version record. Images are never copied; an image refers
// to bytes that live as long as the program (the ones compiled into it).

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "morvel-model/version.hpp"

namespace firmware_bundle {

struct FirmwareImage {
  std::span<const std::uint8_t> bytes;  // the whole image; its size is what the user sees
  std::string version;                  // triple form, from the identity record
  morvel_model::version::ProtocolVersion min_protocol;
  std::uint16_t product = 0;  // catalog product number
  std::uint16_t board = 0;    // catalog board number

  // Reads the header and the two records; the error is one fixed sentence.
  static std::expected<FirmwareImage, std::string> parse(std::span<const std::uint8_t> bytes);
};

struct FirmwareBundle {
  // Ascending by (product, board), no pair twice. Empty: no firmware in this build.
  std::vector<FirmwareImage> images;

  // Checks every image in list order (the first failure is the result), then
  // sorts them and refuses a pair that appears twice.
  static std::expected<FirmwareBundle, std::string> parse(
      std::span<const std::span<const std::uint8_t>> images);

  // The image for this product and board, or null.
  const FirmwareImage* image_for(std::uint16_t product, std::uint16_t board) const;
};

}  // namespace firmware_bundle
