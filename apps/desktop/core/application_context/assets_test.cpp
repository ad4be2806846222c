/*
 * Compares the asset table built into the program with the web build's output folder, and feeds
 * decompression and path lookup bad input. built_files reads the folder as the reference for paths
 * and bytes; the other table tests work from AssetTable::embedded() or from a small table made by
 * hand. The tests therefore need that folder to be the one the program was built from, and a
 * change in the set of web files means changing the role list and the script count here.
 */
#include "application_context/assets.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

namespace application_context::assets {
namespace {

namespace fs = std::filesystem;

// The web build's own output, as the build left it for the program.
std::map<std::string, std::string> built_files() {
  std::map<std::string, std::string> files;
  const fs::path dist(MORVEL_WEB_DIST);
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Keys take the table's form: generic_string gives forward slashes on every platform, and the
    // added "/" makes the path absolute. Binary mode above keeps line endings as they are, since
    // bytes are compared exactly.
    files["/" + fs::relative(entry.path(), dist).generic_string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST(AssetTable, ServesExactlyTheBuiltFilesBytes) {
  const auto built = built_files();
  const auto& table = AssetTable::embedded();
  std::set<std::string> stored;
  for (const auto& file : table.files()) stored.insert(std::string(file.path));
  std::set<std::string> expected;
  for (const auto& [path, bytes] : built) expected.insert(path);
  // Equal sets rule out both a built file that was not stored and a stored file that was not
  // built.
  EXPECT_EQ(stored, expected);

  std::size_t served_total = 0;
  for (const auto& [path, bytes] : built) {
    auto asset = table.get(path);
    ASSERT_TRUE(asset) << path << ": " << asset.error().message();
    EXPECT_EQ(asset->bytes, bytes) << path;
    EXPECT_EQ(asset->content_type, content_type_for(path)) << path;
    // Comparing with content_type_for alone would pass for an unknown extension, as both sides
    // would be empty.
    EXPECT_FALSE(asset->content_type.empty()) << path;
    served_total += bytes.size();
  }
  // Compares totals, so a single small file may grow under compression without failing the test.
  EXPECT_LT(table.stored_size(), served_total);
}

TEST(AssetTable, HoldsTheTwoPagesTheirScriptsStylesAndPictures) {
  // One file of each role, with the hashed names the web build gives.
  const std::vector<std::string> roles{
      R"(/index\.html)",           R"(/splash\.html)",          R"(/assets/main-[\w-]+\.js)",
      R"(/assets/theme-[\w-]+\.js)", R"(/assets/splash-[\w-]+\.js)", R"(/assets/core-[\w-]+\.js)",
      R"(/assets/event-[\w-]+\.js)", R"(/assets/main-[\w-]+\.css)", R"(/assets/splash-[\w-]+\.css)",
      R"(/assets/morvel-icon-[\w-]+\.svg)", R"(/assets/mascot-[\w-]+\.svg)"};
  const auto& files = AssetTable::embedded().files();
  // Eleven files for eleven patterns, each matched exactly once below: a new file, a lost one or
  // two of the same role all fail.
  ASSERT_EQ(files.size(), roles.size());
  for (const auto& role : roles) {
    const std::regex pattern(role);
    EXPECT_EQ(std::count_if(files.begin(), files.end(),
                            [&](const StoredFile& file) { return std::regex_match(std::string(file.path), pattern); }),
              1)
        << role;
  }
}

TEST(AssetTable, IgnoresTheQueryAndFindsNothingElse) {
  const auto& table = AssetTable::embedded();
  const auto splash = table.get("/splash.html");
  ASSERT_TRUE(splash);
  for (const std::string path : {"/splash.html?v=0.3.1&phase=looking", "/splash.html?", "/splash.html#top"}) {
    auto asset = table.get(path);
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->bytes, splash->bytes) << path;
    EXPECT_EQ(asset->content_type, "text/html") << path;
  }
  // Lookup is an exact comparison: no default page for "/", no case folding, no resolving of "..",
  // no merging of slashes. "%3F" is not decoded to "?", so it stays part of the name and nothing
  // is cut.
  for (const std::string path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/assets", "/assets/",
                                 "/../index.html", "//index.html", "/favicon.ico", "/index.html%3F"}) {
    auto asset = table.get(path);
    ASSERT_FALSE(asset) << path;
    EXPECT_EQ(asset.error().kind(), AssetError::Kind::NotFound) << path;
  }
}

TEST(AssetTable, ScriptHashesAreTheSha256OfEachServedScript) {
  // sodium_init returns 1 when the library is already initialised, so only a negative value is a
  // failure.
  ASSERT_GE(sodium_init(), 0);
  const auto& table = AssetTable::embedded();
  std::vector<std::string> expected;
  for (const auto& file : table.files()) {
    if (!file.path.ends_with(".js")) continue;
    const auto asset = table.get(file.path);
    ASSERT_TRUE(asset);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(asset->bytes.data()), asset->bytes.size());
    // The length macro counts the closing zero byte: 32 digest bytes give 44 characters, hence 45.
    char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    expected.push_back("'sha256-" + std::string(base64) + "'");
  }
  // script_hashes() is sorted by text while the table has its own order, so the expectation is
  // sorted before comparing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(expected.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(script_hashes().begin(), script_hashes().end()), expected);
}

TEST(AssetTable, BytesThatDoNotDecompressAreCorrupt) {
  const auto& real = AssetTable::embedded().files().front();
  const std::vector<unsigned char> garbage{0x1b, 0xff, 0x00, 0x42, 0x13};
  // Half of a real stream begins validly and then runs out of input, unlike the garbage bytes.
  const std::span<const unsigned char> truncated = real.compressed.first(real.compressed.size() / 2);
  // The table keeps only views, so garbage and the embedded bytes must stay alive while it is
  // used.
  AssetTable table({StoredFile{"/garbage.js", garbage}, StoredFile{"/truncated.html", truncated},
                    StoredFile{"/empty.css", {}}});
  for (const std::string path : {"/garbage.js", "/truncated.html", "/empty.css"}) {
    auto asset = table.get(path);
    ASSERT_FALSE(asset) << path;
    EXPECT_EQ(asset.error().kind(), AssetError::Kind::Corrupt) << path;
    EXPECT_EQ(asset.error().message(), "the asset at " + path + " does not decompress");
  }
}

TEST(ContentType, FollowsTheExtension) {
  EXPECT_EQ(content_type_for("/index.html"), "text/html");
  EXPECT_EQ(content_type_for("/assets/a.js"), "text/javascript");
  EXPECT_EQ(content_type_for("/assets/a.css"), "text/css");
  EXPECT_EQ(content_type_for("/assets/a.svg"), "image/svg+xml");
  EXPECT_EQ(content_type_for("/assets/a.png"), "");
  EXPECT_EQ(content_type_for("/assets/a.JS"), "");
}

}  // namespace
}  // namespace application_context::assets
