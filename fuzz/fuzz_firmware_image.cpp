// The firmware image check over arbitrary bytes: it ends with an image or one
// of its error texts, and an image it accepts holds the records it reports.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "firmware/bundle.hpp"
#include "firmware/marker.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto image = firmware_bundle::FirmwareImage::parse(bytes);
  if (!image) return 0;
  if (image->bytes.data() != data || image->bytes.size() != size) std::abort();
  if (!firmware_marker::is_triple(image->version)) std::abort();
  return 0;
}
