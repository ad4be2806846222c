/*
 * Tests the firmware images that are really built into the program. They compare the parsed bundle
 * with expected values and the catalog, the embedded bytes with the files on disk, and those files
 * with what readelf reports. The last test feeds a broken list to the parsing step and expects the
 * process to end.
 */
#include "firmware/bundle_embedded.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalog/catalog.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;

// The image files the build checked and embedded, in build order.
std::vector<std::string> image_files() {
  std::ifstream list(MORVEL_FIRMWARE_IMAGE_LIST);
  std::vector<std::string> files;
  for (std::string line; std::getline(list, line);) {
    if (!line.empty()) files.push_back(line);
  }
  return files;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BundledFirmware, CarriesTheImageForNuboOnC3SuperMini) {
  const auto& bundle = firmware::bundled_images();
  // Fatal on mismatch, because the next line indexes the first image.
  ASSERT_EQ(bundle.images.size(), 1u);
  const auto& image = bundle.images[0];
  EXPECT_EQ(image.product, 1);
  EXPECT_EQ(image.board, 1);
  EXPECT_EQ(image.version, "0.1.4");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(image.min_protocol, (morvel_model::version::ProtocolVersion{0, 1}));

  EXPECT_EQ(bundle.image_for(1, 1), &image);
  EXPECT_EQ(bundle.image_for(1, 2), nullptr);
  EXPECT_EQ(bundle.image_for(0, 0), nullptr);

  // The image is for an entry of the built-in catalog and speaks what that
  // board's firmware is listed with.
  const auto entry = catalog::Catalog::embedded().product_board(image.product, image.board);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->product.id, "nubo");
  EXPECT_EQ(entry->board.id, "c3-supermini");
  EXPECT_EQ(entry->board.firmware.min_protocol, image.min_protocol);
}

TEST(BundledFirmware, EmbedsTheCheckedImageFilesByteForByte) {
  const auto files = image_files();
  const auto list = firmware::embedded_image_list();
  // The sizes must agree before the loop, which indexes both lists with the same number.
  ASSERT_EQ(list.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto expected = read_file(files[i]);
    // A file that cannot be opened reads as empty; without this check it would pass against an
    // empty embedded image.
    ASSERT_FALSE(expected.empty()) << files[i];
    EXPECT_TRUE(std::equal(list[i].begin(), list[i].end(), expected.begin(), expected.end()))
        << files[i];
  }
  // The bundle refers to those embedded bytes rather than a copy.
  EXPECT_EQ(firmware::bundled_images().images[0].bytes.data(), list[0].data());
}

TEST(BundledFirmware, ImageFilesAreElf32LittleEndianRiscVToBinaryTools) {
  for (const auto& file : image_files()) {
    // Error output is merged into the pipe so that the checks for "Warning" and "Error" see it
    // too. The quotes keep a path with spaces in one piece.
    const std::string command = "readelf -h -l -S -W '" + file + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[512];
    // Reads until a block comes back with zero bytes, appending just the n bytes received, since
    // the buffer is not NUL-terminated.
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_THAT(output, HasSubstr("ELF32"));
    EXPECT_THAT(output, HasSubstr("little endian"));
    EXPECT_THAT(output, HasSubstr("RISC-V"));
    EXPECT_THAT(output, Not(HasSubstr("Warning")));
    EXPECT_THAT(output, Not(HasSubstr("Error")));
  }
}

TEST(BundledFirmware, InvalidBuiltInImagesStopTheProgramNamingTheFault) {
  // Two bytes are fewer than the 52 of a header, so the very first check refuses them.
  const std::vector<std::uint8_t> not_an_image = {'M', 'Z'};
  const std::vector<std::span<const std::uint8_t>> list = {not_an_image};
  // The statement runs in a child process, so its end does not stop the test run; the matcher is
  // applied to what the child wrote to standard error.
  EXPECT_DEATH(firmware::parse_bundle_or_stop(list),
               HasSubstr("build-validated firmware images: \"firmware must be a little-endian "
                         "ELF32 RISC-V image\""));
}

}  // namespace
