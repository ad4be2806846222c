/*
 * Tests the image and bundle parsers on small images put together in memory. Helpers build a
 * 52-byte header and NUL-terminated records, and join them in the order each case gives. Tables of
 * cases then compare the parser's error sentence, or "(parsed)", with the expected one. The bundle
 * tests use the same helpers to check sorting, lookup, duplicates and which failure is reported
 * first.
 */
#include "firmware/bundle.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using firmware_bundle::FirmwareBundle;
using firmware_bundle::FirmwareImage;
using Bytes = std::vector<std::uint8_t>;

// These sentences are spelled out here instead of shared with the parser, so a change of wording
// there makes the tests fail.
constexpr std::string_view NO_IDENTITY = "firmware has no identity record";
constexpr std::string_view AMBIGUOUS_IDENTITY = "firmware has ambiguous identity records";
constexpr std::string_view NO_VERSION = "firmware has no version marker";
constexpr std::string_view BAD_VERSION = "firmware has ambiguous or differing version records";
constexpr std::string_view BAD_HEADER = "firmware must be a little-endian ELF32 RISC-V image";

// Only the fields the check reads are set; the rest stays zero.
Bytes elf_header(std::uint8_t elf_class = 1, std::uint8_t data = 1, std::uint16_t machine = 243) {
  Bytes header(52, 0);
  header[0] = 0x7F;
  header[1] = 'E';
  header[2] = 'L';
  header[3] = 'F';
  header[4] = elf_class;
  header[5] = data;
  // Stored low byte first: the default 243 becomes 0xF3 then 0x00.
  header[18] = static_cast<std::uint8_t>(machine);
  header[19] = static_cast<std::uint8_t>(machine >> 8);
  return header;
}

std::string identity(std::string_view text) {
  // The NUL is added as a single character, because one at the end of a string literal would be
  // dropped in the conversion. It ends the record; without it the text is not accepted.
  return "MORVEL-FW-IDENTITY:" + std::string(text) + '\0';
}

std::string version(std::string_view text) {
  return "MORVEL-FW-VERSION:" + std::string(text) + '\0';
}

// Code and data around the records, as in a real image.
const std::string FILLER = std::string("\x13\x00\x00\x00\x6f\x00\x00\x00", 8) + "text";

Bytes image(std::initializer_list<std::string> pieces, Bytes header = elf_header()) {
  // The header is a by-value copy and the pieces are appended to it, so the first piece starts at
  // byte 52 with the default header.
  for (const auto& piece : pieces) header.insert(header.end(), piece.begin(), piece.end());
  return header;
}

std::string error_of(const Bytes& bytes) {
  const auto parsed = FirmwareImage::parse(bytes);
  // Success gets a text of its own, which lets one string column in the case tables cover both
  // outcomes.
  return parsed ? "(parsed)" : parsed.error();
}

TEST(FirmwareImage, ReadsTheRecordsAndRefersToTheImageBytes) {
  // Values at their limits: 4294967295 is the largest 32-bit number and 65535 the largest 16-bit
  // one. The board is written 0300 and must read as decimal 300, not as octal.
  const Bytes bytes = image({FILLER, identity("p=7;b=0300;v=10.0.4294967295;m=2.65535"), FILLER,
                             version("10.0.4294967295"), FILLER});
  const auto parsed = FirmwareImage::parse(bytes);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->product, 7);
  EXPECT_EQ(parsed->board, 300);
  EXPECT_EQ(parsed->version, "10.0.4294967295");
  EXPECT_EQ(parsed->min_protocol, (morvel_model::version::ProtocolVersion{2, 65535}));
  // Equal addresses, not just equal contents, show that the image was not copied.
  EXPECT_EQ(parsed->bytes.data(), bytes.data());
  EXPECT_EQ(parsed->bytes.size(), bytes.size());
}

