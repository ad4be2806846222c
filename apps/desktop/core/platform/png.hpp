#pragma once

// Pictures as the web interface takes them: PNG files and Base64 text for
// data URLs.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace platform::png {

// Standard Base64 (RFC 4648 alphabet, "=" padding): 4 × ⌈n / 3⌉ characters.
std::string base64(std::span<const std::uint8_t> bytes);

// A PNG file of an 8-bit RGBA image, rows top to bottom with no padding
// (width × 4 bytes each). None when the sizes do not match the pixels or the
// encoder fails.
std::optional<std::vector<std::uint8_t>> encode_rgba(std::uint32_t width, std::uint32_t height,
                                                     std::span<const std::uint8_t> pixels);

}  // namespace platform::png
