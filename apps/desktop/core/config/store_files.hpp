#pragma once

// The file work of the settings store behind one small interface, so that
// every failure path (a write, a rename or a backup that fails) can be
// driven by a test even where the operating system would let it succeed.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace config::store {

struct FileStatus {
  bool regular = false;
  std::uint64_t size = 0;
};

class Files {
 public:
  virtual ~Files() = default;

  // The metadata of a path, following links.
  virtual std::expected<FileStatus, std::error_code> status(const std::filesystem::path& path) = 0;
  // The metadata of the entry itself: a link is described (as no regular
  // file), never followed.
  virtual std::expected<FileStatus, std::error_code> entry_status(const std::filesystem::path& path) = 0;
  virtual std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) = 0;
  // With missing parents, permission bits 0777 before the creation mask.
  virtual std::expected<void, std::error_code> create_directories(const std::filesystem::path& dir) = 0;
  // Makes a new file (bits 0666 before the mask) at the path, writes every
  // byte, flushes it to the disk and closes it. Whatever was at the path is
  // removed first (a link itself, never what it points to) and the file is
  // created exclusively, so nothing is ever written through a link, nor into
  // a file some other program holds open; a folder there fails the write.
  virtual std::expected<void, std::error_code> write_synced(const std::filesystem::path& path,
                                                            std::string_view bytes) = 0;
  virtual std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) = 0;
  virtual std::expected<void, std::error_code> remove(const std::filesystem::path& path) = 0;
  // Copies into a file that must not exist yet (or, with `replace`, over an
  // existing regular file in place, cut to length at the end; a link there
  // fails the copy rather than being written through), with the permission
  // bits of the source, flushed to the disk. When a later step fails, a
  // target this call created is removed again; a file it was writing over
  // stays, holding its old bytes or, past the first write, whatever was
  // written over them.
  virtual std::expected<void, std::error_code> copy(const std::filesystem::path& from,
                                                    const std::filesystem::path& to, bool replace) = 0;
  // The entries of a directory.
  virtual std::expected<std::vector<std::filesystem::path>, std::error_code> list(
      const std::filesystem::path& dir) = 0;
  // Waits between two attempts of a rename.
  virtual void pause(std::chrono::milliseconds duration) = 0;
};

// The computer's own file system.
Files& system_files();

}  // namespace config::store
