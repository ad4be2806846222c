/*
 * Checks firmware jobs at two levels: the planning functions as plain calls over tables of inputs,
 * and whole jobs through a device task stepped one turn at a time on a manual clock. In the second
 * kind a test sends a command down the channel, runs the turn that takes it and then reads the
 * published status, the activity log and the simulated port's events. The task shares its status,
 * log and shutdown flag with the test and is built on first use, so whatever a test wants
 * different has to be set before that.
 */
#include "runtime/firmware_jobs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/identity.hpp"
#include "firmware/bundle_embedded.hpp"
#include "runtime/device_task.hpp"
#include "runtime/device_task_test_fixture.hpp"
#include "runtime/state_test_support.hpp"
#include "shell/recording.hpp"
#include "support/flash_tool.hpp"
#include "support/simulated_device.hpp"

namespace {

using namespace device_task_test;
using firmware::FirmwarePhase;
using firmware::FlashFailure;
using morvel_model::connection::ConnectionState;
using runtime::device_task::DeviceFacts;
using runtime::device_task::FlashPlan;
using runtime::device_task::PlanResult;
using runtime::device_task::RestoreChoiceNeeded;
using runtime::state::DeviceCommand;
using PortCandidate = device::discovery::PortCandidate;
namespace fs = std::filesystem;

// Both test products and the allow list use this one pair, so a port carrying it passes the filter
// but leaves the product undecided.
constexpr catalog::UsbId BRIDGE{0x303A, 0x1001};

// The board accepts BRIDGE and no other USB id, which is what makes boards of different products
// collide on one port.
catalog::Board board(std::string id, std::uint16_t number, std::string name) {
  catalog::Board out;
  out.id = std::move(id);
  out.number = number;
  out.display_name = std::move(name);
  out.usb = {BRIDGE};
  return out;
}

catalog::Product product(std::string id, std::uint16_t number, std::string name, std::vector<catalog::Board> boards) {
  catalog::Product out;
  out.id = std::move(id);
  out.number = number;
  out.display_name = std::move(name);
  out.boards = std::move(boards);
  return out;
}

// Two products whose boards sit behind the same USB bridge, so the port
// alone cannot tell them apart.
const catalog::Catalog& two_products() {
  // Built once and kept until the program ends, since a test hands its address to the device task,
  // which goes on using it after this call.
  static const catalog::Catalog catalog = [] {
    catalog::Catalog out;
    // The pair 1/1 has an image in nubo_images() and 5/6 has none, so the two products lead to
    // different outcomes once the choice between them is made.
    out.products.push_back(product("nubo", 1, "Morvel Nubo", {board("c3-supermini", 1, "C3 SuperMini")}));
    out.products.push_back(product("trio", 5, "Morvel Trio", {board("gamma", 6, "Gamma")}));
    return out;
  }();
  return catalog;
}

// The plan tests compare the image's product and board numbers, so the content here does not
// affect their results.
const std::array<std::uint8_t, 4> IMAGE_BYTES{0x7F, 'E', 'L', 'F'};

// Images for nubo only.
firmware_bundle::FirmwareBundle nubo_images() {
  // A lookup for 1/1 finds this image; one for 5/6 finds nothing, which the planners turn into
  // imageUnavailable.
  firmware_bundle::FirmwareImage image;
  image.bytes = IMAGE_BYTES;
  image.version = "0.1.4";
  image.product = 1;
  image.board = 1;
  return firmware_bundle::FirmwareBundle{{image}};
}

// The two numbers are what plan_update looks an image up by, and what plan_restore weighs as a
// hint when the device is on the port in question.
identity::DeviceIdentity reported(std::uint16_t product, std::uint16_t board) {
  return identity::DeviceIdentity{std::nullopt, product, board, identity::IdentitySource::Build};
}

// What a plan came to, in one comparable word.
std::string outcome(const PlanResult& result) {
  // Failures are tried first, then a choice; the variant has three alternatives, so what is left
  // below must be a plan. Both planners check the image for null before they return a plan, so
  // reading through its pointer is in order.
  if (const auto* failure = std::get_if<FlashFailure>(&result)) return std::string(firmware::word(*failure));
  if (const auto* choice = std::get_if<RestoreChoiceNeeded>(&result)) {
    std::string out = "choose";
    for (const auto& option : choice->options) out += " " + option.product_id + "/" + option.board_id;
    return out;
  }
  const auto& plan = std::get<FlashPlan>(result);
  std::string out = "image " + std::to_string(plan.image->product) + "/" + std::to_string(plan.image->board);
  // An update leaves this list empty and reads "image 1/1"; a restore adds its port, as in "image
  // 1/1 on /dev/ttyACM0".
  for (const auto& port : plan.restore_ports) out += " on " + port.path;
  return out;
}

// The state is judged before the identity and the identity before the image. A device that is
// still connecting is therefore refused as unknown even though its identity 1/1 has an image,
// while a connected 5/6 gets as far as the lookup and ends as imageUnavailable.
TEST(FirmwarePlan, AnUpdateNeedsAConnectedDeviceOfKnownIdentityAndItsImage) {
  const auto bundle = nubo_images();
  struct Case {
    const char* name;
    DeviceFacts device;
    std::string expected;
  };
  const Case cases[] = {
      {"disconnected", {ConnectionState::Disconnected, std::nullopt, std::nullopt, std::nullopt}, "unknown"},
      {"connecting with an identity", {ConnectionState::Connecting, reported(1, 1), "/dev/a", "hash"}, "unknown"},
      {"connected, identity not yet said", {ConnectionState::Connected, std::nullopt, "/dev/a", "hash"}, "unknown"},
      {"connected, no image for it", {ConnectionState::Connected, reported(5, 6), "/dev/a", "hash"},
       "imageUnavailable"},
      {"connected with an image", {ConnectionState::Connected, reported(1, 1), "/dev/a", "hash"}, "image 1/1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(runtime::device_task::plan_update(c.device, bundle)), c.expected) << c.name;
  }
}

TEST(FirmwarePlan, ARestoreNeedsOneAllowListedPortAndADecidedProductWithAnImage) {
  const auto bundle = nubo_images();
  const std::vector<catalog::UsbId> allowlist{BRIDGE};
  const PortCandidate port{"/dev/ttyACM0", BRIDGE.vendor, BRIDGE.product};
  const PortCandidate other_port{"/dev/ttyACM1", BRIDGE.vendor, BRIDGE.product};
  // Has USB ids, but not the allow-listed ones, whereas the next port has none at all; the filter
  // has to drop both.
  const PortCandidate stranger{"/dev/ttyUSB0", 0x1A86, 0x7523};
  const PortCandidate builtin{"/dev/ttyS0", std::nullopt, std::nullopt};
  // Neither this nor the next set of facts names a port, so no identity from a session enters the
  // decision and the outcome rests on the port and the user's hints.
  const DeviceFacts nothing{ConnectionState::Disconnected, std::nullopt, std::nullopt, std::nullopt};
  const DeviceFacts incompatible{ConnectionState::Incompatible, std::nullopt, std::nullopt, std::nullopt};
  using Hint = std::optional<std::string_view>;
  struct Case {
    const char* name;
    DeviceFacts device;
    std::vector<PortCandidate> ports;
    Hint product;
    Hint board;
    std::string expected;
  };
  // The port count is settled before any hint is read: two allow-listed ports give unknown
  // although "nubo" alone would decide the product. Later rows turn on the path comparison. With
  // the device on /dev/ttyACM0 a missing identity refuses the job, but with the device on
  // /dev/ttyACM9 the same gap is ignored and the hint leads to image 1/1.
  const Case cases[] = {
      {"no port at all", nothing, {}, "nubo", std::nullopt, "noDownloadMode"},
      {"only ports of other devices", nothing, {stranger, builtin}, "nubo", std::nullopt, "noDownloadMode"},
      {"two allow-listed ports", nothing, {port, other_port}, "nubo", std::nullopt, "unknown"},
      {"the one allow-listed port among others", nothing, {stranger, port, builtin}, "nubo", std::nullopt,
       "image 1/1 on /dev/ttyACM0"},
      {"the port cannot tell the products apart", incompatible, {port}, std::nullopt, std::nullopt,
       "choose nubo/c3-supermini trio/gamma"},
      {"a product named by the user", incompatible, {port}, "nubo", "c3-supermini", "image 1/1 on /dev/ttyACM0"},
      {"a product without an image", incompatible, {port}, "trio", std::nullopt, "imageUnavailable"},
      {"a product the catalog lacks", incompatible, {port}, "quad", std::nullopt, "unknown"},
      {"a board without its product", incompatible, {port}, std::nullopt, "gamma", "unknown"},
      // The device in session on that very port says what it is.
      {"the connected device's identity", {ConnectionState::Connected, reported(1, 1), "/dev/ttyACM0", "h"}, {port},
       std::nullopt, std::nullopt, "image 1/1 on /dev/ttyACM0"},
      {"a connected device that has not said what it is",
       {ConnectionState::Connected, std::nullopt, "/dev/ttyACM0", "h"}, {port}, std::nullopt, std::nullopt,
       "unknown"},
      {"an identity that the user's choice contradicts",
       {ConnectionState::Connected, reported(1, 1), "/dev/ttyACM0", "h"}, {port}, "trio", std::nullopt, "unknown"},
      // A device in session elsewhere says nothing about this port.
      {"the connected device is on another port", {ConnectionState::Connected, std::nullopt, "/dev/ttyACM9", "h"},
       {port}, "nubo", std::nullopt, "image 1/1 on /dev/ttyACM0"},
  };
  for (const Case& c : cases) {
    // The catalog knows both products while the bundle has an image for one, so a product can be
    // decided and still be refused for want of an image.
    const auto result = runtime::device_task::plan_restore(c.device, c.ports, allowlist, two_products(), bundle,
                                                           c.product, c.board);
    EXPECT_EQ(outcome(result), c.expected) << c.name;
  }
}

// The device thread with a manual clock and the simulated device in memory;
// the flashing tool is the stand-in, run as a child process.
class FirmwareJobsTest : public ::testing::Test {
 protected:
  // Prepares the device and the tool's script but builds no task yet, so a test body can still
  // change the catalog, the bundle or the flash settings.
  FirmwareJobsTest() {
    const auto legacy = identity::DeviceIdentity::legacy(catalog::Catalog::embedded());
    port.device().settings.identity = device_sim::Identity{legacy.product, legacy.board};
    // The process id keeps test programs running at the same time apart. Tests within one process
    // share the name, which works because they run in turn and each removes the directory at its
    // end.
    work_ = fs::path(testing::TempDir()) / ("morvel-firmware-jobs-" + std::to_string(::getpid()));
    fs::create_directories(work_);
    ::setenv(test_support::FLASH_CONTROL_VARIABLE, (work_ / "control").c_str(), 1);
    // By default the tool succeeds at once without doing anything to the device, so a flash goes
    // straight on to waiting for the reconnect. A test that needs another ending writes its own
    // script.
    tool({"exit 0"});
  }
  ~FirmwareJobsTest() override {
    ::unsetenv(test_support::FLASH_CONTROL_VARIABLE);
    // With an error code a failed removal is ignored; the throwing form could end the program from
    // inside a destructor.
    std::error_code ec;
    fs::remove_all(work_, ec);
  }

  // Replaces the whole script rather than adding to it. The stream closes as the function returns,
  // so the lines are in the file before a later command starts the tool.
  void tool(const std::vector<std::string>& lines) {
    std::ofstream out(work_ / "control", std::ios::trunc);
    for (const auto& line : lines) out << line << '\n';
  }

  // Builds the task on the first call and returns the same one afterwards. The log, status,
  // bundle, catalog and flash settings are handed over at that moment, so a test that swaps one of
  // them resets task_ first and lets the next call build anew.
  runtime::device_task::DeviceTask& task() {
    if (task_) return *task_;
    auto [tx, rx] = base::channel::unbounded<DeviceCommand>();
    // Each new task gets a new channel, and the sender of the previous one is replaced here.
    // Before the first build there is no sender at all.
    commands_.emplace(std::move(tx));
    runtime::device_task::Handed handed{shell, status, log, firmware_status, shutdown,
                                        std::make_shared<std::atomic<bool>>(false)};
    handed.commands = std::move(rx);
    runtime::device_task::Environment environment;
    environment.clock = &steady;
    environment.ports = access_to(port);
    environment.nonces = std::make_unique<CountingNonces>();
    // Waits inside a turn move the manual clock instead of the real one, so a pause takes no time
    // and the deadlines still see it pass.
    environment.sleep = [this](std::chrono::milliseconds d) { steady.advance(d); };
    // The task keeps a pointer into the optional, so the bundle may be reset or refilled only
    // after the task that uses it is gone.
    if (bundle) environment.bundle = &*bundle;
    environment.catalog = catalog;
    environment.firmware.flash = flash_settings;
    task_.emplace(std::move(handed), std::move(environment));
    // An EXPECT because the function returns a reference; the ASSERT form works only in functions
    // that return void.
    EXPECT_TRUE(task_->set_up());
    return *task_;
  }

  // Runs one turn and makes sure time moves. A turn that slept has already advanced the clock;
  // otherwise 50 ms are added, without which run_until() would never reach its limit.
  void turn() {
    const auto before = steady.now();
    task().turn();
    if (steady.now() == before) steady.advance(50ms);
  }

  // The limit is manual time: when each turn adds 50 ms, 2 s are 40 turns. The condition is looked
  // at after a turn and not before the first, so even one that already holds costs a turn.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto start = steady.now();
    while (steady.now() - start < limit) {
      turn();
      if (done()) return true;
    }
    return false;
  }

  void connect() {
    // Being connected is not enough, because plan_update refuses a device whose identity is not
    // known yet; a flash sent too early would fail as unknown.
    ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Connected && task().device_identity(); }, 2s));
  }

  // Sends the command and runs the turn that takes it.
  void command(DeviceCommand::Variant value) {
    // Called for its side effect: commands_ is empty until the task has been built, and the next
    // line reads through it.
    task();
    ASSERT_TRUE(commands_->send(DeviceCommand{std::move(value)}).has_value());
    turn();
  }

  // Asks the connection manager itself, not the published status, so it shows the state the jobs
  // decide by.
  ConnectionState state() { return task().upkeep().manager().state(); }
  firmware::FirmwareStatus published() const {
    // Copies the status out under the lock, so that what a test compares is one consistent record.
    return firmware_status->with_locked([](const firmware::FirmwareStatus& s) { return s; });
  }
  // Keeps the order of the log with the oldest entry first, so back() is what the last job ended
  // on. Connection and other entries are left out.
  std::vector<ActivityKind> firmware_kinds() const {
    std::vector<ActivityKind> out;
    for (const auto& event : log->recent(activity::ACTIVITY_LOG_CAPACITY)) {
      if (event.category == activity::ActivityCategory::Firmware) out.push_back(event.kind);
    }
    return out;
  }

  // The device is the simulated one, so the stand-in image is written to it.
  test_support::SimulatedDevice simulated;
  // Stands still except when a turn sleeps or turn() adds its step; time spent in the real child
  // process does not show on it.
  base::clock::ManualSteadyClock steady{base::clock::SteadyTime(std::chrono::hours(2))};
  std::shared_ptr<shell::RecordingShell> shell = std::make_shared<shell::RecordingShell>();
  runtime::state::SharedConnectionStatus status = runtime::state::make_shared_connection_status();
  std::shared_ptr<activity::ActivityLog> log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
  runtime::state::SharedFirmwareStatus firmware_status =
      runtime::state::make_shared_firmware_status(firmware::initial_status());
  std::shared_ptr<std::atomic<bool>> shutdown = std::make_shared<std::atomic<bool>>(false);
  test_support::SimPort port = make_port();
  // Left unset, the task works with the images the program carries; set but empty, it stands for a
  // build without images.
  std::optional<firmware_bundle::FirmwareBundle> bundle;
  const catalog::Catalog* catalog = &catalog::Catalog::embedded();
  fs::path work_;
  std::optional<base::channel::Sender<DeviceCommand>> commands_;
  // Declared after the clock, the port and the bundle, which it uses through pointers, so it is
  // destroyed before them.
  std::optional<runtime::device_task::DeviceTask> task_;
  // The flashing the thread is built with.
  firmware::FlashSettings flash_settings = test_support::stand_in_flash_settings();
};