TEST(FirmwareImage, HeaderMustBeLittleEndianElf32RiscV) {
  const std::initializer_list<std::string> records = {identity("p=1;b=1;v=0.1.4;m=0.1"),
                                                      version("0.1.4")};
  const Bytes header = elf_header();
  Bytes bad_magic = header;
  bad_magic[3] = 'G';
  // The first case is one byte short of a header. In the case with 0xF300 the bytes are 0x00 then
  // 0xF3, so reading low byte first gives 62208 instead of 243. The cases built with records carry
  // valid ones, leaving the header as the sole reason to fail.
  const Bytes cases[] = {
      Bytes(header.begin(), header.begin() + 51),
      Bytes{},
      image(records, elf_header(2)),       // 64-bit
      image(records, elf_header(1, 2)),    // big-endian
      image(records, elf_header(1, 1, 62)),  // x86-64
      image(records, elf_header(1, 1, 0xF300)),  // RISC-V written big-endian
      image(records, bad_magic),
  };
  for (const auto& bytes : cases) {
    // The image size is printed on failure to help tell the cases apart.
    EXPECT_EQ(error_of(bytes), BAD_HEADER) << bytes.size();
  }
  // 52 bytes are a whole header; what fails then is the missing record.
  EXPECT_EQ(error_of(elf_header()), NO_IDENTITY);
}

TEST(FirmwareImage, IdentityRecordMustBeValidAndAlone) {
  const std::string good = identity("p=1;b=1;v=0.1.4;m=0.1");
  const std::string v = version("0.1.4");
  // Leading zeros stretch a valid text to the window's edge: 63 bytes and a NUL.
  const std::string longest = "p=1;b=1;v=0.1.4;m=0." + std::string(42, '0') + "1";
  ASSERT_EQ(longest.size(), 63u);
  struct Case {
    std::initializer_list<std::string> pieces;
    std::string_view error;
  };
  // The case built with substr(20) has one more zero than the longest text: 21 characters plus 43
  // make 64, so its NUL is the 65th byte and falls outside the window. Product 65536 is one more
  // than 16 bits hold. In the last case the text after the first prefix starts with the prefix
  // again and is not valid, so the search has to go on and find the second one inside it.
  const Case cases[] = {
      {{FILLER, v}, NO_IDENTITY},
      {{identity("p=1;b=1;v=0.1.4"), v}, NO_IDENTITY},
      {{identity("p=1;b=1;v=0.1.4;m=0.1;x=1"), v}, NO_IDENTITY},
      {{identity("p=65536;b=1;v=0.1.4;m=0.1"), v}, NO_IDENTITY},
      {{identity(longest), v}, "(parsed)"},
      {{identity("p=1;b=1;v=0.1.4;m=0.0" + longest.substr(20)), v}, NO_IDENTITY},
      {{"MORVEL-FW-IDENTITY:p=1;b=1;v=0.1.4;m=0.1", v}, NO_IDENTITY},  // no NUL at all
      {{v, "MORVEL-FW-IDENTITY:"}, NO_IDENTITY},                       // prefix ends the image
      {{good, FILLER, good, v}, AMBIGUOUS_IDENTITY},
      {{good, identity("p=2;b=1;v=0.1.4;m=0.1"), v}, AMBIGUOUS_IDENTITY},
      // Occurrences that are not valid records do not count, before or after.
      {{good, identity("p=1;b=1"), v}, "(parsed)"},
      {{identity("p=1"), identity("\xFF\xFE"), FILLER, good, v}, "(parsed)"},
      {{"MORVEL-FW-IDENTITY:MORVEL-FW-IDENTITY:p=1;b=1;v=0.1.4;m=0.1" + std::string(1, '\0'), v},
       "(parsed)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(image(c.pieces)), c.error) << *c.pieces.begin();
  }
}

TEST(FirmwareImage, VersionRecordMustRepeatTheIdentityVersionOnce) {
  const std::string good = identity("p=1;b=1;v=0.1.4;m=0.1");
  // A version text may be 31 bytes; with 32 the NUL lies outside the window.
  const std::string v31 = "0.1." + std::string(26, '0') + "4";
  const std::string v32 = "0.1." + std::string(27, '0') + "4";
  ASSERT_EQ(v31.size(), 31u);
  struct Case {
    std::initializer_list<std::string> pieces;
    std::string_view error;
  };
  // In the case with the 32-byte version the identity text is 10 + 32 + 6 = 48 bytes and still
  // fits its own window, so the version record alone fails. The text 00.1.4 is a valid triple but
  // not the same text as 0.1.4, hence a differing record and not a missing one. A record with
  // 0.1.x is no triple and does not count as a second one.
  const Case cases[] = {
      {{good, version("0.1.4")}, "(parsed)"},
      {{version("0.1.4"), FILLER, good}, "(parsed)"},  // the version may come first
      {{good}, NO_VERSION},
      {{good, version("0.1")}, NO_VERSION},
      {{good, "MORVEL-FW-VERSION:0.1.4"}, NO_VERSION},
      {{good, version("0.1.5")}, BAD_VERSION},
      {{good, version("00.1.4")}, BAD_VERSION},
      {{good, version("0.1.4"), version("0.1.4")}, BAD_VERSION},
      {{version("0.1.4"), good, version("0.1.5")}, BAD_VERSION},
      {{good, version("0.1.4"), version("0.1.x")}, "(parsed)"},
      {{identity("p=1;b=1;v=" + v31 + ";m=0.1"), version(v31)}, "(parsed)"},
      {{identity("p=1;b=1;v=" + v32 + ";m=0.1"), version(v32)}, NO_VERSION},
      // An identity record that fails comes before any version question.
      {{identity("p=1;b=1;v=0.1.4"), version("0.1.5")}, NO_IDENTITY},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(image(c.pieces)), c.error) << *c.pieces.begin();
  }
}

