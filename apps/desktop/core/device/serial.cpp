#include "device/serial.hpp"

#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "device/port_watch.hpp"

namespace device::serial {

namespace {

using transport::LinkErrorKind;
using Clock = std::chrono::steady_clock;

std::string describe(int os_error) { return std::generic_category().message(os_error); }

// Errors after which the port is gone for good: the device was unplugged or the
// far end of a pseudo-terminal closed.
bool means_hang_up(int os_error) {
  return os_error == EIO || os_error == ENXIO || os_error == ENODEV || os_error == EPIPE;
}

LinkError os_failure(std::string_view what, const std::string& path, int os_error) {
  const auto kind = means_hang_up(os_error) ? LinkErrorKind::HungUp : LinkErrorKind::Io;
  return LinkError{kind, os_error, fmt::format("{} {} failed: {}", what, path, describe(os_error))};
}

LinkError hung_up(const std::string& path) {
  return LinkError{LinkErrorKind::HungUp, 0, fmt::format("{} hung up", path)};
}

// Polls until one of the events (or a hang-up or error) is reported, or the
// deadline passes (0). Interrupted polls continue with the time that is left.
// The port's events, 0 when the deadline passed first or `wake` (a
// descriptor, -1 for none) became readable while the port had nothing.
std::expected<short, LinkError> poll_until(int fd, short events, Clock::time_point deadline,
                                           const std::string& path, int wake = -1) {
  for (;;) {
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                               std::chrono::milliseconds(0));
    pollfd entries[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(entries, 2, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_failure("polling", path, errno));
    }
    if (ready == 0) return 0;
    if (entries[0].revents & POLLNVAL) {
      return std::unexpected(os_failure("polling", path, EBADF));
    }
    return entries[0].revents;
  }
}

std::expected<void, LinkError> configure(int fd, const std::string& path) {
  termios settings{};
  if (::tcgetattr(fd, &settings) != 0) return std::unexpected(os_failure("reading settings of", path, errno));
  ::cfmakeraw(&settings);
  settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  settings.c_cflag |= CS8 | CLOCAL | CREAD;
  settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // HUPCL stays as it was: the DTR line is left as the system has it.
  //
  // Reads never wait (O_NONBLOCK). VMIN must still be 1: with VMIN = 0 and
  // VTIME = 0 a read with nothing to give returns 0, which we could not tell
  // from the end-of-file that an unplugged device gives.
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  if (::cfsetispeed(&settings, B115200) != 0 || ::cfsetospeed(&settings, B115200) != 0) {
    return std::unexpected(os_failure("setting the speed of", path, errno));
  }
  if (::tcsetattr(fd, TCSANOW, &settings) != 0) return std::unexpected(os_failure("configuring", path, errno));
  return {};
}

}  // namespace

std::expected<std::size_t, int> driver_unsent_bytes(int fd) {
  int unsent = 0;
  if (::ioctl(fd, TIOCOUTQ, &unsent) != 0) return std::unexpected(errno);
  return static_cast<std::size_t>(std::max(unsent, 0));
}

std::expected<SerialPort, LinkError> SerialPort::open(const std::string& path, CloseDrain drain) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int os_error = errno;
    if (os_error == EBUSY) {
      return std::unexpected(LinkError{LinkErrorKind::Busy, os_error,
                                       fmt::format("{} is in use by another program", path)});
    }
    return std::unexpected(os_failure("opening", path, os_error));
  }
  SerialPort port(fd, path, std::move(drain));
  if (!::isatty(fd)) return std::unexpected(os_failure("opening", path, ENOTTY));

  // TIOCEXCL keeps other openers out, except those running as root; the flock
  // holds against them too (as long as they take it, as we do).
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int os_error = errno;
    if (os_error == EWOULDBLOCK) {
      return std::unexpected(LinkError{LinkErrorKind::Busy, os_error,
                                       fmt::format("{} is in use by another program", path)});
    }
    return std::unexpected(os_failure("locking", path, os_error));
  }
  if (::ioctl(fd, TIOCEXCL) != 0) return std::unexpected(os_failure("locking", path, errno));
  port.exclusive_ = true;

  if (auto configured = configure(fd, path); !configured) return std::unexpected(configured.error());
  // Bytes that arrived before this open belong to an earlier session.
  if (::tcflush(fd, TCIFLUSH) != 0) return std::unexpected(os_failure("flushing", path, errno));
  return port;
}

SerialPort::SerialPort(SerialPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      exclusive_(std::exchange(other.exclusive_, false)),
      path_(std::move(other.path_)),
      drain_(std::move(other.drain_)) {}

SerialPort& SerialPort::operator=(SerialPort&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    exclusive_ = std::exchange(other.exclusive_, false);
    path_ = std::move(other.path_);
    drain_ = std::move(other.drain_);
  }
  return *this;
}

SerialPort::~SerialPort() { close(); }

bool SerialPort::drain_output() const {
  // Short steps: at 115200 baud a goodbye takes about a millisecond to leave.
  constexpr auto STEP = std::chrono::milliseconds(1);
  if (!drain_.unsent) return false;
  const auto deadline = Clock::now() + drain_.bound;
  for (;;) {
    const auto unsent = drain_.unsent(fd_);
    if (!unsent || *unsent == 0) return false;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(STEP, deadline - now));
  }
}