TEST_F(FirmwareJobsTest, RefusedCommandsFailThePublishedStatusAndLeaveTheDeviceAlone) {
  struct Case {
    const char* name;
    bool connected;
    bool empty_bundle;
    DeviceCommand::Variant command;
    FlashFailure failure;
    const char* message;
  };
  const Case cases[] = {
      {"an update with nothing connected", false, false, DeviceCommand::FlashFirmware{}, FlashFailure::Unknown,
       "Firmware flashing failed."},
      {"a restore with no device port", false, false, DeviceCommand::RestoreFirmware{},
       FlashFailure::NoDownloadMode, "The device did not enter firmware download mode."},
      {"an update of a device the build has no image for", true, true, DeviceCommand::FlashFirmware{},
       FlashFailure::ImageUnavailable, "Firmware is unavailable in this application build."},
      {"a restore for a product the catalog lacks", true, false, DeviceCommand::RestoreFirmwareFor{"quad", {}},
       FlashFailure::Unknown, "Firmware flashing failed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old task goes first because it may still point at the bundle that is reset below, and
    // because the next one has to pick up the new log and status.
    task_.reset();
    log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
    firmware_status = runtime::state::make_shared_firmware_status(firmware::initial_status());
    bundle.reset();
    if (c.empty_bundle) bundle.emplace();
    if (c.connected) {
      port.plug();
      connect();
    } else {
      port.unplug();
    }
    // The sender's reservation, as the window side leaves it.
    firmware_status->with_locked([](firmware::FirmwareStatus& s) { s.phase = FirmwarePhase::Preparing; });
    // Counted after connecting, so any increase below would mean that the refused command made the
    // task open the port again.
    const int opens = port.opens();

    command(c.command);
    const auto status = published();
    EXPECT_EQ(status.phase, FirmwarePhase::Failed);
    EXPECT_EQ(status.failure, c.failure);
    EXPECT_EQ(status.message, c.message);
    if (!c.connected) {
      // The job's image is forgotten; with a device the next look at it
      // brings back its own.
      EXPECT_EQ(status.image_size, 0U);
      EXPECT_EQ(status.bundled_version, std::nullopt);
    }
    // The whole record is compared, so nothing of the sender's reservation may survive in the
    // published copy.
    EXPECT_EQ(status, task().flash().status());
    ASSERT_FALSE(firmware_kinds().empty());
    EXPECT_EQ(firmware_kinds().back(), ActivityKind::FirmwarePreparationRejected);
    // No release entry, no goodbye and no new opening together show that the refusal came before
    // release_device().
    EXPECT_EQ(count_of(firmware_kinds(), ActivityKind::FirmwareSerialReleased), 0U);
    EXPECT_EQ(state(), c.connected ? ConnectionState::Connected : ConnectionState::Disconnected);
    EXPECT_EQ(port.opens(), opens);
    EXPECT_EQ(count_prefix(port.events(), "goodbye"), 0U);
  }
}

TEST_F(FirmwareJobsTest, AJobTakenUpOnceShuttingDownHasBegunIsCancelledBeforeItStarts) {
  const auto ran = work_ / "tool-ran";
  // The script leaves a file when the tool runs, so a missing file afterwards is evidence that the
  // job ended before it.
  tool({"record " + ran.string()});
  connect();
  const int opens = port.opens();
  firmware_status->with_locked([](firmware::FirmwareStatus& s) { s.phase = FirmwarePhase::Preparing; });

  // Raised after connecting and before the command, so the job itself meets the flag in take(),
  // ahead of any planning.
  shutdown->store(true);
  command(DeviceCommand::FlashFirmware{});
  const auto status = published();
  EXPECT_EQ(status.phase, FirmwarePhase::Failed);
  EXPECT_EQ(status.failure, FlashFailure::Cancelled);
  EXPECT_EQ(status.message, "Firmware flashing was cancelled.");
  // A rejected preparation and not a failed flash, since the workflow was never asked for the job.
  EXPECT_EQ(firmware_kinds().back(), ActivityKind::FirmwarePreparationRejected);
  // The device was not let go and the tool never ran.
  EXPECT_EQ(count_of(firmware_kinds(), ActivityKind::FirmwareSerialReleased), 0U);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_EQ(count_prefix(port.events(), "goodbye"), 0U);
  EXPECT_EQ(state(), ConnectionState::Connected);
  EXPECT_EQ(port.opens(), opens);
}

// Names the image file, as the job writes it just before the tool would
// start: the stop lands there, after the job's own look at the flag.
class StoppingWallClock final : public base::clock::WallClock {
 public:
  explicit StoppingWallClock(std::shared_ptr<std::atomic<bool>> stop) : stop_(std::move(stop)) {}
  base::clock::WallTime now() const override {
    // Reading the time is what raises the flag, so the stop falls at a fixed point inside the job
    // without a second thread or a race.
    stop_->store(true);
    return base::clock::system_wall().now();
  }

 private:
  // The same flag object that the task was given, not a copy of its value; otherwise the job would
  // not notice the stop.
  std::shared_ptr<std::atomic<bool>> stop_;
};

// The tool's time limit starts with the tool: a clock never read tells that
// no tool was started, however soon one would have been killed.
class CountingSteadyClock final : public base::clock::SteadyClock {
 public:
  base::clock::SteadyTime now() const override {
    readings_.fetch_add(1);
    return base::clock::system_steady().now();
  }
  int readings() const { return readings_.load(); }

 private:
  // Mutable because now() is const, and atomic so that readings made on another thread would be
  // counted too.
  mutable std::atomic<int> readings_{0};
};

// A stop that comes once the job is under way (as it lets the device go and
// writes the image; the goodbye's wait for the port to send it alone may
// take 100 ms) starts no tool: the job ends as cancelled.
TEST_F(FirmwareJobsTest, AStopThatComesWhileTheJobGetsReadyStartsNoTool) {
  const auto ran = work_ / "tool-ran";
  tool({"record " + ran.string()});
  StoppingWallClock stopping(shutdown);
  CountingSteadyClock tool_time;
  // All three settings have to be in place before connect(), which builds the task and copies
  // them.
  flash_settings.wall = &stopping;
  flash_settings.clock = &tool_time;
  // A directory of its own, so that finding it empty at the end says the job removed its image
  // file.
  flash_settings.temp_dir = work_ / "images";
  fs::create_directories(*flash_settings.temp_dir);
  connect();
  command(DeviceCommand::FlashFirmware{});

  // The flag is raised only by reading the wall clock, so this proves the job got that far;
  // without it the checks below might pass for a job that stopped for another reason.
  ASSERT_TRUE(shutdown->load()) << "the job never came as far as the image";
  EXPECT_EQ(count_of(firmware_kinds(), ActivityKind::FirmwareSerialReleased), 1U) << "the job was under way";
  const auto status = published();
  EXPECT_EQ(status.phase, FirmwarePhase::Failed);
  EXPECT_EQ(status.failure, FlashFailure::Cancelled);
  EXPECT_EQ(tool_time.readings(), 0) << "a tool was started, only to be killed";
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(fs::is_empty(work_ / "images")) << "the image file was left behind";
}

TEST_F(FirmwareJobsTest, AnAcceptedOfferIsTheJobsFirstEntryWhateverTheJobThenDoes) {
  struct Case {
    const char* name;
    bool stopping;
    // One command yields the first case's seven entries in a single turn, as the tool runs within
    // it. The second case stops at two: the acceptance is recorded before the flag is looked at,
    // and the rejection follows.
    std::vector<std::string_view> entries;
  };
  const Case cases[] = {
      {"the job runs", false,
       {"firmwareOfferAccepted", "firmwareFlashRequested", "firmwarePreparing", "firmwareSerialReleased",
        "firmwareFlasherStarted", "firmwareFlashSucceeded", "firmwareReconnectWaiting"}},
      {"the program is stopping", true, {"firmwareOfferAccepted", "firmwarePreparationRejected"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task_.reset();
    log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
    shutdown->store(false);
    port.plug();
    connect();
    // Entries from building the task and connecting are already in the log; the comparison starts
    // behind them.
    const auto before = firmware_kinds().size();
    shutdown->store(c.stopping);
    command(DeviceCommand::FlashFirmware{.offer_accepted = true});
    const auto kinds = firmware_kinds();
    std::vector<std::string_view> entries;
    for (auto kind = kinds.begin() + static_cast<std::ptrdiff_t>(before); kind != kinds.end(); ++kind) {
      entries.push_back(activity::word(*kind));
    }
    EXPECT_EQ(entries, c.entries);
  }
}

// The device thread ends (the program stops) just after the window side
// queued a firmware job: the job the page saw preparing is closed as
// cancelled rather than left hanging, an accepted offer told along with
// it; once the thread has ended, a job is refused outright.
TEST_F(FirmwareJobsTest, AJobStillQueuedAsTheThreadEndsIsClosedAsCancelledAndLaterOnesAreRefused) {
  using runtime::state::AppState;
  struct Case {
    const char* name;
    // A function rather than a command, so the same request can be made twice: once before the
    // thread ends and once after.
    std::function<std::expected<void, std::string>(AppState&)> queue;
    std::vector<std::string> heard;
  };
  const Case cases[] = {
      {"an accepted offer", [](AppState& app) { return app.accept_firmware_offer(); },
       {"firmwareOfferAccepted", "firmwarePreparationRejected"}},
      {"a restore", [](AppState& app) { return app.reserve_and_queue(DeviceCommand::RestoreFirmware{}); },
       {"firmwarePreparationRejected"}},
  };
  const auto ran = work_ / "tool-ran";
  tool({"record " + ran.string()});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    task_.reset();
    log = std::make_shared<activity::ActivityLog>(activity::ACTIVITY_LOG_CAPACITY);
    firmware_status = runtime::state::make_shared_firmware_status(firmware::initial_status());
    shutdown->store(false);
    port.plug();
    connect();
    // The window side over the records the thread publishes.
    auto records = runtime::state::SharedRecords::starting(firmware::initial_status());
    // The fresh records are swapped for the fixture's, so that the application state reserves the
    // job in the very status the task publishes to.
    records.status = status;
    records.activity = log;
    records.firmware = firmware_status;
    // It gets a copy of the task's sender and no thread to own, as the test steps the task itself.
    AppState app(false, std::move(records), *commands_, shutdown, std::nullopt);
    state_test::make_offer(app, state_test::Offer::Optional);
    // Clears what connecting and making the offer sent to the page, so that the list heard below
    // holds just the job's own events.
    shell->clear_events();

    const auto queued = c.queue(app);
    ASSERT_TRUE(queued.has_value()) << queued.error();
    // The reservation is visible before any turn has run; this is the status the page would be
    // left with if the end of the thread did not close the job.
    ASSERT_EQ(published().phase, FirmwarePhase::Preparing);
    // The stop comes before another turn takes the job up.
    shutdown->store(true);
    // Called in place of a turn, so the command is still in the queue when the thread winds up.
    task().exit();

    const auto status = published();
    EXPECT_EQ(status.phase, FirmwarePhase::Failed);
    EXPECT_EQ(status.failure, FlashFailure::Cancelled);
    EXPECT_EQ(status.message, "Firmware flashing was cancelled.");
    std::vector<std::string> heard;
    for (const auto& event : shell->events_named("activity-log://event")) heard.push_back(event.payload["type"]);
    EXPECT_EQ(heard, c.heard);
    EXPECT_EQ(count_of(firmware_kinds(), ActivityKind::FirmwareSerialReleased), 0U);
    EXPECT_FALSE(fs::exists(ran)) << "the tool never ran";

    // Taken after the cancelled job was recorded, so the second attempt is measured against a
    // settled log and status.
    const auto logged = log->recent(activity::ACTIVITY_LOG_CAPACITY);
    const auto refused = c.queue(app);
    ASSERT_FALSE(refused.has_value()) << "queued to a thread that has ended";
    EXPECT_EQ(refused.error(), runtime::state::DEVICE_RUNTIME_UNAVAILABLE);
    EXPECT_EQ(published(), status) << "a refused job leaves the status as it was";
    EXPECT_EQ(log->recent(activity::ACTIVITY_LOG_CAPACITY), logged);
  }
}

TEST_F(FirmwareJobsTest, AChoiceIsAskedWhenThePortFitsSeveralProductsAndTheAnswerIsTakenUp) {
  // A device that cannot say what it is, behind a bridge two products use.
  catalog = &two_products();
  // Set before the first turn, so the session is found incompatible from the start and the device
  // gives no identity that could settle the product.
  port.device().settings.major = 9;
  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Incompatible; }, 2s));

  command(DeviceCommand::RestoreFirmware{});
  auto status = published();
  EXPECT_EQ(status.phase, FirmwarePhase::Failed);
  EXPECT_EQ(status.failure, FlashFailure::ChooseProduct);
  EXPECT_EQ(status.message, "Choose the Morvel product and board.");
  // The choices carry ids for the answer and display names for the user; the ids come back in the
  // next command.
  EXPECT_EQ(status.restore_choices,
            (std::vector<firmware::RestoreChoice>{{"nubo", "Morvel Nubo", "c3-supermini", "C3 SuperMini"},
                                                  {"trio", "Morvel Trio", "gamma", "Gamma"}}));

  // The user picks the product the build has no image for.
  command(DeviceCommand::RestoreFirmwareFor{"trio", std::string("gamma")});
  status = published();
  EXPECT_EQ(status.failure, FlashFailure::ImageUnavailable);
  EXPECT_TRUE(status.restore_choices.empty());
  // One for each command: asking for a choice also counts as a rejected preparation, and the
  // answer is a new job rather than a continuation.
  EXPECT_EQ(count_of(firmware_kinds(), ActivityKind::FirmwarePreparationRejected), 2U);
  EXPECT_EQ(count_of(firmware_kinds(), ActivityKind::FirmwareSerialReleased), 0U);
}

