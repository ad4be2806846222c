#include "device/serial.hpp"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "base/waker.hpp"
#include "support/patience.hpp"
#include "support/pty.hpp"

namespace {

using device::serial::SerialPortLink;
using device::transport::LinkErrorKind;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A wait long enough that one ended sooner was ended by something else (bytes,
// a wake-up, a hang-up) and not by its time, however loaded the machine.
constexpr auto LONG_WAIT = std::chrono::seconds(30);

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class SerialPortOnPty : public testing::Test {
 protected:
  void SetUp() override {
    auto opened = test_support::Pty::open();
    ASSERT_TRUE(opened) << opened.error();
    pty_.emplace(std::move(*opened));
  }

  SerialPortLink open_link() {
    auto link = SerialPortLink::open(pty_->path());
    EXPECT_TRUE(link) << link.error().text;
    return std::move(*link);
  }

  // Waits on the link until `count` bytes are pending (a master write may reach
  // the slave in more than one piece).
  void wait_for_pending(SerialPortLink& link, std::size_t count) {
    const auto deadline = Clock::now() + 2s;
    while (link.pending() < count && Clock::now() < deadline) {
      ASSERT_TRUE(link.wait(100ms));
    }
    ASSERT_EQ(link.pending(), count);
  }

  std::optional<test_support::Pty> pty_;
};

TEST_F(SerialPortOnPty, OpensRaw115200EightNoneOneWithoutFlowControl) {
  // Start from a terminal in its cooked, interactive form, as a fresh port is.
  termios settings{};
  ASSERT_EQ(::tcgetattr(pty_->slave(), &settings), 0);
  settings.c_iflag |= ICRNL | IXON | ISTRIP;
  settings.c_oflag |= OPOST | ONLCR;
  settings.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  settings.c_cflag |= PARENB | CSTOPB;
  ASSERT_EQ(::cfsetspeed(&settings, B9600), 0);
  ASSERT_EQ(::tcsetattr(pty_->slave(), TCSANOW, &settings), 0);

  auto link = open_link();
  ASSERT_EQ(::tcgetattr(pty_->slave(), &settings), 0);
  EXPECT_EQ(::cfgetispeed(&settings), B115200);
  EXPECT_EQ(::cfgetospeed(&settings), B115200);
  EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(settings.c_iflag & (IXON | IXOFF), 0u);

  // Every byte value crosses unchanged both ways: no echo, no line-end
  // translation, no flow-control or signal characters taken out.
  std::vector<std::uint8_t> all(256);
  std::iota(all.begin(), all.end(), 0);
  ASSERT_TRUE(pty_->write(all));
  wait_for_pending(link, all.size());
  std::vector<std::uint8_t> got(300);
  ASSERT_EQ(link.read(got), 256u);
  got.resize(256);
  EXPECT_EQ(got, all);

  std::size_t sent = 0;
  while (sent < all.size()) {
    auto put = link.write(std::span(all).subspan(sent));
    ASSERT_TRUE(put) << put.error().text;
    sent += *put;
  }
  EXPECT_EQ(pty_->read(256, 2s), all);
  EXPECT_TRUE(pty_->read(1, 50ms).empty()) << "the terminal echoed";
}

TEST_F(SerialPortOnPty, BytesFromBeforeTheOpenAreFlushed) {
  ASSERT_TRUE(pty_->write(bytes_of("left over from the last session")));
  pollfd arrived{pty_->slave(), POLLIN, 0};
  ASSERT_EQ(::poll(&arrived, 1, 2000), 1);

  auto link = open_link();
  ASSERT_TRUE(pty_->write(bytes_of("fresh")));
  wait_for_pending(link, 5);
  std::array<std::uint8_t, 64> got{};
  ASSERT_EQ(link.read(got), 5u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 5), "fresh");
}

TEST_F(SerialPortOnPty, ASecondOpenerIsRefusedUntilThePortIsReleased) {
  {
    auto link = open_link();
    int exclusive = 0;
    ASSERT_EQ(::ioctl(pty_->slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);

    // Whether the exclusive flag stops it (ordinary user) or the lock does
    // (root), the second opener is told the port is busy.
    auto second = SerialPortLink::open(pty_->path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, LinkErrorKind::Busy);
    EXPECT_EQ(second.error().text, pty_->path() + " is in use by another program");
  }
  int exclusive = 1;
  ASSERT_EQ(::ioctl(pty_->slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "closing must clear the terminal's exclusive flag";
  auto again = SerialPortLink::open(pty_->path());
  EXPECT_TRUE(again) << again.error().text;
}

TEST_F(SerialPortOnPty, ReadsHandOutPendingBytesBeforeTouchingThePort) {
  auto link = open_link();
  std::array<std::uint8_t, 16> got{};
  EXPECT_EQ(link.read(got), 0u) << "nothing arrived";

  ASSERT_TRUE(pty_->write(bytes_of("0123456789")));
  wait_for_pending(link, 10);
  ASSERT_TRUE(pty_->write(bytes_of("later")));

  ASSERT_EQ(link.read(std::span(got).first(4)), 4u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 4), "0123");
  EXPECT_EQ(link.pending(), 6u);

  const auto start = Clock::now();
  ASSERT_TRUE(link.wait(LONG_WAIT));
  EXPECT_LT(Clock::now() - start, LONG_WAIT) << "wait with pending bytes returns at once";
  EXPECT_EQ(link.pending(), 6u);

  ASSERT_EQ(link.read(got), 6u);
  EXPECT_EQ(std::string(got.begin(), got.begin() + 6), "456789");
  // Now the port itself is read.
  std::string rest;
  const auto deadline = Clock::now() + 2s;
  while (rest.size() < 5 && Clock::now() < deadline) {
    auto n = link.read(got);
    ASSERT_TRUE(n) << n.error().text;
    rest.append(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(rest, "later");
}

TEST_F(SerialPortOnPty, WaitOnASilentPortSucceedsAfterItsTimeOut) {
  auto link = open_link();
  // A loaded machine wakes the wait late by a share of a second, not by
  // seconds; a wait that counts its time-out wrongly overshoots by multiples
  // of it.
  constexpr auto TIME_OUT = 500ms;
  const auto start = Clock::now();
  ASSERT_TRUE(link.wait(TIME_OUT));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, TIME_OUT);
  EXPECT_LT(waited, 5 * TIME_OUT) << "a wait of " << TIME_OUT.count() << " ms took "
                                  << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
  EXPECT_EQ(link.pending(), 0u);

  // Bytes that arrive during a wait end it early.
  std::thread device([&] {
    std::this_thread::sleep_for(50ms);
    pty_->write(bytes_of("hi"));
  });
  const auto again = Clock::now();
  ASSERT_TRUE(link.wait(LONG_WAIT));
  device.join();
  EXPECT_LT(Clock::now() - again, LONG_WAIT);
  EXPECT_GT(link.pending(), 0u);
}

TEST_F(SerialPortOnPty, AWakeDescriptorEndsTheWaitWithoutTouchingItOrThePort) {
  auto link = open_link();
  base::Waker waker;
  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    waker.wake();
  });
  const auto start = Clock::now();
  ASSERT_TRUE(link.wait_or_wake(LONG_WAIT, waker.fd()));
  other.join();
  EXPECT_LT(Clock::now() - start, LONG_WAIT) << "ended by the wake-up, not the time";
  EXPECT_EQ(link.pending(), 0u);
  EXPECT_TRUE(waker.take()) << "the wake-up is left for its owner";

  // Device bytes still end it.
  pty_->write(bytes_of("hi"));
  ASSERT_TRUE(link.wait_or_wake(5s, waker.fd()));
  EXPECT_GT(link.pending(), 0u);
}

TEST_F(SerialPortOnPty, AnUnplugIsSeenByTheFirstWaitReadAndWrite) {
  auto link = open_link();
  pty_->hang_up();

  const auto start = Clock::now();
  auto waited = link.wait(LONG_WAIT);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, LinkErrorKind::HungUp);
  EXPECT_LT(Clock::now() - start, LONG_WAIT);

  std::array<std::uint8_t, 8> buffer{};
  auto read = link.read(buffer);
  ASSERT_FALSE(read) << "an unplugged port must not look silent";
  EXPECT_EQ(read.error().kind, LinkErrorKind::HungUp);

  auto written = link.write(bytes_of("ping"));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, LinkErrorKind::HungUp);
}