Bytes image_for_pair(int product, int board) {
  return image({FILLER,
                identity("p=" + std::to_string(product) + ";b=" + std::to_string(board) +
                         ";v=0.1.4;m=0.1"),
                version("0.1.4")});
}

std::string bundle_error(const std::vector<Bytes>& images) {
  // The spans refer to the vectors in `images`, which the caller keeps alive for the whole call.
  const std::vector<std::span<const std::uint8_t>> list(images.begin(), images.end());
  const auto bundle = FirmwareBundle::parse(list);
  return bundle ? "(parsed)" : bundle.error();
}

TEST(FirmwareBundle, ImagesAreSortedByProductAndBoardAndFoundByThem) {
  // Given in descending order, so the expected order (1,3), (2,1) can only come from sorting, with
  // the product compared before the board.
  const std::vector<Bytes> images = {image_for_pair(2, 1), image_for_pair(1, 3)};
  const std::vector<std::span<const std::uint8_t>> list(images.begin(), images.end());
  const auto bundle = FirmwareBundle::parse(list);
  ASSERT_TRUE(bundle) << bundle.error();
  ASSERT_EQ(bundle->images.size(), 2u);
  EXPECT_EQ(bundle->images[0].product, 1);
  EXPECT_EQ(bundle->images[0].board, 3);
  EXPECT_EQ(bundle->images[1].product, 2);
  EXPECT_EQ(bundle->images[1].board, 1);

  const FirmwareImage* found = bundle->image_for(2, 1);
  ASSERT_NE(found, nullptr);
  // The first input ends up second in the bundle; comparing addresses shows that its bytes moved
  // along with its numbers.
  EXPECT_EQ(found->bytes.data(), images[0].data());
  EXPECT_EQ(bundle->image_for(1, 3)->bytes.data(), images[1].data());
  // Product 1 and board 1 both occur, but not together in one image, so a lookup matching just one
  // of them would fail here.
  EXPECT_EQ(bundle->image_for(1, 1), nullptr);
  EXPECT_EQ(bundle->image_for(3, 1), nullptr);
  EXPECT_EQ(bundle->image_for(0, 0), nullptr);
}

TEST(FirmwareBundle, EmptyListCarriesNoFirmware) {
  const auto bundle = FirmwareBundle::parse({});
  ASSERT_TRUE(bundle);
  EXPECT_TRUE(bundle->images.empty());
  // The lookup must also work on an empty list and give null.
  EXPECT_EQ(bundle->image_for(1, 1), nullptr);
}

TEST(FirmwareBundle, FirstFailingImageOrARepeatedPairFailsTheWholeList) {
  Bytes no_identity = image({FILLER, version("0.1.4")});
  Bytes bad_header = image_for_pair(1, 1);
  // Changes the class byte from 32-bit to 64-bit; the records stay valid.
  bad_header[4] = 2;
  // Two images are faulty here, and the one earlier in the list decides the error. The next line
  // swaps them and the other error appears.
  EXPECT_EQ(bundle_error({image_for_pair(1, 1), no_identity, bad_header}), NO_IDENTITY);
  EXPECT_EQ(bundle_error({bad_header, no_identity}), BAD_HEADER);
  // The equal pairs are first and last in the list with (2,2) between them, so they become
  // neighbours only after sorting.
  EXPECT_EQ(bundle_error({image_for_pair(1, 1), image_for_pair(2, 2), image_for_pair(1, 1)}),
            "duplicate firmware product/board pair");
  // The same two numbers in swapped roles are different pairs.
  EXPECT_EQ(bundle_error({image_for_pair(1, 2), image_for_pair(2, 1)}), "(parsed)");
}

}  // namespace