TEST_F(FirmwareJobsTest, OnlyADeviceThatKnowsTakeOversIsToldWhyThePortGoes) {
  using morvel_model::capabilities::Capabilities;
  // A failing tool ends the job in the same turn, so no wait for the device gets in the way of the
  // next round.
  tool({"exit 1"});
  for (const bool takeovers : {true, false}) {
    SCOPED_TRACE(takeovers ? "take-overs" : "no take-overs");
    task_.reset();
    port.unplug();
    port.plug();
    auto caps = Capabilities::all();
    // Clears the single take-over bit and leaves the other capabilities, so a difference between
    // the rounds comes from that bit alone.
    if (!takeovers) caps = Capabilities(caps.bits() & ~Capabilities::HOST_TAKEOVERS_V1.bits());
    port.device().settings.capabilities = caps;
    connect();
    // The port's events may still hold the first round's goodbye, so both rounds are judged by the
    // increase. Comparing the total as well as reason=4 rules out a goodbye given for some other
    // reason.
    const auto goodbyes = count_prefix(port.events(), "goodbye");
    const auto flash_goodbyes = count_prefix(port.events(), "goodbye reason=4");

    command(DeviceCommand::FlashFirmware{});
    EXPECT_EQ(count_prefix(port.events(), "goodbye reason=4"), flash_goodbyes + (takeovers ? 1U : 0U));
    EXPECT_EQ(count_prefix(port.events(), "goodbye"), goodbyes + (takeovers ? 1U : 0U));
    // The tool ran and failed; the device is looked for again.
    EXPECT_EQ(published().failure, FlashFailure::Unknown);
    // A deadline is set only when the workflow awaits the device, which it does not after a failed
    // tool.
    EXPECT_EQ(task().firmware_jobs().reconnect_deadline(), std::nullopt);
    EXPECT_TRUE(run_until([&] { return state() == ConnectionState::Connected; }, 2s));
  }
}