TEST_F(SerialPortOnPty, AnUnplugDuringAWaitEndsIt) {
  auto link = open_link();
  std::thread unplug([&] {
    std::this_thread::sleep_for(100ms);
    pty_->hang_up();
  });
  const auto start = Clock::now();
  auto waited = link.wait(LONG_WAIT);
  unplug.join();
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().kind, LinkErrorKind::HungUp);
  EXPECT_LT(Clock::now() - start, LONG_WAIT);
}

TEST_F(SerialPortOnPty, AWriteToAPortNobodyReadsGivesUpInsteadOfBlocking) {
  auto link = open_link();
  const std::vector<std::uint8_t> chunk(512, 0x55);
  std::expected<std::size_t, device::transport::LinkError> put = 0;
  std::size_t total = 0;
  for (int i = 0; i < 2000 && put; ++i) {
    put = link.write(chunk);
    if (put) total += *put;
  }
  ASSERT_FALSE(put) << "wrote " << total << " bytes without the device reading any";
  EXPECT_EQ(put.error().kind, LinkErrorKind::TimedOut);
}

// The far end of a pseudo-terminal, as the close of a port sees it. A
// pseudo-terminal counts nothing unsent (its bytes go straight to the other
// end), so what the far end has not read yet stands for what a UART would
// still hold to send.
class FarEnd {
 public:
  explicit FarEnd(const test_support::Pty& pty) : master_(pty.master()) {}