void SerialPort::close() {
  if (fd_ < 0) return;
  // What was written last, a goodbye as a rule, leaves before the port goes.
  // What a device that stopped reading has still not taken by the bound is
  // dropped: the kernel's own close would wait for it for as long as the
  // port's closing wait allows (30 s on a USB port unless set otherwise),
  // and hold the shut-down with it.
  if (drain_output()) (void)::tcflush(fd_, TCOFLUSH);
  // The exclusive flag belongs to the terminal, not to our descriptor, and on a
  // pseudo-terminal it outlives our close: without clearing it the next open of
  // the same port would be refused.
  if (exclusive_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  fd_ = -1;
  exclusive_ = false;
}

std::expected<SerialPortLink, LinkError> SerialPortLink::open(const std::string& path, CloseDrain drain) {
  auto port = SerialPort::open(path, std::move(drain));
  if (!port) return std::unexpected(port.error());
  return SerialPortLink(std::move(*port));
}

std::expected<std::size_t, LinkError> SerialPortLink::read(std::span<std::uint8_t> buffer) {
  if (!pending_.empty()) {
    const auto count = std::min(buffer.size(), pending_.size());
    std::copy_n(pending_.begin(), count, buffer.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }
  if (buffer.empty()) return 0;
  for (;;) {
    const auto got = ::read(port_.fd(), buffer.data(), buffer.size());
    if (got > 0) return static_cast<std::size_t>(got);
    if (got == 0) return std::unexpected(hung_up(port_.path()));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return std::unexpected(os_failure("reading", port_.path(), errno));
  }
}

std::expected<std::size_t, LinkError> SerialPortLink::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return 0;
  const auto deadline = Clock::now() + WRITE_WAIT;
  for (;;) {
    const auto put = ::write(port_.fd(), bytes.data(), bytes.size());
    if (put >= 0) return static_cast<std::size_t>(put);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      return std::unexpected(os_failure("writing to", port_.path(), errno));
    }
    const auto events = poll_until(port_.fd(), POLLOUT, deadline, port_.path());
    if (!events) return std::unexpected(events.error());
    if (*events == 0) {
      return std::unexpected(LinkError{LinkErrorKind::TimedOut, 0,
                                       fmt::format("{} took no bytes for {} ms", port_.path(),
                                                   WRITE_WAIT.count())});
    }
    if (!(*events & POLLOUT) && (*events & (POLLHUP | POLLERR))) {
      return std::unexpected(hung_up(port_.path()));
    }
  }
}

std::expected<void, LinkError> SerialPortLink::wait(std::chrono::milliseconds timeout) {
  return wait_or_wake(timeout, -1);
}

std::expected<void, LinkError> SerialPortLink::wait_or_wake(std::chrono::milliseconds timeout, int wake) {
  if (!pending_.empty()) return {};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto events = poll_until(port_.fd(), POLLIN, deadline, port_.path(), wake);
    if (!events) return std::unexpected(events.error());
    if (*events == 0) return {};
    if (!(*events & POLLIN)) return std::unexpected(hung_up(port_.path()));
    // Bytes that arrived before a hang-up are still handed out; the read after
    // them reports the hang-up.
    std::uint8_t chunk[WAIT_READ_SIZE];
    const auto got = ::read(port_.fd(), chunk, sizeof chunk);
    if (got > 0) {
      pending_.insert(pending_.end(), chunk, chunk + got);
      return {};
    }
    if (got == 0) return std::unexpected(hung_up(port_.path()));
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(os_failure("reading", port_.path(), errno));
  }
}

std::vector<discovery::PortCandidate> list_system_ports() {
  std::vector<discovery::PortCandidate> candidates;
  sp_port** ports = nullptr;
  if (sp_list_ports(&ports) != SP_OK || ports == nullptr) return candidates;
  for (sp_port** port = ports; *port != nullptr; ++port) {
    const char* name = sp_get_port_name(*port);
    if (name == nullptr) continue;
    discovery::PortCandidate candidate{name, std::nullopt, std::nullopt};
    int vendor = 0;
    int product = 0;
    if (sp_get_port_transport(*port) == SP_TRANSPORT_USB &&
        sp_get_port_usb_vid_pid(*port, &vendor, &product) == SP_OK && vendor >= 0 &&
        vendor <= 0xFFFF && product >= 0 && product <= 0xFFFF) {
      candidate.vendor_id = static_cast<std::uint16_t>(vendor);
      candidate.product_id = static_cast<std::uint16_t>(product);
    }
    candidates.push_back(std::move(candidate));
  }
  sp_free_port_list(ports);
  return candidates;
}

std::vector<discovery::PortCandidate> enumerate() {
  // Device nodes of serial ports come and go in /dev; the system's list is
  // read again only when something there did.
  static port_watch::FolderWatch dev_folder("/dev");
  static port_watch::CachedPorts system_ports(list_system_ports, [] { return dev_folder.changed(); });
  static discovery::PortLister lister([] { return system_ports.list(); }, []() -> std::optional<std::string> {
    const char* text = std::getenv(discovery::PORTS_VARIABLE);
    if (text == nullptr) return std::nullopt;
    return std::string(text);
  });
  return lister.list();
}

}  // namespace device::serial