TEST_F(FirmwareJobsTest, WhileItsOwnJobIsBusyTheThreadGivesCommandsNothingButTheEntry) {
  connect();
  command(DeviceCommand::FlashFirmware{});
  // The tool ends within the command's turn and the search for the device comes in later ones, so
  // the job is certain to be busy here.
  ASSERT_EQ(task().flash().status().phase, FirmwarePhase::Reconnecting);
  // Counts over the whole log, because the entries of interest are not firmware entries.
  const auto count = [&](ActivityKind kind) {
    return std::ranges::count_if(log->recent(activity::ACTIVITY_LOG_CAPACITY),
                                 [&](const auto& event) { return event.kind == kind; });
  };
  const auto states = count(ActivityKind::StateRequested);
  // Taken together in the next turn, before the device can come back.
  for (auto wish : std::array<DeviceCommand::Variant, 4>{
           DeviceCommand::SetDesiredState{morvel_model::state::SendableState::Busy},
           DeviceCommand::PlayMascotAction{1}, DeviceCommand::RequestInternals{},
           DeviceCommand::SetDisplayMode{static_cast<std::uint8_t>(config::schema::View::Clock)}}) {
    ASSERT_TRUE(commands_->send(DeviceCommand{std::move(wish)}).has_value());
  }
  turn();
  EXPECT_EQ(count(ActivityKind::StateRequested), states + 1);
  EXPECT_EQ(count(ActivityKind::ManualSocialActionRequested), 0);
  EXPECT_EQ(count(ActivityKind::DisplayModeChanged), 0);
  // The request for Busy left its entry but was not adopted, so the state wished for is still the
  // one from before.
  EXPECT_EQ(task().desired_state(), morvel_model::state::SendableState::Idle);
}

