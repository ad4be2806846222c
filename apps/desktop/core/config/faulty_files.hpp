#pragma once

// For the store's tests: the computer's file system with failures switched
// on by operation, so the paths that real folders would not fail under
// (tests run as root, where read-only folders still take writes) are driven
// on purpose.

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

#include "config/store_files.hpp"

namespace config::testing {

class FaultyFiles final : public store::Files {
 public:
  // Failures of each kind still to come; -1 fails every call.
  int fail_writes = 0;
  int fail_renames = 0;
  int fail_copies = 0;
  int fail_directories = 0;
  int fail_removes = 0;
  // Refuses the renames it answers true for, beside `fail_renames`.
  std::function<bool(const std::filesystem::path& from, const std::filesystem::path& to)> refuse_rename;
  // Likewise for writes, removals, and reads of a file that is there (as a
  // disk that fails for a moment would).
  std::function<bool(const std::filesystem::path& path)> refuse_write;
  std::function<bool(const std::filesystem::path& path)> refuse_remove;
  std::function<bool(const std::filesystem::path& path)> refuse_read;
  // Likewise for listings of a folder.
  std::function<bool(const std::filesystem::path& dir)> refuse_list;
  // Renames and pauses seen, for the retry rule.
  int renames = 0;
  std::vector<std::chrono::milliseconds> pauses;

  // The folder turns read-only once the next write has replaced the settings
  // file: from then on renames and removals are refused, and with
  // `nothing_written` every copy and write as well.
  void turn_read_only_after_the_next_replace(bool nothing_written) {
    auto turned = std::make_shared<bool>(false);
    refuse_rename = [this, nothing_written, turned](const std::filesystem::path& from,
                                                   const std::filesystem::path&) {
      if (*turned) return true;
      *turned = from.filename() == "config.json.tmp";
      if (*turned && nothing_written) fail_copies = fail_writes = -1;
      return false;
    };
    refuse_remove = [turned](const std::filesystem::path&) { return *turned; };
  }

  std::expected<store::FileStatus, std::error_code> status(const std::filesystem::path& path) override {
    return real().status(path);
  }
  std::expected<store::FileStatus, std::error_code> entry_status(const std::filesystem::path& path) override {
    return real().entry_status(path);
  }
  std::expected<std::string, std::error_code> read_all(const std::filesystem::path& path) override {
    if (refuse_read && refuse_read(path)) return std::unexpected(std::error_code(EIO, std::generic_category()));
    return real().read_all(path);
  }
  std::expected<void, std::error_code> create_directories(const std::filesystem::path& dir) override {
    if (take(fail_directories)) return refused();
    return real().create_directories(dir);
  }
  std::expected<void, std::error_code> write_synced(const std::filesystem::path& path,
                                                    std::string_view bytes) override {
    if (take(fail_writes) || (refuse_write && refuse_write(path))) {
      // A write that fails half way leaves a partial file behind.
      (void)real().write_synced(path, bytes.substr(0, bytes.size() / 2));
      return std::unexpected(std::error_code(ENOSPC, std::generic_category()));
    }
    return real().write_synced(path, bytes);
  }
  std::expected<void, std::error_code> rename(const std::filesystem::path& from,
                                              const std::filesystem::path& to) override {
    ++renames;
    if (take(fail_renames) || (refuse_rename && refuse_rename(from, to))) return refused();
    return real().rename(from, to);
  }
  std::expected<void, std::error_code> remove(const std::filesystem::path& path) override {
    if (take(fail_removes) || (refuse_remove && refuse_remove(path))) return refused();
    return real().remove(path);
  }
  std::expected<void, std::error_code> copy(const std::filesystem::path& from, const std::filesystem::path& to,
                                            bool replace) override {
    if (take(fail_copies)) {
      // A copy that runs out of room half way. A target it created is gone
      // again, as the real copy leaves it; a file it was writing over holds
      // the first half of the new bytes over its old ones.
      if (replace && real().status(to)) {
        if (auto bytes = real().read_all(from)) {
          std::fstream over(to, std::ios::in | std::ios::out | std::ios::binary);
          over.write(bytes->data(), static_cast<std::streamsize>(bytes->size() / 2));
        }
      }
      return std::unexpected(std::error_code(ENOSPC, std::generic_category()));
    }
    return real().copy(from, to, replace);
  }
  std::expected<std::vector<std::filesystem::path>, std::error_code> list(
      const std::filesystem::path& dir) override {
    if (refuse_list && refuse_list(dir)) return std::unexpected(std::error_code(EIO, std::generic_category()));
    return real().list(dir);
  }
  void pause(std::chrono::milliseconds duration) override { pauses.push_back(duration); }

 private:
  static store::Files& real() { return store::system_files(); }
  static std::unexpected<std::error_code> refused() {
    return std::unexpected(std::error_code(EACCES, std::generic_category()));
  }
  static bool take(int& count) {
    if (count == 0) return false;
    if (count > 0) --count;
    return true;
  }
};

}  // namespace config::testing
