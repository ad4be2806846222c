/*
 * Tests which images a run may write, first with the two conditions passed in as flags, then with
 * the real environment variable and the built-in images. The last test follows a refusal further,
 * into the status text and the flash workflow.
 */
#include "firmware/carried.hpp"

#include <gtest/gtest.h>

#include "firmware/bundle_embedded.hpp"
#include "firmware/firmware.hpp"
#include "support/simulated_device.hpp"

namespace firmware {
namespace {

TEST(CarriedFirmware, TheStandInGoesOnlyToADeviceDeclaredSimulated) {
  const auto& built_in = bundled_images();
  // With an empty built-in bundle, available() would be false in each case and the table would
  // prove nothing.
  ASSERT_FALSE(built_in.images.empty());
  struct Case {
    const char* name;
    bool stand_in;
    bool simulated;
    bool carried;
    std::string_view unavailable;
  };
  const Case cases[] = {
      {"the stand-in for a simulated device", true, true, true, IMAGE_UNAVAILABLE},
      {"the stand-in for any other device", true, false, false, NO_FIRMWARE_FOR_DEVICE},
      {"real images for any device", false, false, true, IMAGE_UNAVAILABLE},
      {"real images for a simulated device", false, true, true, IMAGE_UNAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto carried = carried_firmware(built_in, c.stand_in, c.simulated);
    ASSERT_NE(carried.images, nullptr);
    EXPECT_EQ(carried.available(), c.carried);
    // Compares addresses: when carried, the result must be the given bundle itself, and when
    // withheld, a different one.
    EXPECT_EQ(carried.images == &built_in, c.carried);
    EXPECT_EQ(carried.unavailable, c.unavailable);
  }
}

TEST(CarriedFirmware, OnlyOneDeclaresTheDeviceSimulated) {
  test_support::SimulatedDevice restore_afterwards(false);
  EXPECT_FALSE(simulated_device_declared());
  // The whole value must be "1", so the one with a leading space is refused. The empty string is a
  // variable that is set but empty, which differs from one that is not set.
  const std::pair<const char*, bool> values[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false}, {" 1", false}};
  for (const auto& [value, declared] : values) {
    ::setenv(SIMULATED_DEVICE_VARIABLE, value, 1);
    EXPECT_EQ(simulated_device_declared(), declared) << '"' << value << '"';
  }
}

TEST(CarriedFirmware, ThisBuildsStandInIsWithheldUnlessTheDeviceIsDeclaredSimulated) {
  // The build was given no device image, so it carries its stand-in.
  ASSERT_TRUE(embedded_images_are_stand_in());
  test_support::SimulatedDevice setting(false);
  EXPECT_FALSE(carried_firmware().available());
  EXPECT_EQ(carried_firmware().unavailable, NO_FIRMWARE_FOR_DEVICE);
  setting.declare(true);
  // The environment is read again on each call, so the changed setting takes effect within the
  // same process.
  EXPECT_EQ(carried_firmware().images, &bundled_images());
}

TEST(CarriedFirmware, WithoutFirmwareForTheDeviceTheStatusSaysSoAndRequestsAreRefusedWithIt) {
  const auto carried = carried_firmware(bundled_images(), true, false);
  EXPECT_EQ(to_json(initial_status(carried)).dump(),
            R"({"available":false,"phase":"idle","message":"This installation carries no firmware for the device.",)"
            R"("imageSize":0,"failure":null,"bundledVersion":null,"advice":"unknown","wrongProduct":null,)"
            R"("restoreChoices":[]})");

  FlashWorkflow workflow(carried.available(), carried.unavailable);
  // The constructor queues this one activity. Taking it empties the queue, so the check at the end
  // sees just what the refused requests add.
  EXPECT_EQ(workflow.take_pending().at(0).kind, activity::ActivityKind::FirmwareUnavailable);
  const auto before = workflow.status();
  const std::vector<device::discovery::PortCandidate> one = {{"/dev/ttyACM0", 0x303A, 0x1001}};
  // The arguments would do for an available workflow, so the missing firmware is what refuses the
  // request.
  EXPECT_EQ(workflow.request(true, "/dev/ttyACM0", "0a1b2c3d").error(), NO_FIRMWARE_FOR_DEVICE);
  EXPECT_EQ(workflow.request_recovery(one).error(), NO_FIRMWARE_FOR_DEVICE);
  // A refusal must leave no trace: same status, no target and no queued activity.
  EXPECT_EQ(workflow.status(), before);
  EXPECT_EQ(workflow.target(), std::nullopt);
  EXPECT_TRUE(workflow.take_pending().empty());
}

}  // namespace
}  // namespace firmware
