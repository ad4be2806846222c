#include "firmware/flash.hpp"

#include "firmware/bundle_embedded.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/children.hpp"
#include "support/flash_tool.hpp"
#include "support/patience.hpp"
#include "support/still_until_clock.hpp"

namespace firmware {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tool inherits this variable from the test process, so it has to be set before the flash
// starts.
constexpr const char* CONTROL_VARIABLE = test_support::FLASH_CONTROL_VARIABLE;

// The companion's executable in the build tree.
fs::path built_executable() { return fs::path(MORVEL_BUILD_DIR) / "apps/desktop/core/morvel"; }

// A missing or unreadable file gives an empty string instead of an error, so the comparison in the
// calling test is what fails.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Success in the type flash_image returns, so that table rows and EXPECT_EQ compare like with
// like.
std::optional<FlashFailure> ok() { return std::nullopt; }

class FlashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // folders.
    work_ = fs::temp_directory_path() / ("morvel-flash-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A killed run may have left a folder of the same name; its files would break the check for an
    // empty image folder in TearDown.
    fs::remove_all(work_);
    // Image files get a folder of their own, so the control, record and pid files a test puts into
    // work_ do not count as leftovers.
    images_ = work_ / "tmp";
    fs::create_directories(images_);
    ::unsetenv(CONTROL_VARIABLE);
    // The ELF magic comes first because the "check-image" script refuses an image without it.
    bytes_.assign({0x7F, 'E', 'L', 'F', 1, 1, 1, 0});
    // As 7 is odd, the bytes run through all 256 values, NUL and line breaks included, so a copy
    // that stops at a NUL or translates text is noticed. The 5008 bytes in total also exceed the
    // 1000-byte file limit used further down.
    for (int i = 0; i < 5000; ++i) bytes_.push_back(static_cast<std::uint8_t>(i * 7));
    // image_.bytes is a view of bytes_: a later change to bytes_[1] reaches the flash, and growing
    // bytes_ after this point would leave the view dangling.
    image_.bytes = bytes_;
    image_.version = "0.1.4";
    image_.product = 1;
    image_.board = 1;
  }

  void TearDown() override {
    ::unsetenv(CONTROL_VARIABLE);
    // Both checks must come before remove_all, which would delete the evidence.
    EXPECT_TRUE(fs::is_empty(images_)) << "an image file was left behind";
    EXPECT_TRUE(test_support::no_child_left()) << "a child was left unreaped";
    fs::remove_all(work_);
  }

  // Sends the image file to the folder TearDown inspects and polls faster than the default 50 ms,
  // so that short tool runs do not add up to a slow test.
  FlashSettings settings() const {
    FlashSettings s = test_support::stand_in_flash_settings();
    s.temp_dir = images_;
    s.poll_interval = 10ms;
    return s;
  }

  // One instruction per line, carried out in order. A second call in the same test replaces the
  // earlier script, because opening the stream truncates the file.
  void control(const std::vector<std::string>& lines) {
    std::ofstream out(work_ / "control");
    for (const std::string& line : lines) out << line << '\n';
    ::setenv(CONTROL_VARIABLE, (work_ / "control").c_str(), 1);
  }

  // The port is no real device; the flash just hands its name to the tool, and of the scripts used
  // here "write-image" is the one that needs it to exist.
  std::optional<FlashFailure> flash(const FlashSettings& s) { return flash_image(image_, "/dev/ttyFAKE0", stop_, s); }
  std::optional<FlashFailure> flash() { return flash(settings()); }

  fs::path work_;
  fs::path images_;
  std::vector<std::uint8_t> bytes_;
  firmware_bundle::FirmwareImage image_;
  std::atomic<bool> stop_{false};
};

