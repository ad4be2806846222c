/*
 * Checks raw firmware images and collects them into a sorted bundle. An image goes through the
 * header check, the identity record search and the version record search in that order, and the
 * first step that fails decides the error sentence. A bundle puts its images through this one by
 * one, then sorts them by product and board and refuses equal neighbours. Parsed images keep a
 * span into the caller's bytes, so those bytes must outlive them.
 */
#include "firmware/bundle.hpp"

#include <algorithm>
#include <optional>
#include <string_view>

#include "firmware/marker.hpp"

namespace firmware_bundle {
namespace {

constexpr std::size_t ELF32_HEADER_SIZE = 52;
constexpr std::uint8_t ELFCLASS32 = 1;
constexpr std::uint8_t ELFDATA2LSB = 1;
constexpr std::uint16_t EM_RISCV = 243;

// Only what tells the file is for the device's processor: the flashing tool
// reads the rest.
bool riscv_elf32_le(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < ELF32_HEADER_SIZE) return false;
  if (bytes[0] != 0x7F || bytes[1] != 'E' || bytes[2] != 'L' || bytes[3] != 'F') return false;
  if (bytes[4] != ELFCLASS32 || bytes[5] != ELFDATA2LSB) return false;
  // Low byte first: 0xF3 at 18 and 0x00 at 19 give 243. The size test above keeps these reads
  // inside the span.
  const auto machine = static_cast<std::uint16_t>(bytes[18] | (bytes[19] << 8));
  return machine == EM_RISCV;
}

bool identity_grammar(std::string_view text) {
  return firmware_marker::parse_image_identity(text).has_value();
}

}  // namespace

std::expected<FirmwareImage, std::string> FirmwareImage::parse(std::span<const std::uint8_t> bytes) {
  using namespace firmware_marker;
  if (!riscv_elf32_le(bytes)) {
    return std::unexpected("firmware must be a little-endian ELF32 RISC-V image");
  }

  const auto identity_record = find_record(bytes, 0, IDENTITY_PREFIX, IDENTITY_WINDOW,
                                           identity_grammar);
  if (!identity_record) return std::unexpected("firmware has no identity record");
  // Resumes one prefix length after the first hit, so the same record is not found again but a
  // second valid one is, even if it repeats the same text.
  if (find_record(bytes, identity_record->offset + IDENTITY_PREFIX.size(), IDENTITY_PREFIX,
                  IDENTITY_WINDOW, identity_grammar)) {
    return std::unexpected("firmware has ambiguous identity records");
  }
  // The grammar accepted this text a moment ago.
  const ImageIdentity identity = *parse_image_identity(identity_record->text);

  // The version record may come anywhere, before the identity record too.
  const auto version_record = find_record(bytes, 0, VERSION_PREFIX, VERSION_WINDOW, is_triple);
  if (!version_record) return std::unexpected("firmware has no version marker");
  // The texts are compared, not the numbers: 00.1.4 does not match an identity that says 0.1.4. A
  // second valid version record is refused even when it agrees.
  if (version_record->text != identity.version ||
      find_record(bytes, version_record->offset + VERSION_PREFIX.size(), VERSION_PREFIX,
                  VERSION_WINDOW, is_triple)) {
    return std::unexpected("firmware has ambiguous or differing version records");
  }

  return FirmwareImage{bytes, identity.version, identity.min_protocol, identity.product,
                       identity.board};
}

std::expected<FirmwareBundle, std::string> FirmwareBundle::parse(
    std::span<const std::span<const std::uint8_t>> images) {
  FirmwareBundle bundle;
  bundle.images.reserve(images.size());
  for (const auto bytes : images) {
    auto image = FirmwareImage::parse(bytes);
    if (!image) return std::unexpected(image.error());
    bundle.images.push_back(std::move(*image));
  }
  const auto pair = [](const FirmwareImage& image) {
    return std::pair{image.product, image.board};
  };
  std::stable_sort(bundle.images.begin(), bundle.images.end(),
                   [&](const FirmwareImage& a, const FirmwareImage& b) { return pair(a) < pair(b); });
  // Sorting has put equal pairs side by side, so comparing neighbours finds every duplicate.
  const auto twice = std::adjacent_find(
      bundle.images.begin(), bundle.images.end(),
      [&](const FirmwareImage& a, const FirmwareImage& b) { return pair(a) == pair(b); });
  if (twice != bundle.images.end()) return std::unexpected("duplicate firmware product/board pair");
  return bundle;
}

const FirmwareImage* FirmwareBundle::image_for(std::uint16_t product, std::uint16_t board) const {
  const auto found = std::find_if(images.begin(), images.end(), [&](const FirmwareImage& image) {
    return image.product == product && image.board == board;
  });
  // The pointer leads into the bundle's own vector, so it is good only while the bundle lives and
  // the vector is unchanged.
  return found == images.end() ? nullptr : &*found;
}

}  // namespace firmware_bundle
