#pragma once

// A folder only this user can reach, for the files other users must not see
// or plant (the instance lock and socket, the tray icon). Its name can be
// guessed (it may sit in the shared temporary directory), so a folder found
// there is used only when it is a real folder of this user that nobody else
// can enter; anything else is refused rather than repaired. Files in it are
// replaced through a fresh sibling and a rename, never by opening the name,
// so a link planted there is not followed.

#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace shell::private_folder {

class FolderError {
 public:
  enum class Kind { CannotMake, NotAFolder, SymbolicLink, OtherOwner, OpenToOthers };

  FolderError(Kind kind, std::filesystem::path path, int error_number = 0, unsigned detail = 0)
      : kind_(kind), path_(std::move(path)), errno_(error_number), detail_(detail) {}
  Kind kind() const { return kind_; }
  int error_number() const { return errno_; }
  // Says what is wrong with the folder, its path first.
  std::string message() const;

 private:
  Kind kind_;
  std::filesystem::path path_;
  int errno_;
  // The owner's user id, or the folder's permission bits.
  unsigned detail_;
};

// Makes `dir` (its parent must exist) with permission bits 0700, or checks
// that the one there is a folder, not a link, owned by this process's user,
// with bits 0700 exactly.
[[nodiscard]] std::expected<void, FolderError> ensure(const std::filesystem::path& dir);

// Writes `bytes` as the file `dir`/`name` (permission bits 0600): into a new
// sibling first, which is then renamed over whatever has that name.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& dir, std::string_view name,
                                                            std::span<const unsigned char> bytes);

}  // namespace shell::private_folder