TEST_F(FlashTest, EveryToolOutcomeIsClassified) {
  struct Case {
    std::vector<std::string> script;
    std::optional<FlashFailure> result;
  };
  using F = FlashFailure;
  // "timed out" has 9 bytes, so 8183 bytes of filler make exactly 8192 and the phrase is kept
  // whole. With one byte more the total is 8193, the leading "t" drops out of the tail, and "imed
  // out" matches nothing.
  const std::string tail_filler = "err-fill " + std::to_string(ERROR_TAIL_BYTES - 9) + " x";
  const std::string one_more = "err-fill " + std::to_string(ERROR_TAIL_BYTES - 8) + " x";
  const Case cases[] = {
      {{"exit 0"}, ok()},
      {{"err Error: Permission denied\\n", "exit 0"}, ok()},  // exit 0 wins over any error text
      {{"exit 1"}, F::Unknown},
      {{"err Espressif device not recognised\\n", "exit 2"}, F::Unknown},
      // Each phrase of each group, in mixed case.
      {{"err Error: Access is denied.", "exit 1"}, F::PortBusy},
      {{"err Permission Denied (os error 13)", "exit 1"}, F::PortBusy},
      {{"err Device or resource busy", "exit 1"}, F::PortBusy},
      {{"err Error: Resource busy", "exit 1"}, F::PortBusy},
      {{"err Could not open port /dev/ttyFAKE0", "exit 1"}, F::PortBusy},
      {{"err FAILED TO OPEN SERIAL PORT", "exit 1"}, F::PortBusy},
      {{"err The serial port could not be opened", "exit 1"}, F::PortBusy},
      {{"err Wrong boot mode detected (0x13)", "exit 1"}, F::NoDownloadMode},
      {{"err make sure the chip is in download mode", "exit 1"}, F::NoDownloadMode},
      {{"err Failed to connect to the device", "exit 1"}, F::NoDownloadMode},
      {{"err Error while connecting to device", "exit 1"}, F::NoDownloadMode},
      {{"err No serial data received.", "exit 1"}, F::NoDownloadMode},
      {{"err Invalid response from the chip", "exit 1"}, F::NoDownloadMode},
      {{"err Serial port not found", "exit 1"}, F::NoDownloadMode},
      {{"err Timeout while running FlashBegin command", "exit 1"}, F::Timeout},
      {{"err Operation Timed Out", "exit 1"}, F::Timeout},
      {{"err Failed to parse ELF file", "exit 1"}, F::ImageUnavailable},
      {{"err the image is not a valid ELF", "exit 1"}, F::ImageUnavailable},
      {{"err No such file or directory (os error 2)", "exit 1"}, F::ImageUnavailable},
      // The first group that matches wins.
      {{"err timed out waiting for download mode", "exit 1"}, F::NoDownloadMode},
      {{"err wrong boot mode; resource busy", "exit 1"}, F::PortBusy},
      {{"err not a valid elf (timed out)", "exit 1"}, F::Timeout},
      // Only the last 8192 bytes of error output count.
      {{"err wrong boot mode", "err-fill 9000 x", "exit 1"}, F::Unknown},
      {{"err-fill 9000 x", "err wrong boot mode", "exit 1"}, F::NoDownloadMode},
      {{"err timed out", tail_filler, "exit 1"}, F::Timeout},
      {{"err timed out", one_more, "exit 1"}, F::Unknown},
      {{"err-fill 300000 x", "err resource busy", "exit 1"}, F::PortBusy},
      // Ended without a normal exit: the text decides, an empty one is unknown.
      {{"signal 9"}, F::Unknown},
      {{"err failed to connect\\n", "signal 15"}, F::NoDownloadMode},
      // Bytes that are not UTF-8 do not hide a phrase, nor make one.
      {{"err \\xff\\xfeError: \\xc3timed out\\xe2\\x82", "exit 1"}, F::Timeout},
      {{"err tim\\xffed out", "exit 1"}, F::Unknown},
  };
  for (const Case& c : cases) {
    control(c.script);
    std::string script;
    // The label shown on a failure takes at most 60 characters of each script line.
    for (const std::string& line : c.script) script += line.substr(0, 60) + "; ";
    EXPECT_EQ(flash(), c.result) << script;
  }
}

// The text is one that means PortBusy for a tool that exited, as the fifth row shows. The four
// rows before it would therefore give PortBusy too if the text were looked at first.
TEST(ClassifyEspflash, TheOutcomeComesBeforeTheText) {
  EXPECT_EQ(classify_espflash(ToolOutcome::NotStarted, "permission denied"), FlashFailure::ToolMissing);
  EXPECT_EQ(classify_espflash(ToolOutcome::ImageNotWritten, "permission denied"), FlashFailure::ImageUnavailable);
  EXPECT_EQ(classify_espflash(ToolOutcome::TimedOut, "permission denied"), FlashFailure::Timeout);
  EXPECT_EQ(classify_espflash(ToolOutcome::Cancelled, "permission denied"), FlashFailure::Cancelled);
  EXPECT_EQ(classify_espflash(ToolOutcome::Exited, "permission denied"), FlashFailure::PortBusy);
  EXPECT_EQ(classify_espflash(ToolOutcome::NoNormalExit, ""), FlashFailure::Unknown);
}