  device::serial::CloseDrain drain(std::chrono::milliseconds bound) {
    return {bound, [this](int) -> std::expected<std::size_t, int> {
              const auto count = unread();
              if (!count) return std::unexpected(count.error());
              if (*count > 0) {
                std::lock_guard lock(mutex_);
                found_unsent_ = true;
                changed_.notify_all();
              }
              return *count;
            }};
  }

  std::expected<std::size_t, int> unread() const {
    int count = 0;
    if (::ioctl(master_, FIONREAD, &count) != 0) return std::unexpected(errno);
    return static_cast<std::size_t>(count);
  }

  // Until a close has asked and found bytes the far end has not read.
  bool wait_until_a_close_waits(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return found_unsent_; });
  }

 private:
  int master_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool found_unsent_ = false;
};

// Writes everything, as a goodbye is written.
void write_whole(SerialPortLink& link, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto put = link.write(bytes);
    ASSERT_TRUE(put) << put.error().text;
    bytes = bytes.subspan(*put);
  }
}

TEST_F(SerialPortOnPty, ClosingWaitsUntilWhatWasWrittenIsTakenAndNoLonger) {
  FarEnd far_end(*pty_);
  // A bound past the test's patience: only the far end's reading can end
  // the wait in time.
  auto opened = SerialPortLink::open(pty_->path(), far_end.drain(2 * test_support::PATIENCE));
  ASSERT_TRUE(opened) << opened.error().text;
  std::optional<SerialPortLink> link(std::move(*opened));
  const auto goodbye = bytes_of("goodbye, the port goes for a flash");
  write_whole(*link, goodbye);
  // Bytes reach the far end's count a moment after the write.
  const auto deadline = Clock::now() + test_support::PATIENCE;
  while (far_end.unread().value_or(0) < goodbye.size() && Clock::now() < deadline) std::this_thread::yield();
  ASSERT_EQ(far_end.unread(), goodbye.size());

  auto closed = std::async(std::launch::async, [&] { link.reset(); });
  ASSERT_TRUE(far_end.wait_until_a_close_waits(test_support::PATIENCE)) << "closed without a look at what was unsent";
  EXPECT_EQ(closed.wait_for(0s), std::future_status::timeout) << "let go of the port with its goodbye unsent";

  EXPECT_EQ(pty_->read(goodbye.size(), test_support::PATIENCE), goodbye);
  ASSERT_EQ(closed.wait_for(test_support::PATIENCE), std::future_status::ready)
      << "still waiting after everything was taken";
  auto again = SerialPortLink::open(pty_->path());
  EXPECT_TRUE(again) << again.error().text;
}