TEST_F(FirmwareJobsTest, AFlashedDeviceBackOnItsPortCompletesTheJobAndEndsTheWait) {
  connect();
  const auto flashed_at = steady.now();
  command(DeviceCommand::FlashFirmware{});
  ASSERT_EQ(task().flash().status().phase, FirmwarePhase::Reconnecting);
  // The match is exact: the deadline is set during the turn, before turn() adds its 50 ms, and the
  // tool's real running time does not move the manual clock.
  EXPECT_EQ(task().firmware_jobs().reconnect_deadline(), flashed_at + runtime::device_task::RECONNECT_WAIT);

  ASSERT_TRUE(run_until([&] { return published().phase == FirmwarePhase::Succeeded; }, 2s));
  EXPECT_EQ(published().message, "Firmware update verified.");
  EXPECT_EQ(task().firmware_jobs().reconnect_deadline(), std::nullopt);
  EXPECT_EQ(firmware_kinds().back(), ActivityKind::FirmwarePostFlashVerified);
  // The image is shown again once the job rests.
  turn();
  EXPECT_EQ(published().bundled_version, firmware::bundled_images().images.at(0).version);
}

TEST_F(FirmwareJobsTest, ACommandDuringTheWaitOnlyRepublishesAndTheDeadlineEndsTheJob) {
  connect();
  // The device goes with the flash and does not come back.
  port.unplug();
  command(DeviceCommand::FlashFirmware{});
  ASSERT_EQ(published().phase, FirmwarePhase::Reconnecting);
  // Reading through the optional relies on the phase checked just above: the wait has begun, so a
  // deadline is set.
  const auto deadline = *task().firmware_jobs().reconnect_deadline();
  const auto entries = firmware_kinds().size();

  // Touches the shared record alone, as a sender's reservation would, while the workflow stays at
  // reconnecting; the next command must put the workflow's version back.
  firmware_status->with_locked([](firmware::FirmwareStatus& s) {
    s.phase = FirmwarePhase::Preparing;
    s.message = "reserved";
  });
  command(DeviceCommand::RestoreFirmware{});
  EXPECT_EQ(published(), task().flash().status());
  EXPECT_EQ(published().phase, FirmwarePhase::Reconnecting);
  EXPECT_EQ(firmware_kinds().size(), entries);

  // The wait is 20 s, so 21 s leave room for the turn that first finds the deadline passed. A
  // failure before the deadline would show in the next check.
  ASSERT_TRUE(run_until([&] { return published().phase == FirmwarePhase::Failed; }, 21s));
  EXPECT_GE(steady.now(), deadline);
  EXPECT_EQ(published().failure, FlashFailure::ReconnectTimedOut);
  EXPECT_EQ(firmware_kinds().back(), ActivityKind::FirmwareReconnectTimedOut);
  EXPECT_EQ(task().firmware_jobs().reconnect_deadline(), std::nullopt);
}

