/*
 * Turns bytes into Base64 text and raw RGBA pixels into an in-memory PNG file. The two functions
 * are independent and keep no state; encode_rgba checks the dimensions against the pixel count
 * before libpng reads the buffer.
 */
#include "platform/png.hpp"

#include <png.h>

#include <limits>

namespace platform::png {

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t at = 0;
  // Adding to the index avoids subtracting from the size, which would wrap for inputs under three
  // bytes.
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[at]} << 16) | (std::uint32_t{bytes[at + 1]} << 8) | bytes[at + 2];
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += ALPHABET[(group >> 6) & 0x3F];
    out += ALPHABET[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - at;
  if (rest > 0) {
    // Missing bytes count as zero bits: "f" (0x66) gives indexes 25 and 32, hence "Zg==".
    std::uint32_t group = std::uint32_t{bytes[at]} << 16;
    if (rest == 2) group |= std::uint32_t{bytes[at + 1]} << 8;
    out += ALPHABET[(group >> 18) & 0x3F];
    out += ALPHABET[(group >> 12) & 0x3F];
    out += rest == 2 ? ALPHABET[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> pixels) {
  // The row stride, width × 4, must fit libpng's signed 32-bit type.
  if (width == 0 || height == 0 || width > std::numeric_limits<std::int32_t>::max() / 4) return std::nullopt;
  // Dividing first bounds the product before it is computed; the product then catches leftover
  // bytes, such as 5 for a 1 × 1 image.
  if (pixels.size() / 4 / width != height || pixels.size() != std::size_t{width} * height * 4) return std::nullopt;
  // The simplified interface reports errors through the image record rather
  // than by jumping out of the encoder, so nothing here is skipped on failure.
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  const auto stride = static_cast<png_int_32>(width * 4);
  png_alloc_size_t size = 0;
  // With no buffer, libpng only reports the size needed.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), stride, nullptr) == 0 || size == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), stride, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

}  // namespace platform::png