TEST_F(FlashTest, TheToolGetsItsCommandLineAndAPrivateCopyOfTheImage) {
  // A fixed time makes the image file's name predictable: its nanosecond count appears digit for
  // digit in the name expected below.
  base::clock::ManualWallClock wall{base::clock::WallTime(std::chrono::nanoseconds(1'700'000'000'123'456'789))};
  FlashSettings s = settings();
  s.wall = &wall;
  const fs::path record = work_ / "record";
  control({"record " + record.string()});
  EXPECT_EQ(flash(s), ok());

  const fs::path expected_image = images_ / ("morvel-firmware-" + std::to_string(::getpid()) + "-1700000000123456789.elf");
  // The record holds one argument per line, in order, and then what the tool saw of the image
  // file. Mode 600 means that other users can neither read nor change the image while the tool
  // runs.
  EXPECT_EQ(read_file(record), "flash\n--port\n/dev/ttyFAKE0\n--chip\nesp32c3\n--non-interactive\n"
                               "--skip-update-check\n" +
                                   expected_image.string() + "\nmode=600\nsize=" + std::to_string(bytes_.size()) +
                                   "\n");
  // The contents are compared through the tool's own copy, since the image file is gone once the
  // call returns.
  EXPECT_EQ(read_file(record.string() + ".image"), std::string(bytes_.begin(), bytes_.end()));
  EXPECT_FALSE(fs::exists(expected_image));
}

TEST_F(FlashTest, AWallClockBeforeTheEpochNamesTheFileWithZero) {
  // Five seconds before the epoch is a negative count, which would put a minus sign into the name;
  // the flash uses 0 instead.
  base::clock::ManualWallClock wall{base::clock::WallTime(-5s)};
  FlashSettings s = settings();
  s.wall = &wall;
  const fs::path record = work_ / "record";
  control({"record " + record.string()});
  EXPECT_EQ(flash(s), ok());
  EXPECT_NE(read_file(record).find("/morvel-firmware-" + std::to_string(::getpid()) + "-0.elf\n"), std::string::npos);
}

TEST_F(FlashTest, WithoutAToolBesideTheExecutableNothingIsWritten) {
  const fs::path lonely = work_ / "app";
  fs::create_directories(lonely);
  fs::create_directories(work_ / "dir-app" / "espflash");  // a directory of that name is no tool
  struct Case {
    const char* what;
    std::function<std::optional<fs::path>()> executable;
  };
  // Four ways for the lookup to fail; the last is a bare file name, whose parent path is empty.
  const Case cases[] = {
      {"no tool in the folder", [&] { return std::optional<fs::path>(lonely / "morvel"); }},
      {"a directory named espflash", [&] { return std::optional<fs::path>(work_ / "dir-app" / "morvel"); }},
      {"executable unknown", [] { return std::optional<fs::path>(); }},
      {"executable without a folder", [] { return std::optional<fs::path>("morvel"); }},
  };
  for (const Case& c : cases) {
    FlashSettings s = settings();
    s.executable = c.executable;
    EXPECT_EQ(flash(s), FlashFailure::ToolMissing) << c.what;
    // An empty image folder alone does not show the order of steps, but together with ToolMissing
    // it shows that no image outlasts a failed lookup.
    EXPECT_TRUE(fs::is_empty(images_)) << c.what;
  }
}

