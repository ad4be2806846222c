/*
 * Opens a pseudo-terminal pair and moves bytes through its master end. The object owns both
 * descriptors, with -1 marking one that is closed or moved away, so moving, hanging up and
 * destroying can follow each other without closing a descriptor twice. Writing and reading both
 * poll the non-blocking master, and both can stop with only part of the bytes moved.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace test_support {

namespace {

// Reads errno, so call it before anything else can change it. In open the text is built before the
// returning function destroys the pair and closes its descriptors.
std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::expected<Pty, std::string> Pty::open() {
  // Every early return below destroys this object, which closes whatever was opened so far.
  Pty pty;
  pty.master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.master_ < 0) return std::unexpected(failure("posix_openpt"));
  if (::grantpt(pty.master_) != 0) return std::unexpected(failure("grantpt"));
  if (::unlockpt(pty.master_) != 0) return std::unexpected(failure("unlockpt"));
  char name[128];
  if (::ptsname_r(pty.master_, name, sizeof name) != 0) return std::unexpected(failure("ptsname_r"));
  pty.path_ = name;

  pty.keeper_ = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (pty.keeper_ < 0) return std::unexpected(failure("opening the slave"));
  // Raw from the start: a cooked terminal would echo the device's bytes back to
  // it and translate line ends before anyone configured the port.
  termios settings{};
  if (::tcgetattr(pty.keeper_, &settings) != 0) return std::unexpected(failure("tcgetattr"));
  ::cfmakeraw(&settings);
  if (::tcsetattr(pty.keeper_, TCSANOW, &settings) != 0) return std::unexpected(failure("tcsetattr"));
  return pty;
}

Pty::Pty(Pty&& other) noexcept
    : master_(std::exchange(other.master_, -1)),
      keeper_(std::exchange(other.keeper_, -1)),
      path_(std::move(other.path_)) {}

Pty& Pty::operator=(Pty&& other) noexcept {
  if (this != &other) {
    // Closes the descriptors held until now, which would leak once overwritten.
    hang_up();
    master_ = std::exchange(other.master_, -1);
    keeper_ = std::exchange(other.keeper_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Pty::~Pty() { hang_up(); }

bool Pty::write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const auto put = ::write(master_, bytes.data(), bytes.size());
    if (put > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno == EAGAIN) {
      pollfd entry{master_, POLLOUT, 0};
      // The one-second limit applies to each wait for room, not to the whole write. On false,
      // earlier bytes may already have gone out.
      if (::poll(&entry, 1, 1000) <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

std::vector<std::uint8_t> Pty::read(std::size_t count, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::vector<std::uint8_t> got;
  while (got.size() < count) {
    // Rounds down, so less than a millisecond left counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd entry{master_, POLLIN, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::uint8_t chunk[512];
    // Never takes more than was asked for, so the surplus stays queued for the next call: a count
    // of 600 reads at most 512, then the remaining 88.
    const auto n = ::read(master_, chunk, std::min(sizeof chunk, count - got.size()));
    if (n > 0) {
      got.insert(got.end(), chunk, chunk + n);
    } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  // May hold fewer than count bytes, or none, after a time-out or an error.
  return got;
}

void Pty::hang_up() {
  close_fd(keeper_);
  close_fd(master_);
}

}  // namespace test_support
