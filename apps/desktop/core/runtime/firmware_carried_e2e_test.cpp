// What the program may write to a device, followed over the whole road: the
// firmware status, the offer, "Flash now" and the BOOT-button restore, with
// the device declared simulated and not. The build carries only its stand-in
// image, which must never reach a device that is not declared simulated.

#include <iterator>

#include "firmware/carried.hpp"
#include "runtime/firmware_flash_fixture.hpp"

namespace {

using namespace firmware_flash_test;
using ipc::dto::OfferKindDto;
using runtime::state::DeviceCommand;

struct Row {
  const char* name;
  bool declared;
  bool available;
  std::string message;  // before any job
  // Shown for the connected device.
  std::optional<std::string> bundled;
  firmware::UpdateAdvice advice;
  // Once the connection has lasted.
  OfferKindDto offer;
  // What a restore and a flash are refused with; none: each is taken up and
  // the tool is started with the image.
  std::optional<std::string> refusal;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CarriedFirmwareEndToEnd : public FirmwareFlashEndToEnd, public testing::WithParamInterface<Row> {
 protected:
  // The tool notes each start and the image it was handed, then fails, so a
  // job that reaches it ends at once.
  fs::path started() const { return work_ / "tool-started"; }
  void note_tool_starts() { tool({"record " + started().string(), "exit 1"}); }

  // The job ran the tool with the carried image and rests failed; the note is
  // cleared for the next job.
  void expect_tool_ran_with_the_carried_image() {
    ASSERT_TRUE(eventually([&] { return fs::exists(started()) && fs::exists(started().string() + ".image"); }, PATIENCE));
    ASSERT_TRUE(eventually([&] { return firmware_status().phase == FirmwarePhase::Failed; }, PATIENCE));
    const auto image = firmware::bundled_images().images.at(0).bytes;
    EXPECT_EQ(read_bytes(started().string() + ".image"), std::vector<std::uint8_t>(image.begin(), image.end()));
    fs::remove(started());
    fs::remove(started().string() + ".image");
  }

  // Nothing was started and the status is as it was.
  void expect_refused(const std::expected<void, std::string>& outcome, const std::string& refusal,
                      const firmware::FirmwareStatus& before) {
    EXPECT_EQ(outcome, std::unexpected(refusal));
    EXPECT_EQ(firmware_status(), before);
    EXPECT_FALSE(fs::exists(started()));
  }
};

TEST_P(CarriedFirmwareEndToEnd, TheStatusTheOfferAndEveryWriteFollowWhatTheDeviceIsDeclared) {
  const Row& row = GetParam();
  simulated_.declare(row.declared);
  note_tool_starts();

  // A device held in download mode: its port is there and nothing answers.
  send("silent on");
  start();
  ASSERT_TRUE(eventually([&] { return connection().connection == ConnectionState::Connecting; }, PATIENCE));
  const auto resting = firmware_status();
  EXPECT_EQ(resting.available, row.available);
  EXPECT_EQ(resting.message, row.message);
  EXPECT_EQ(resting.phase, FirmwarePhase::Idle);

  // The BOOT-button restore.
  const auto restored = state_->reserve_and_queue(DeviceCommand::RestoreFirmware{});
  if (row.refusal) {
    expect_refused(restored, *row.refusal, resting);
  } else {
    ASSERT_TRUE(restored.has_value()) << restored.error();
    expect_tool_ran_with_the_carried_image();
  }

  // The device speaks up, older than the carried image.
  send("silent off");
  ASSERT_TRUE(eventually([&] { return connected_with("0.1.0"); }, PATIENCE)) << "never connected";
  // Its identity follows the handshake.
  ASSERT_TRUE(eventually([&] { return connection().device && connection().device->identity; }, PATIENCE));
  EXPECT_TRUE(eventually([&] { return firmware_status().bundled_version == row.bundled; }, PATIENCE));
  EXPECT_EQ(firmware_status().advice, row.advice);
  if (row.refusal) {
    EXPECT_EQ(firmware_status().message, row.message);
  }

  // The offer: made five seconds into a quiet connection, if at all. Their
  // count starts in the turn that first sees the session; once a turn after
  // that is over, the thread's clock is moved past them, and the turn after
  // that makes the offer or makes none.
  constexpr auto OFFER_AFTER = 5s;
  await_turn();
  clock_.advance(OFFER_AFTER);
  await_turn();
  const auto offer = state_->firmware_offer_snapshot();
  EXPECT_EQ(offer.kind, row.offer);
  for (const auto& event : shell_->events_named("firmware://offer")) {
    EXPECT_EQ(event.payload["kind"], row.offer == OfferKindDto::None ? "none" : "offerOptional") << event.payload;
  }
  if (row.offer == OfferKindDto::None) {
    EXPECT_FALSE(last_of(ActivityKind::FirmwareOfferShown).has_value());
  } else {
    // The offer goes on record just after it is made.
    EXPECT_TRUE(eventually([&] { return last_of(ActivityKind::FirmwareOfferShown).has_value(); }, PATIENCE));
  }
  if (row.offer == OfferKindDto::OfferOptional) {
    EXPECT_EQ(offer.from, "0.1.0");
    EXPECT_EQ(offer.to, carried_version());
  }

  // "Flash now".
  const auto before_flash = firmware_status();
  (void)sim_->take_unread();
  const auto flashed = state_->queue_firmware_flash();
  if (row.refusal) {
    expect_refused(flashed, *row.refusal, before_flash);
    // The device was never let go: a job taken would have said goodbye to it
    // before the thread's next whole turn was over.
    await_device_turn();
    EXPECT_TRUE(connected_with("0.1.0"));
    EXPECT_FALSE(std::ranges::any_of(sim_->unread(), [](const auto& line) { return line.starts_with("event goodbye"); }))
        << testing::PrintToString(sim_->unread());
    EXPECT_EQ(firmware_kinds(), std::vector<ActivityKind>{ActivityKind::FirmwareUnavailable});
  } else {
    ASSERT_TRUE(flashed.has_value()) << flashed.error();
    expect_tool_ran_with_the_carried_image();
    EXPECT_TRUE(sim_->wait_for("event goodbye reason=4", PATIENCE));
    const auto kinds = firmware_kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), ActivityKind::FirmwareFlasherStarted), 2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeclaredAndNot, CarriedFirmwareEndToEnd,
    testing::Values(Row{"simulated", true, true, "Firmware ready to flash.", "0.1.4",
                        firmware::UpdateAdvice::UpdateAvailable, OfferKindDto::OfferOptional, std::nullopt},
                    Row{"not_declared", false, false, std::string(firmware::NO_FIRMWARE_FOR_DEVICE), std::nullopt,
                        firmware::UpdateAdvice::Unknown, OfferKindDto::None,
                        std::string(firmware::NO_FIRMWARE_FOR_DEVICE)}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