TEST_F(FirmwareJobsTest, AFlashedDeviceThatComesBackIncompatibleKeepsItsPortUntilTheDeadline) {
  connect();
  // Changed after the session is up, so the update still finds a connected device; the new version
  // counts when the device is greeted again after the flash.
  port.device().settings.major = 9;
  command(DeviceCommand::FlashFirmware{});
  const auto deadline = *task().firmware_jobs().reconnect_deadline();

  ASSERT_TRUE(run_until([&] { return state() == ConnectionState::Incompatible; }, 2s));
  // Not let go while the wait lasts: the port stays open.
  const int opens = port.opens();
  // Expected to run out: the link must not disappear in any of these turns. The incompatible
  // device cannot complete the job either, as verify_reconnect() asks for a connected one.
  EXPECT_FALSE(run_until([&] { return task().upkeep().link() == nullptr; }, 5s));
  EXPECT_EQ(port.opens(), opens);
  EXPECT_EQ(published().phase, FirmwarePhase::Reconnecting);

  // At least 5 s of the 20 s wait are gone by now, so at most 15 s remain and the limit is wide
  // enough.
  ASSERT_TRUE(run_until([&] { return published().phase == FirmwarePhase::Failed; }, 20s));
  EXPECT_GE(steady.now(), deadline);
  EXPECT_EQ(published().failure, FlashFailure::ReconnectTimedOut);
  EXPECT_EQ(published().message, "Firmware flashed, but the device could not be verified after reconnecting.");
  // Let go at the deadline and found again by the usual search.
  EXPECT_GT(port.opens(), opens);
}

}  // namespace
