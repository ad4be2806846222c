/*
 * Does the file work of the Files interface with POSIX calls and std::filesystem, and hands out
 * one shared instance through system_files(). Failures come back as std::error_code values, taken
 * from errno or from the library's own error argument. Files are read and written through
 * Descriptor, which closes on every way out. write_synced and copy both write through write_all,
 * flush with fsync and then close explicitly, so that a failing close fails the whole operation.
 * The instance has no fields, so calls share nothing but the file system.
 */
#include "config/store_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>
#include <utility>

namespace config::store {

namespace {

namespace fs = std::filesystem;

// Must run before any other call that may set errno. The generic category lets callers compare the
// result with std::errc values.
std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

FileStatus described(const struct stat& info) {
  return FileStatus{.regular = S_ISREG(info.st_mode), .size = static_cast<std::uint64_t>(info.st_size)};
}

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, so that a failing close is seen.
  std::expected<void, std::error_code> close() {
    // The field becomes -1 before the call, so the destructor does not close the same number
    // again, even when this close fails. Only for a valid descriptor.
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
  }

 private:
  int fd_;
};

// One write may take fewer bytes than offered: with 100 left and 60 written, the view shrinks to
// the last 40 and the loop goes on. An empty view succeeds without a call.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Starts at the current offsets and leaves the target's offset just past the last byte written,
// which copy relies on to find the new length.
std::expected<void, std::error_code> copy_bytes(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (got == 0) return {};
    if (auto written = write_all(to, std::string_view(buffer, static_cast<std::size_t>(got))); !written) {
      return written;
    }
  }
}

class SystemFiles final : public Files {
 public:
  std::expected<FileStatus, std::error_code> status(const fs::path& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
    return described(info);
  }

  std::expected<FileStatus, std::error_code> entry_status(const fs::path& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::unexpected(last_error());
    return described(info);
  }

  std::expected<std::string, std::error_code> read_all(const fs::path& path) override {
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(last_error());
      }
      if (got == 0) return bytes;
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }

  std::expected<void, std::error_code> create_directories(const fs::path& dir) override {
    std::error_code error;
    // std::filesystem creates with 0777 before the mask.
    fs::create_directories(dir, error);
    if (error) return std::unexpected(error);
    return {};
  }

  std::expected<void, std::error_code> write_synced(const fs::path& path, std::string_view bytes) override {
    // Nothing at the path (ENOENT) is fine; any other failure, as for a folder, stops before a
    // file is created.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    // Exclusive: a link or anything else put there since is never opened.
    Descriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(last_error());
    if (auto written = write_all(fd.get(), bytes); !written) return written;
    // Flushed before success is reported, so a caller that then renames the file into place moves
    // bytes already handed to the disk.
    if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
    return fd.close();
  }

  std::expected<void, std::error_code> rename(const fs::path& from, const fs::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<void, std::error_code> remove(const fs::path& path) override {
    // Takes away a link itself, not its target. A missing path is an error here, unlike in
    // write_synced.
    if (::unlink(path.c_str()) != 0) return std::unexpected(last_error());
    return {};
  }

  std::expected<void, std::error_code> copy(const fs::path& from, const fs::path& to, bool replace) override {
    Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!source.valid()) return std::unexpected(last_error());
    // A file being replaced is written over in place and cut to length only
    // at the end, never truncated first: a copy that fails before it writes
    // leaves the old bytes, and one that fails later leaves the file, never
    // a gap where it was.
    int fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL, 0666);
    const bool created = fd >= 0;
    // errno is still that of the first open. Without `replace` it stays EEXIST, which is what the
    // caller gets below.
    if (!created && replace && errno == EEXIST) {
      // Only a regular file is written over: a link fails to open, and a
      // fifo or a device neither holds up the opening nor takes the bytes.
      fd = ::open(to.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    Descriptor target(fd);
    if (!target.valid()) return std::unexpected(last_error());
    if (!created) {
      struct stat info {};
      // Asked of the open descriptor, not of the path, so the file checked is the file written.
      if (::fstat(target.get(), &info) != 0) return std::unexpected(last_error());
      if (!S_ISREG(info.st_mode)) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    }
    const auto copied = [&]() -> std::expected<void, std::error_code> {
      if (auto bytes = copy_bytes(source.get(), target.get()); !bytes) return bytes;
      // The offset after copying is the new length: 200 bytes copied over a 500-byte file leave it
      // at 200, and the cut drops the 300 old bytes behind it.
      const off_t length = ::lseek(target.get(), 0, SEEK_CUR);
      if (length < 0 || ::ftruncate(target.get(), length) != 0) return std::unexpected(last_error());
      struct stat info {};
      if (::fstat(source.get(), &info) != 0) return std::unexpected(last_error());
      // fchmod ignores the creation mask, so the source's bits arrive exactly: mode 0100600
      // without its file type bits gives 0600. Done before fsync, so that the flush comes after
      // the last change to the file.
      if (::fchmod(target.get(), info.st_mode & 07777) != 0) return std::unexpected(last_error());
      if (::fsync(target.get()) != 0) return std::unexpected(last_error());
      return target.close();
    }();
    if (!copied) {
      // The error is already held in `copied`, so whatever unlink does to errno cannot replace it.
      if (created) ::unlink(to.c_str());
      return copied;
    }
    return {};
  }

  std::expected<std::vector<fs::path>, std::error_code> list(const fs::path& dir) override {
    std::error_code error;
    std::vector<fs::path> entries;
    // The constructor and increment report through `error` instead of throwing. A failure midway
    // discards the entries found so far, so a caller never takes part of a folder for the whole.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(it->path());
    }
    if (error) return std::unexpected(error);
    return entries;
  }

  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};

}  // namespace

Files& system_files() {
  // Built on the first call, which the language makes thread-safe; later calls get the same
  // object.
  static SystemFiles files;
  return files;
}

}  // namespace config::store
