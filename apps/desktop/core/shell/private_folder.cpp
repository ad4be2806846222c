/*
 * Makes or vets a folder for one user and swaps whole files into it. The folder is created first
 * and inspected afterwards, so a new one passes the same checks as one found there. Writing a file
 * does not repeat those checks, so it relies on ensure having succeeded for that folder.
 */
#include "shell/private_folder.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace shell::private_folder {

namespace fs = std::filesystem;

std::string FolderError::message() const {
  const std::string where = path_.string();
  switch (kind_) {
    case Kind::CannotMake:
      return fmt::format("{} cannot be made: {}", where, std::strerror(errno_));
    case Kind::NotAFolder:
      return fmt::format("{} is not a folder; remove it to start", where);
    case Kind::SymbolicLink:
      return fmt::format("{} is a symbolic link, not a folder of its own; remove it to start", where);
    case Kind::OtherOwner:
      return fmt::format("{} belongs to another user (user id {}), not to this one", where, detail_);
    case Kind::OpenToOthers:
      return fmt::format("{} is open to other users (permissions {:04o}, 0700 wanted); remove it to start", where,
                         detail_);
  }
  return where;
}

std::expected<void, FolderError> ensure(const fs::path& dir) {
  // Tried before any look at the name, which leaves no gap between looking and creating. EEXIST
  // covers whatever has the name, a dangling link included, and the checks below sort that out.
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The creation mask may have taken bits away.
    if (::chmod(dir.c_str(), 0700) != 0) return std::unexpected(FolderError(FolderError::Kind::CannotMake, dir, errno));
  } else if (errno != EEXIST) {
    return std::unexpected(FolderError(FolderError::Kind::CannotMake, dir, errno));
  }
  // Not followed: a link is refused even when it points at a good folder, as
  // whoever planted it can point it elsewhere later.
  struct stat found {};
  if (::lstat(dir.c_str(), &found) != 0) return std::unexpected(FolderError(FolderError::Kind::CannotMake, dir, errno));
  if (S_ISLNK(found.st_mode)) return std::unexpected(FolderError(FolderError::Kind::SymbolicLink, dir));
  if (!S_ISDIR(found.st_mode)) return std::unexpected(FolderError(FolderError::Kind::NotAFolder, dir));
  if (found.st_uid != ::geteuid()) {
    return std::unexpected(FolderError(FolderError::Kind::OtherOwner, dir, 0, static_cast<unsigned>(found.st_uid)));
  }
  // The mask keeps the set-user-ID, set-group-ID and sticky bits too, so 01700 is refused just as
  // 0755 is.
  const auto bits = static_cast<unsigned>(found.st_mode & 07777);
  if (bits != 0700) return std::unexpected(FolderError(FolderError::Kind::OpenToOthers, dir, 0, bits));
  return {};
}

std::expected<void, std::string> replace_file(const fs::path& dir, std::string_view name,
                                              std::span<const unsigned char> bytes) {
  const fs::path target = dir / name;
  // For the name "lock" the template is ".lock.XXXXXX"; mkostemp writes the real name over the X's
  // in place, so `staged` is what to rename or unlink later. Being in the same folder keeps the
  // rename within one file system.
  std::string staged = (dir / fmt::format(".{}.XXXXXX", name)).string();
  // A name nobody had: mkstemp creates it exclusively, bits 0600.
  const int fd = ::mkostemp(staged.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("{} cannot be written: {}", target.string(), std::strerror(errno)));
  // Takes the error number as an argument because unlink may change errno before the message is
  // built.
  const auto fail = [&](int error_number) {
    ::unlink(staged.c_str());
    return std::unexpected(fmt::format("{} cannot be written: {}", target.string(), std::strerror(error_number)));
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A write may take only part of the bytes, so the loop goes on from `written`. A result of
    // zero sets no errno, hence EIO for it.
    if (n <= 0) {
      const int error_number = n < 0 ? errno : EIO;
      ::close(fd);
      return fail(error_number);
    }
    written += static_cast<std::size_t>(n);
  }
  // Checked before the rename, as some file systems report a failed write only on close; the old
  // file then stays in place.
  if (::close(fd) != 0) return fail(errno);
  // The rename replaces the name itself, a link there included.
  if (::rename(staged.c_str(), target.c_str()) != 0) return fail(errno);
  return {};
}

}  // namespace shell::private_folder
