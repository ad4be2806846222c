/*
 * Checks the Base64 text against known encodings and the PNG encoder by a round trip through
 * libpng's own reader. Comparing decoded pixels instead of file bytes keeps the test independent
 * of how libpng compresses.
 */
#include "platform/png.hpp"

#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

namespace {

using platform::png::base64;
using platform::png::encode_rgba;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(Base64, RfcExamplesAndEveryByte) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The lengths 0 to 6 cover each remainder modulo 3, and so each form of padding.
  const Case cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) EXPECT_EQ(base64(bytes_of(c.in)), c.out) << c.in;
  // These bits split into 62, 63, 62, 63, the two symbols outside letters and digits.
  EXPECT_EQ(base64(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  const std::string encoded = base64(all);
  EXPECT_EQ(encoded.size(), 4u * ((256 + 2) / 3));
  EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
  // 256 is 85 × 3 + 1, so the last byte, 0xFF, stands alone and takes two padding signs.
  EXPECT_EQ(encoded.substr(encoded.size() - 4), "/w==");
}

TEST(PngEncoding, WritesAFileThatDecodesToTheSamePixels) {
  const std::uint32_t width = 3, height = 2;
  std::vector<std::uint8_t> pixels;
  for (std::uint32_t i = 0; i < width * height; ++i) {
    // Red and blue change with each pixel, so swapped channels, rows or columns would not compare
    // equal.
    pixels.insert(pixels.end(), {static_cast<std::uint8_t>(i * 40), 7, static_cast<std::uint8_t>(255 - i), 128});
  }
  const auto file = encode_rgba(width, height, pixels);
  ASSERT_TRUE(file.has_value());
  ASSERT_GE(file->size(), 8u);
  EXPECT_EQ(std::vector<std::uint8_t>(file->begin(), file->begin() + 8),
            (std::vector<std::uint8_t>{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_memory(&image, file->data(), file->size()), 0);
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it.
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
  ASSERT_NE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr), 0);
  EXPECT_EQ(decoded, pixels);
}

TEST(PngEncoding, RefusesPixelsThatDoNotMatchTheSize) {
  // One byte short of the 16 needed; the last case is one byte over its 4.
  EXPECT_FALSE(encode_rgba(2, 2, std::vector<std::uint8_t>(15)).has_value());
  EXPECT_FALSE(encode_rgba(0, 0, {}).has_value());
  EXPECT_FALSE(encode_rgba(1, 1, std::vector<std::uint8_t>(5)).has_value());
}

}  // namespace
