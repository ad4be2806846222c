#pragma once

// The web interface as the program carries it: every file of the web build,
// Brotli-compressed, under its absolute path ("/index.html",
// "/assets/main-….js"), decompressed on each request. The table is made by
// the build from the web project's output and never changes while the
// program runs.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace application_context::assets {

// One served file: its bytes and the content type its extension gives.
struct Asset {
  std::string bytes;
  std::string_view content_type;
};

class AssetError {
 public:
  enum class Kind { NotFound, Corrupt };

  static AssetError not_found(std::string_view path) { return AssetError(Kind::NotFound, std::string(path)); }
  static AssetError corrupt(std::string_view path) { return AssetError(Kind::Corrupt, std::string(path)); }

  Kind kind() const { return kind_; }
  std::string message() const;

 private:
  AssetError(Kind kind, std::string path) : kind_(kind), path_(std::move(path)) {}
  Kind kind_;
  std::string path_;
};

// One stored file: its path and its compressed bytes.
struct StoredFile {
  std::string_view path;
  std::span<const unsigned char> compressed;
};

// "text/html", "text/javascript", "text/css" or "image/svg+xml" for the four
// kinds of file the web build writes; empty for any other name.
std::string_view content_type_for(std::string_view path);

// A table of stored files; the program's own is `embedded()`.
class AssetTable {
 public:
  explicit AssetTable(std::vector<StoredFile> files);

  // The table built into the program.
  static const AssetTable& embedded();

  // The file at `path`, decompressed. A query string ("?v=…") or fragment is
  // not part of the path; a path not in the table is NotFound, bytes that do
  // not decompress are Corrupt.
  [[nodiscard]] std::expected<Asset, AssetError> get(std::string_view path) const;

  const std::vector<StoredFile>& files() const { return files_; }
  // The compressed bytes of all files together.
  std::size_t stored_size() const;

 private:
  std::vector<StoredFile> files_;
};

// Decompresses one Brotli stream; the decoder's reason when the bytes are
// not one whole valid stream.
[[nodiscard]] std::expected<std::string, std::string> decompress(std::span<const unsigned char> compressed);

// The content-security-policy sources ("'sha256-…'") of the table's scripts,
// sorted by their text, as the build computed them.
std::span<const std::string_view> script_hashes();

}  // namespace application_context::assets