TEST_F(SerialPortOnPty, AFarEndThatNeverReadsHoldsTheCloseOnlyUntilTheBoundAndLosesWhatIsUnsent) {
  FarEnd far_end(*pty_);
  auto opened = SerialPortLink::open(pty_->path(), far_end.drain(device::serial::CLOSE_DRAIN_WAIT));
  ASSERT_TRUE(opened) << opened.error().text;
  std::optional<SerialPortLink> link(std::move(*opened));
  // Written until the port takes no more: the far end is stuck.
  const std::vector<std::uint8_t> chunk(512, 0x55);
  std::expected<std::size_t, device::transport::LinkError> put = 0;
  while (put) put = link->write(chunk);
  ASSERT_EQ(put.error().kind, LinkErrorKind::TimedOut) << put.error().text;
  const auto stuck = far_end.unread();
  ASSERT_TRUE(stuck && *stuck > 0);

  const auto started = Clock::now();
  auto closed = std::async(std::launch::async, [&] { link.reset(); });
  const auto ended = closed.wait_for(test_support::PATIENCE);
  if (ended != std::future_status::ready) {
    // Taken now, so that the close can end and the test report.
    while (!pty_->read(4096, 100ms).empty()) {
    }
  }
  ASSERT_EQ(ended, std::future_status::ready) << "the close waited on a far end that never reads";
  EXPECT_GE(Clock::now() - started, device::serial::CLOSE_DRAIN_WAIT) << "gave up before its bound";
  EXPECT_TRUE(far_end.wait_until_a_close_waits(0ms));
  // What was still unsent was dropped before the port closed (the kernel's
  // close of a real port would wait for it): though the far end has read
  // nothing, the port has room at once, and the far end gets what it had
  // taken in before the close and then the next bytes sent, nothing between.
  pollfd room{pty_->slave(), POLLOUT, 0};
  ASSERT_EQ(::poll(&room, 1, 0), 1) << "what was unsent is still queued after the close";
  const auto next = bytes_of("the next session");
  ASSERT_EQ(::write(pty_->slave(), next.data(), next.size()), static_cast<ssize_t>(next.size()));
  const auto taken = pty_->read(*stuck + next.size(), test_support::PATIENCE);
  ASSERT_EQ(taken.size(), *stuck + next.size());
  EXPECT_TRUE(std::equal(next.begin(), next.end(), taken.end() - static_cast<std::ptrdiff_t>(next.size())));
  EXPECT_EQ(std::count(taken.begin(), taken.end(), 0x55), static_cast<std::ptrdiff_t>(*stuck));
  auto again = SerialPortLink::open(pty_->path());
  EXPECT_TRUE(again) << again.error().text;
}

// The count the program closes with, on a pseudo-terminal: its bytes go
// straight to the far end, so nothing ever counts as unsent, neither what the
// far end has not read yet nor what it wrote that this end has not read (the
// input queue, which is not this end's to send). So the close neither waits
// nor drops anything there: the simulator reads a goodbye after the port is
// gone.
TEST_F(SerialPortOnPty, TheDriversCountIsOfThePortsOwnUnsentOutputAlone) {
  FarEnd far_end(*pty_);
  auto port = device::serial::SerialPort::open(pty_->path());
  ASSERT_TRUE(port) << port.error().text;
  const auto heard = bytes_of("a frame this end has not read");
  ASSERT_TRUE(pty_->write(heard));
  const auto goodbye = bytes_of("goodbye");
  ASSERT_EQ(::write(port->fd(), goodbye.data(), goodbye.size()), static_cast<ssize_t>(goodbye.size()));
  const auto unread_here = [&] {
    int count = 0;
    return ::ioctl(port->fd(), FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0U;
  };
  ASSERT_TRUE(test_support::eventually([&] {
    return unread_here() == heard.size() && far_end.unread() == goodbye.size();
  })) << "read here " << unread_here() << ", there " << far_end.unread().value_or(0);

  EXPECT_EQ(device::serial::driver_unsent_bytes(port->fd()), 0U);
}

TEST(SerialPortOpen, FailuresNameThePortAndTheCause) {
  char file[] = "/tmp/morvel-serial-test-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);

  struct Case {
    std::string path;
    int os_error;
    std::string text;
  };
  const Case cases[] = {
      {"/dev/morvel-no-such-port", ENOENT,
       "opening /dev/morvel-no-such-port failed: No such file or directory"},
      {file, ENOTTY, std::string("opening ") + file + " failed: Inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    auto link = SerialPortLink::open(c.path);
    ASSERT_FALSE(link) << c.path;
    EXPECT_EQ(link.error().kind, LinkErrorKind::Io);
    EXPECT_EQ(link.error().os_error, c.os_error);
    EXPECT_EQ(link.error().text, c.text);
  }
  ::unlink(file);
}

TEST(SerialEnumerate, ListsThePortsOfTheVariableBesideTheSystemPorts) {
  auto pty = test_support::Pty::open();
  ASSERT_TRUE(pty) << pty.error();
  const std::string entry = pty->path() + "=303a:1001";
  ::setenv(device::discovery::PORTS_VARIABLE, entry.c_str(), 1);
  const auto ports = device::serial::enumerate();
  ::unsetenv(device::discovery::PORTS_VARIABLE);

  ASSERT_FALSE(ports.empty());
  EXPECT_EQ(ports.back(), (device::discovery::PortCandidate{pty->path(), 0x303A, 0x1001}));
  // The system's own listing never reports a pseudo-terminal.
  for (const auto& port : device::serial::list_system_ports()) {
    EXPECT_NE(port.path, pty->path());
    EXPECT_EQ(port.vendor_id.has_value(), port.product_id.has_value()) << port.path;
  }
}

}  // namespace
