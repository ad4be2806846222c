/*
 * Exposes the embedded firmware images as a list of byte spans and as one parsed bundle shared by
 * the whole program. The bundle is parsed on the first request, from the list; a list that does
 * not parse ends the program with the parser's sentence in the message.
 */
#include "firmware/bundle_embedded.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/debug_text.hpp"
#include "base/embedded_files.hpp"
#include "base/fatal.hpp"

MORVEL_EMBEDDED_FILES(morvel_firmware_images);

// The build says which images it embedded.
#ifndef MORVEL_FIRMWARE_STAND_IN
#error "MORVEL_FIRMWARE_STAND_IN must be defined by the build"
#endif

namespace firmware {

std::span<const std::span<const std::uint8_t>> embedded_image_list() {
  // Built once and kept, because the returned span refers to this vector's storage.
  static const std::vector<std::span<const std::uint8_t>> IMAGES = [] {
    std::vector<std::span<const std::uint8_t>> images;
    for (const auto& entry : std::span(morvel_firmware_images, morvel_firmware_images_count)) {
      images.push_back(entry.bytes());
    }
    return images;
  }();
  return IMAGES;
}

bool embedded_images_are_stand_in() { return MORVEL_FIRMWARE_STAND_IN != 0; }

firmware_bundle::FirmwareBundle parse_bundle_or_stop(
    std::span<const std::span<const std::uint8_t>> images) {
  auto bundle = firmware_bundle::FirmwareBundle::parse(images);
  if (!bundle) {
    base::fatal(
        fmt::format("build-validated firmware images: {}", base::debug_text::quoted(bundle.error())));
  }
  return std::move(*bundle);
}

const firmware_bundle::FirmwareBundle& bundled_images() {
  // Callers may keep references and image pointers, since this object stays until program exit.
  static const firmware_bundle::FirmwareBundle IMAGES = parse_bundle_or_stop(embedded_image_list());
  return IMAGES;
}

}  // namespace firmware