TEST_F(FlashTest, AToolThatCannotStartIsMissingAndTheImageFileIsRemoved) {
  const fs::path app = work_ / "app";
  fs::create_directories(app);
  // A regular file passes the lookup, so the failure comes from the start itself, when the image
  // file already exists and has to be removed again.
  std::ofstream(app / "espflash") << "not a program\n";
  FlashSettings s = settings();
  s.executable = [app] { return std::optional<fs::path>(app / "morvel"); };

  // First without the execute permission, so the system refuses to run it.
  fs::permissions(app / "espflash", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(flash(s), FlashFailure::ToolMissing);
  EXPECT_TRUE(fs::is_empty(images_));

  fs::permissions(app / "espflash", fs::perms::owner_all);  // executable, but no known format
  EXPECT_EQ(flash(s), FlashFailure::ToolMissing);
  EXPECT_TRUE(fs::is_empty(images_));
}

TEST_F(FlashTest, AnImageFileThatCannotBeWrittenIsUnavailableAndNothingIsLeft) {
  FlashSettings missing_dir = settings();
  missing_dir.temp_dir = work_ / "no-such-dir";
  EXPECT_EQ(flash(missing_dir), FlashFailure::ImageUnavailable);

  // A write that stops part-way (here: the file size limit) leaves no partial file.
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // The default action of SIGXFSZ would end the test program; with the signal ignored, the write
  // fails with an error the flash can report.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old_limit;
  // The limit lies well below the 5008 bytes of the image, so writing breaks off part-way. Only
  // the soft limit is lowered, because an ordinary process could not raise the hard one again.
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are restored, so that the
  // test's own output is not cut off by them.
  auto result = flash();
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(result, FlashFailure::ImageUnavailable);
  EXPECT_TRUE(fs::is_empty(images_));
}

TEST_F(FlashTest, AnExistingNameIsNeitherFollowedNorOverwritten) {
  base::clock::ManualWallClock wall{base::clock::WallTime(42ns)};
  FlashSettings s = settings();
  s.wall = &wall;
  const fs::path name = images_ / ("morvel-firmware-" + std::to_string(::getpid()) + "-42.elf");
  const fs::path victim = work_ / "victim";
  std::ofstream(victim) << "precious";
  // The link sits at exactly the name the flash will choose. Opening it in the ordinary way would
  // follow it and overwrite the victim.
  fs::create_symlink(victim, name);
  control({"exit 0"});

  EXPECT_EQ(flash(s), FlashFailure::ImageUnavailable);
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(name));  // not ours to remove
  // The flash rightly leaves the link alone, so the test removes it, or TearDown would report a
  // leftover.
  fs::remove(name);
}

TEST_F(FlashTest, AToolThatNeverEndsIsKilledAtTheFirstCheckAtOrAfter90Seconds) {
  // Each reading of this clock is one check: 89.999 s is not yet the limit,
  // 90 s is.
  struct Steps final : base::clock::SteadyClock {
    // Mutable because now() is const in the interface but has to count its calls.
    mutable int readings = 0;
    base::clock::SteadyTime now() const override {
      static constexpr std::chrono::milliseconds at[] = {0ms, 89'999ms, 90'000ms};
      int i = readings++;
      // Readings past the third jump to an hour, so a flash that missed the limit at 90 s would
      // still end instead of hanging the test.
      return base::clock::SteadyTime(i < 3 ? at[i] : 3600s);
    }
  } clock;
  FlashSettings s = settings();
  s.clock = &clock;
  control({"hang"});
  EXPECT_EQ(flash(s), FlashFailure::Timeout);
  // The first reading is the start and the other two are checks. A kill at 89.999 s would leave
  // the count at 2, and a limit that had to be exceeded, not just reached, would make it 4.
  EXPECT_EQ(clock.readings, 3);
}

// The grandchild never ends by itself and keeps the tool's error stream open:
// a flash that returns at all was not held by it.

TEST_F(FlashTest, AGrandchildHoldingTheErrorStreamCannotStretchTheLimit) {
  const fs::path pid_file = work_ / "grandchild";
  // The limit runs out once the grandchild's id is written, however slowly
  // the machine starts the tool.
  test_support::StillUntilClock clock([&pid_file] {
    // The error code keeps a file that does not exist yet from throwing. The size counts too,
    // because the file can exist before the id is in it.
    std::error_code error;
    const auto size = fs::file_size(pid_file, error);
    return !error && size > 0;
  });
  FlashSettings s = settings();
  s.time_limit = 300ms;
  s.clock = &clock;
  control({"grandchild " + pid_file.string(), "hang"});
  EXPECT_EQ(flash(s), FlashFailure::Timeout);
  // atoi gives 0 for an empty file, and 0 is not the id of a single process, so the test stops
  // there before waiting on it.
  pid_t grandchild = std::atoi(read_file(pid_file).c_str());
  ASSERT_GT(grandchild, 0);
  // As the grandchild does not end by itself, its end shows that the flash stopped it along with
  // the tool.
  EXPECT_TRUE(test_support::ends_within(grandchild, 30s));
}

