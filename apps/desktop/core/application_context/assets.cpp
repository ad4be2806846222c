/*
 * Turns a request path into the bytes and content type of a file held compressed in memory.
 * AssetTable::get cuts the path at the query, searches the table, runs decompress on the match and
 * picks the type by extension. Each call decompresses afresh into a string the caller owns, and
 * the table is only read once built, so lookups share no changing state.
 */
#include "application_context/assets.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "base/embedded_files.hpp"

MORVEL_EMBEDDED_FILES(morvel_web_assets);

namespace application_context::generated {
// Written by the build next to the asset table.
extern const std::string_view SCRIPT_HASHES[];
extern const std::size_t SCRIPT_HASH_COUNT;
}  // namespace application_context::generated

namespace application_context::assets {
namespace {

struct TypeByExtension {
  std::string_view extension;
  std::string_view content_type;
};

constexpr std::array<TypeByExtension, 4> CONTENT_TYPES{{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".css", "text/css"},
    {".svg", "image/svg+xml"},
}};

}  // namespace

std::string AssetError::message() const {
  switch (kind_) {
    case Kind::NotFound:
      return fmt::format("no asset at {}", path_);
    case Kind::Corrupt:
      return fmt::format("the asset at {} does not decompress", path_);
  }
  return "asset error";
}

std::string_view content_type_for(std::string_view path) {
  for (const auto& entry : CONTENT_TYPES) {
    // The dot is part of the match and case counts, so "/ajs" and "/a.JS" both end up with the
    // empty type.
    if (path.ends_with(entry.extension)) return entry.content_type;
  }
  return {};
}

std::expected<std::string, std::string> decompress(std::span<const unsigned char> compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::unexpected(std::string("the decoder could not be created"));
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    // out is trimmed to the bytes written so far, then doubled: 65536 at first, 131072 next. The
    // write pointer is taken anew each round because resize may move the buffer.
    const std::size_t start = out.size();
    out.resize(std::max<std::size_t>(start * 2, 64 * 1024));
    std::size_t available_out = out.size() - start;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + start);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.resize(out.size() - available_out);
  }
  // Bytes left over after the end of the stream make the input invalid too.
  const bool whole = result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0;
  // The error code lives in the decoder state, so it is read before the state is destroyed.
  const std::string error = whole ? std::string() : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
  BrotliDecoderDestroyInstance(state);
  if (!whole) return std::unexpected(error.empty() ? std::string("the stream is incomplete") : error);
  return out;
}

// The entries are views: the paths and bytes they point to must outlive the table.
AssetTable::AssetTable(std::vector<StoredFile> files) : files_(std::move(files)) {}

const AssetTable& AssetTable::embedded() {
  static const AssetTable table = [] {
    std::vector<StoredFile> files;
    files.reserve(morvel_web_assets_count);
    for (std::size_t i = 0; i < morvel_web_assets_count; ++i) {
      files.push_back(StoredFile{morvel_web_assets[i].name_text(), morvel_web_assets[i].bytes()});
    }
    return AssetTable(std::move(files));
  }();
  return table;
}

std::expected<Asset, AssetError> AssetTable::get(std::string_view path) const {
  // Without "?" or "#" the search gives npos and substr keeps the whole path. Errors below carry
  // the shortened path.
  path = path.substr(0, path.find_first_of("?#"));
  const auto found =
      std::find_if(files_.begin(), files_.end(), [&](const StoredFile& file) { return file.path == path; });
  if (found == files_.end()) return std::unexpected(AssetError::not_found(path));
  auto bytes = decompress(found->compressed);
  if (!bytes) return std::unexpected(AssetError::corrupt(path));
  return Asset{std::move(*bytes), content_type_for(path)};
}

std::size_t AssetTable::stored_size() const {
  std::size_t total = 0;
  for (const auto& file : files_) total += file.compressed.size();
  return total;
}

std::span<const std::string_view> script_hashes() {
  return {generated::SCRIPT_HASHES, generated::SCRIPT_HASH_COUNT};
}

}  // namespace application_context::assets