TEST_F(FlashTest, AGrandchildLeftBehindDoesNotHoldTheResult) {
  const fs::path pid_file = work_ / "grandchild";
  // The tool ends at once while its grandchild keeps the error stream open, so reading that stream
  // to its end would block. The phrase written before the exit must still decide the result.
  control({"grandchild " + pid_file.string(), "err download mode", "exit 1"});
  EXPECT_EQ(flash(), FlashFailure::NoDownloadMode);
  // The grandchild is ended even though the tool itself exited normally.
  EXPECT_TRUE(test_support::ends_within(std::atoi(read_file(pid_file).c_str()), 30s));
}

TEST_F(FlashTest, AStopFlagAlreadySetCancelsTheTool) {
  stop_ = true;
  // A tool that ran to its end would give success here, so Cancelled can only come from the flag.
  control({"exit 0"});
  EXPECT_EQ(flash(), FlashFailure::Cancelled);
}

TEST_F(FlashTest, QuittingWhileTheToolRunsCancelsItPromptly) {
  // The record file doubles as the sign that the tool is running.
  const fs::path started = work_ / "started";
  control({"record " + started.string(), "err Connecting...\\n", "hang"});
  // Quits once the tool runs, so that only the flash's own look at the flag
  // can stop it.
  std::thread quit([&] {
    // The wait has an end, so if the tool never starts the flag is still set and join() returns.
    for (const auto give_up = std::chrono::steady_clock::now() + test_support::PATIENCE;
         !fs::exists(started) && std::chrono::steady_clock::now() < give_up;) {
      std::this_thread::sleep_for(5ms);
    }
    stop_.store(true, std::memory_order_release);
  });
  auto start = std::chrono::steady_clock::now();
  auto result = flash();
  auto took = std::chrono::steady_clock::now() - start;
  // Joined before the function ends, because the thread refers to a local path and destroying a
  // joinable thread ends the program.
  quit.join();
  EXPECT_EQ(result, FlashFailure::Cancelled);
  // A third of the 90 s limit is 30 s, which leaves room for a slow machine and still tells a
  // cancel from a timeout.
  EXPECT_LT(took, settings().time_limit / 3) << "stopped by its time limit, not the quit";
  // TearDown: the image file is gone and the tool reaped.
}

TEST_F(FlashTest, NoFlashingToolShipsBesideTheProgram) {
  // The program and this test program are built side by side; the stand-in
  // lives with the tests, so the real lookup finds nothing and the flash fails
  // as for a tool that cannot be started, before any image is written.
  control({"exit 0"});
  // Covers the default lookup from this test program and the lookup from the companion's place in
  // the build tree.
  for (const auto& executable : {FlashSettings().executable(), std::optional<fs::path>(built_executable())}) {
    ASSERT_TRUE(executable);
    FlashSettings s = settings();
    s.executable = [executable] { return executable; };
    EXPECT_FALSE(locate_tool(s)) << *executable;
    const auto result = flash(s);
    EXPECT_EQ(result, FlashFailure::ToolMissing) << *executable;
    EXPECT_EQ(sentence(*result), "The firmware tool is missing from this installation.");
  }
}

TEST_F(FlashTest, TheStandInClaimsNothingWithoutItsInstructions) {
  // Without a control file it refuses, whatever the image and the port.
  EXPECT_EQ(flash(), FlashFailure::Unknown);
  EXPECT_EQ(flash_image(bundled_images().images.at(0), "/dev/ttyFAKE0", stop_, settings()), FlashFailure::Unknown);

  // Told to check the image, it checks the image it was given.
  control({"check-image"});
  EXPECT_EQ(flash_image(bundled_images().images.at(0), "/dev/ttyFAKE0", stop_, settings()), ok());
  bytes_[1] = 'X';  // no longer an ELF file
  EXPECT_EQ(flash(), FlashFailure::ImageUnavailable);

  // Told to write the image to a device, it needs the port to exist.
  control({"write-image " + (work_ / "flashed").string()});
  EXPECT_EQ(flash(), FlashFailure::NoDownloadMode);
  EXPECT_FALSE(fs::exists(work_ / "flashed"));
  std::ofstream(work_ / "port").put('\0');
  EXPECT_EQ(flash_image(image_, (work_ / "port").string(), stop_, settings()), ok());
  // The image still carries the "X" set above: unlike "check-image", "write-image" copies the
  // bytes without looking for the ELF magic.
  EXPECT_EQ(read_file(work_ / "flashed"), std::string(bytes_.begin(), bytes_.end()));
}

}  // namespace
}  // namespace firmware
