/*
 * Tests the volume service end to end against a simulated CoreAudio, with its real thread,
 * commands and callbacks. A test starts a service, changes devices or values in the simulator, and
 * compares answers and change notices. Notifications can be held back and released, and the clock
 * is advanced by hand, so the echo window is tested without waiting. Simulator, clock and latest
 * token are shared through the fixture, so a test drains the notice of the initial binding before
 * it checks later ones. The last test covers the per-app volume backend, which refuses every call.
 */
#include "platform/macos/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "platform/macos/app_volume.hpp"
#include "platform/macos/audio_test_support.hpp"

namespace platform::macos::audio {
namespace {

using namespace std::chrono_literals;
using hostsim::Call;
using testing::FailureOf;
using hostsim::Device;
using hostsim::DeviceSpec;
using hostsim::Failure;
using hostsim::OutputSpec;
using hostsim::Scenario;
using hostsim::sim;
using hostsim::STANDARD_OUTPUT;
using macsys::four_cc;

// Element 0 is the main element; the address must equal the one the service listens on for
// notify() to reach it.
constexpr macsys::AudioObjectPropertyAddress MAIN_VOLUME{macsys::kAudioHardwareServiceDeviceProperty_VirtualMainVolume,
                                                         macsys::kAudioObjectPropertyScopeOutput, 0};
constexpr macsys::AudioObjectID SECOND_OUTPUT = 60;

VolumeChange change(std::uint8_t volume, std::optional<bool> muted, VolumeOrigin origin) {
  return VolumeChange{volume, muted, origin};
}

// The base class gets the counter that hands out tokens, and token_ then names the service started
// last.
class VolumeService : public testing::ServiceTest<MacVolumeBackend> {
 protected:
  VolumeService() : ServiceTest(NEXT_TOKEN) {}

  // The read passed along is a round trip through the audio thread, queued behind the
  // notifications that have already arrived there.
  static std::vector<VolumeChange> notices(const MacVolumeBackend& service) {
    return testing::notices(service, [&] { return service.read(); });
  }
};

TEST_F(VolumeService, StartsBoundToTheDefaultOutputAndReportsIt) {
  auto service = start();
  EXPECT_EQ(service->availability(), ActionAvailability::available(ActionAvailability::CONFIRMED));
  EXPECT_EQ(service->read(), 50);
  EXPECT_EQ(service->read_mute(), false);
  // Notifications come on a thread of the system's own, not a run loop of ours.
  EXPECT_EQ(sim().notification_run_loop(), std::optional<const void*>(nullptr));
  // The default-output listener and the device's main volume, channel volume and mute.
  EXPECT_EQ(sim().listener_count(), 4u);
  EXPECT_TRUE(LISTENERS.contains(token_));
  EXPECT_EQ(notices(*service), std::vector{change(50, false, VolumeOrigin::OutputChanged)});

  // Destruction has to finish the thread's clean-up before it returns, because the listeners and
  // the token are checked at once.
  service.reset();
  EXPECT_EQ(sim().listener_count(), 0u);
  EXPECT_FALSE(LISTENERS.contains(token_));
}

TEST_F(VolumeService, EveryServiceTakesItsOwnToken) {
  auto first = start();
  const auto first_token = token_;
  auto second = start();
  // Tokens come from one counter, so services started in succession get consecutive ones. With
  // four listeners each, two services make eight.
  EXPECT_EQ(token_, first_token + 1);
  EXPECT_EQ(sim().listener_count(), 8u);
  first.reset();
  EXPECT_FALSE(LISTENERS.contains(first_token));
  EXPECT_TRUE(LISTENERS.contains(token_));
  // The other service still hears its device.
  (void)notices(*second);
  sim().set_output_volume(STANDARD_OUTPUT, 0.7f);
  EXPECT_EQ(notices(*second), std::vector{change(70, false, VolumeOrigin::External)});
}

TEST_F(VolumeService, ScalarsReadAsRoundedPercents) {
  struct Row {
    float scalar;
    std::uint8_t percent;
  };
  // The rows pair rounding with range: 0.125 gives 12.5 and goes up to 13, 0.994 gives 99.4 and
  // goes down to 99, values outside 0 to 1 and infinities are clamped, and NaN reads as 0.
  const Row rows[] = {
      {0.0f, 0},   {1.0f, 100}, {0.5f, 50},   {0.125f, 13},                                {0.375f, 38},
      {-0.2f, 0},  {1.3f, 100}, {0.004f, 0},  {std::numeric_limits<float>::quiet_NaN(), 0}, {0.996f, 100},
      {0.994f, 99}, {-std::numeric_limits<float>::infinity(), 0}, {std::numeric_limits<float>::infinity(), 100},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(percent_from_scalar(row.scalar), row.percent) << row.scalar;
    // The same through the service, from a device holding the scalar as is.
    Scenario scenario = Scenario::standard();
    scenario.devices[0].spec.output->volume = row.scalar;
    sim().reset(scenario);
    // Lives for one pass only, so it is gone before the next pass resets the simulator.
    MacVolumeBackend service(clock_);
    EXPECT_EQ(service.read(), row.percent) << row.scalar;
  }
}

// A hundredth is often not exact in a float, so this holds only because the reading is rounded to
// the nearest percent, not truncated.
TEST_F(VolumeService, EveryPercentWrittenReadsBackTheSame) {
  auto service = start();
  for (unsigned percent = 0; percent <= 100; ++percent) {
    ASSERT_EQ(service->set(static_cast<std::uint8_t>(percent)), percent);
  }
}

TEST_F(VolumeService, SetAnswersThePercentReadBack) {
  OutputSpec stepped;
  stepped.volume_steps = 16;
  sim().add_device({SECOND_OUTPUT, DeviceSpec::speaker("Stepped speaker", stepped)});
  auto service = start();
  // Requests above 100 are capped before the write, so the device gets 1.0 and the answer is 100.
  EXPECT_EQ(service->set(150), 100);
  EXPECT_EQ(sim().output_volume(STANDARD_OUTPUT), 1.0f);
  EXPECT_EQ(service->set(40), 40);
  EXPECT_EQ(sim().output_volume(STANDARD_OUTPUT), 0.4f);

  // A device with 16 steps keeps 0.375 for 0.4.
  sim().set_default_output(SECOND_OUTPUT);
  (void)notices(*service);
  // On 16 steps 0.4 lies at 6.4; step 6 is 0.375, which is 37.5 percent and rounds to 38.
  EXPECT_EQ(service->set(40), 38);
  EXPECT_EQ(service->set_mute(true), true);
  EXPECT_EQ(sim().output_muted(SECOND_OUTPUT), true);
  EXPECT_EQ(service->read_mute(), true);
  EXPECT_EQ(service->set_mute(false), false);
  EXPECT_EQ(sim().output_muted(SECOND_OUTPUT), false);
}

// Each row injects one failure, makes one call and expects one exact error, so the texts with
// operation and status are fixed here too.
TEST_F(VolumeService, FailedCallsAnswerTheOperationAndItsStatus) {
  // The error of a call, if it failed.
  using Attempt = std::function<std::optional<BackendError>(const MacVolumeBackend&)>;
  // Brings results of different value types to one form: the error, or nothing on success.
  const auto error_of = [](const auto& result) { return result ? std::nullopt : std::optional(result.error()); };
  const Attempt read = [&](const MacVolumeBackend& s) { return error_of(s.read()); };
  const Attempt set = [&](const MacVolumeBackend& s) { return error_of(s.set(30)); };
  const Attempt read_mute = [&](const MacVolumeBackend& s) { return error_of(s.read_mute()); };
  const Attempt set_mute = [&](const MacVolumeBackend& s) { return error_of(s.set_mute(true)); };
  const FailureOf volume_read{Call::AudioGetPropertyData, STANDARD_OUTPUT, four_cc("vmvc")};
  const FailureOf volume_write{Call::AudioSetPropertyData, STANDARD_OUTPUT, four_cc("vmvc")};
  const FailureOf mute_read{Call::AudioGetPropertyData, STANDARD_OUTPUT, four_cc("mute")};
  const FailureOf mute_write{Call::AudioSetPropertyData, STANDARD_OUTPUT, four_cc("mute")};
  struct Row {
    const char* name;
    Failure failure;
    Attempt call;
    BackendError expected;
  };
  // A wrong size with a successful call shows as status 0. In the two "not read back" rows the
  // write succeeds and just the read after it fails, which must give unconfirmed, not failed.
  const Row rows[] = {
      {"read refused", volume_read.status(-50), read, BackendError::failed("reading volume failed (OSStatus -50)")},
      {"read short", volume_read.size(2), read, BackendError::failed("reading volume failed (OSStatus 0)")},
      {"write refused", volume_write.status(macsys::kAudioHardwareIllegalOperationError), set,
       BackendError::failed("setting volume failed (OSStatus 1852797029)")},
      {"volume not read back", volume_read.status(-50, 1), set, BackendError::unconfirmed()},
      {"mute read refused", mute_read.status(macsys::kAudioHardwareUnspecifiedError), read_mute,
       BackendError::failed("reading mute failed (OSStatus 2003329396)")},
      {"mute long", mute_read.size(8), read_mute, BackendError::failed("reading mute failed (OSStatus 0)")},
      {"mute write refused", mute_write.status(-10851), set_mute,
       BackendError::failed("setting mute failed (OSStatus -10851)")},
      {"mute not read back", mute_read.status(-50, 1), set_mute, BackendError::unconfirmed()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim().reset();
    auto service = start();
    // Injected after the start, so the reads made while binding succeed and the failure meets the
    // call under test.
    sim().inject(row.failure);
    EXPECT_EQ(row.call(*service), row.expected);
    // The thread goes on serving.
    sim().clear_failures();
    EXPECT_EQ(service->read(), service->read());
    EXPECT_TRUE(service->read().has_value());
  }
}

// The window includes its end: a notification 250 ms after the write is still an echo, one at 251
// ms is not.
TEST_F(VolumeService, AChangeSoonAfterTheOwnWriteIsItsEcho) {
  struct Row {
    std::chrono::milliseconds delay;
    VolumeOrigin origin;
  };
  for (const Row row : {Row{0ms, VolumeOrigin::OwnWrite}, Row{100ms, VolumeOrigin::OwnWrite},
                        Row{250ms, VolumeOrigin::OwnWrite}, Row{251ms, VolumeOrigin::External},
                        Row{300ms, VolumeOrigin::External}}) {
    SCOPED_TRACE(row.delay.count());
    sim().reset();
    auto service = start();
    (void)notices(*service);
    // The system delivers the write's notification only after the delay.
    sim().hold_notifications();
    // The write is recorded at the current test clock while its notification waits, so advancing
    // the clock sets the exact age at which it is judged.
    ASSERT_EQ(service->set(40), 40);
    clock_->advance(row.delay);
    sim().release_notifications();
    EXPECT_EQ(notices(*service), std::vector{change(40, false, row.origin)});

    // Mute writes alike.
    sim().hold_notifications();
    // The mute write replaces the volume write as the last one, so the delay counts afresh. The
    // volume of 40 has been reported by now, so it counts as unchanged.
    ASSERT_EQ(service->set_mute(true), true);
    clock_->advance(row.delay);
    sim().release_notifications();
    EXPECT_EQ(notices(*service), std::vector{change(40, true, row.origin)});
  }
}

// Every change here falls inside the echo window until the clock is advanced, so it is the values
// that decide, not the time.
TEST_F(VolumeService, AChangeThatDiffersFromTheOwnWriteIsExternal) {
  auto service = start();
  (void)notices(*service);

  // Another program moves the volume before the write's notification arrives.
  sim().hold_notifications();
  ASSERT_EQ(service->set(40), 40);
  sim().set_output_volume(STANDARD_OUTPUT, 0.6f);
  sim().release_notifications();
  // The reading is 60 where 40 was written. All the held notifications see the same final state,
  // so there is one notice.
  EXPECT_EQ(notices(*service), std::vector{change(60, false, VolumeOrigin::External)});

  // The volume written, but the mute moved too.
  sim().hold_notifications();
  ASSERT_EQ(service->set(40), 40);
  sim().set_output_mute(STANDARD_OUTPUT, true);
  sim().release_notifications();
  // The volume matches the write, but the last report said unmuted and the reading says muted, so
  // the change cannot be the service's alone.
  EXPECT_EQ(notices(*service), std::vector{change(40, true, VolumeOrigin::External)});

  // The mute written, but the volume moved too.
  sim().hold_notifications();
  ASSERT_EQ(service->set_mute(false), false);
  sim().set_output_volume(STANDARD_OUTPUT, 0.2f);
  sim().release_notifications();
  // The mute matches the write, while the volume went from the reported 40 to 20.
  EXPECT_EQ(notices(*service), std::vector{change(20, false, VolumeOrigin::External)});

  // Changes made elsewhere, long after any write.
  clock_->advance(1s);
  sim().set_output_mute(STANDARD_OUTPUT, true);
  EXPECT_EQ(notices(*service), std::vector{change(20, true, VolumeOrigin::External)});
}

TEST_F(VolumeService, RepeatedNotificationsOfOneStateYieldOneNotice) {
  auto service = start();
  (void)notices(*service);
  // One change notifies the main volume and both channels.
  sim().set_output_volume(STANDARD_OUTPUT, 0.7f);
  EXPECT_EQ(notices(*service), std::vector{change(70, false, VolumeOrigin::External)});
  // Neither a further notification nor a repeated delivery carries a new state, so both are
  // swallowed.
  sim().notify(STANDARD_OUTPUT, MAIN_VOLUME);
  sim().redeliver_last();
  EXPECT_TRUE(notices(*service).empty());
}

TEST_F(VolumeService, UnreadableValuesDuringANotification) {
  auto service = start();
  (void)notices(*service);
  // Without the volume the event is dropped; the next notification reads again.
  sim().inject(FailureOf{Call::AudioGetPropertyData, STANDARD_OUTPUT, four_cc("vmvc")}.status(-50));
  sim().set_output_volume(STANDARD_OUTPUT, 0.7f);
  EXPECT_TRUE(testing::notices(*service, [] { return 0; }).empty());
  sim().clear_failures();
  // The value was already 0.7; this bare notification is enough to report it, because the dropped
  // event left the reported state at 50.
  sim().notify(STANDARD_OUTPUT, MAIN_VOLUME);
  EXPECT_EQ(notices(*service), std::vector{change(70, false, VolumeOrigin::External)});

  // Without the mute the notice leaves it out.
  sim().inject(FailureOf{Call::AudioGetPropertyData, STANDARD_OUTPUT, four_cc("mute")}.status(-50));
  sim().notify(STANDARD_OUTPUT, MAIN_VOLUME);
  // The volume is the same as in the last notice, but an absent mute differs from false, so a
  // notice is sent.
  EXPECT_EQ(notices(*service), std::vector{change(70, std::nullopt, VolumeOrigin::External)});
}

TEST_F(VolumeService, ANewDefaultOutputIsBoundAndReported) {
  OutputSpec same_as_first;  // 50 %, not muted: the values already reported
  sim().add_device({SECOND_OUTPUT, DeviceSpec::speaker("Headphones", same_as_first)});
  auto service = start();
  (void)notices(*service);

  sim().set_default_output(SECOND_OUTPUT);
  // Reported although the values equal those of the first device, because binding forgets the last
  // reported state.
  EXPECT_EQ(notices(*service), std::vector{change(50, false, VolumeOrigin::OutputChanged)});
  EXPECT_EQ(service->set(30), 30);
  EXPECT_EQ(sim().output_volume(SECOND_OUTPUT), 0.3f);
  // The write reached the new default device and left the former one at its 0.5.
  EXPECT_EQ(sim().output_volume(STANDARD_OUTPUT), 0.5f);
  // The listeners moved with the binding.
  EXPECT_EQ(sim().listener_count(), 4u);
  (void)notices(*service);
  // The former default device has no listener left, so moving its volume goes unnoticed.
  sim().set_output_volume(STANDARD_OUTPUT, 0.9f);
  EXPECT_TRUE(notices(*service).empty());

  // A notification for the same default device rebinds and reports again,
  // and a write made before no longer counts as the service's own.
  sim().set_default_output(SECOND_OUTPUT);
  EXPECT_EQ(notices(*service), std::vector{change(30, false, VolumeOrigin::OutputChanged)});
  sim().set_output_volume(SECOND_OUTPUT, 0.3f);
  sim().notify(SECOND_OUTPUT, MAIN_VOLUME);
  // The 30 percent has just been reported for this device, so the extra notification adds nothing.
  EXPECT_TRUE(notices(*service).empty());
}

// One service goes through all the rows, being unbound and bound again each time, which also shows
// that a failure does not stop its thread.
TEST_F(VolumeService, WithoutAUsableDefaultOutputEveryCallSaysWhy) {
  OutputSpec fixed;
  fixed.volume_settable = false;
  OutputSpec no_volume;
  no_volume.has_volume = false;
  sim().add_device({SECOND_OUTPUT, DeviceSpec::speaker("Fixed", fixed)});
  sim().add_device({SECOND_OUTPUT + 1, DeviceSpec::speaker("Digital", no_volume)});
  const std::string no_software_volume = "the default output device has no software volume control";
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
    BackendError error;
  };
  // The first row shows why reason and error are kept apart: with no device, the availability text
  // differs from the error's own message. In the others the two agree.
  const Row rows[] = {
      {"no default output", [] { sim().set_default_output(0); }, "no default output device",
       BackendError::no_output_device()},
      {"volume not settable", [] { sim().set_default_output(SECOND_OUTPUT); }, no_software_volume,
       BackendError::failed(no_software_volume)},
      {"no volume", [] { sim().set_default_output(SECOND_OUTPUT + 1); }, no_software_volume,
       BackendError::failed(no_software_volume)},
      {"default output unreadable",
       [] {
         // The failure hits the read of the default device itself. Setting the same device again
         // is what raises the notification that makes the service attempt that read.
         sim().inject(FailureOf{Call::AudioGetPropertyData, macsys::kAudioObjectSystemObject, four_cc("dOut")}
                          .status(-50));
         sim().set_default_output(STANDARD_OUTPUT);
       },
       "reading the default output device failed (OSStatus -50)",
       BackendError::failed("reading the default output device failed (OSStatus -50)")},
  };
  auto service = start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim().clear_failures();
    (void)notices(*service);
    row.arrange();
    // Losing the device sends no change notice; callers learn of it from the availability and from
    // the errors. The round trip in notices() also lets the rebind finish before the availability
    // is checked.
    EXPECT_TRUE(notices(*service).empty());
    EXPECT_EQ(service->availability(), ActionAvailability::unavailable(row.reason));
    EXPECT_EQ(service->read(), std::unexpected(row.error));
    EXPECT_EQ(service->set(20), std::unexpected(row.error));
    EXPECT_EQ(service->read_mute(), std::unexpected(row.error));
    EXPECT_EQ(service->set_mute(true), std::unexpected(row.error));
    // Only the default-output listener is left.
    EXPECT_EQ(sim().listener_count(), 1u);

    // A usable device brings the service back.
    sim().clear_failures();
    sim().set_default_output(STANDARD_OUTPUT);
    // Coming back counts as a new binding, so the state is reported even when it is the same
    // device as before.
    EXPECT_EQ(notices(*service), std::vector{change(50, false, VolumeOrigin::OutputChanged)});
    EXPECT_EQ(service->availability(), ActionAvailability::available(ActionAvailability::CONFIRMED));
  }
  EXPECT_EQ(service->read(), 50);
  // The refused calls to set 20 percent never reached this device.
  EXPECT_EQ(sim().output_volume(SECOND_OUTPUT), 0.5f);
}

// A missing device at the start does not make construction fail: the service runs and is merely
// unavailable.
TEST_F(VolumeService, StartsWithoutADefaultOutput) {
  Scenario scenario = Scenario::standard();
  scenario.default_output = 0;
  sim().reset(scenario);
  auto service = start();
  EXPECT_EQ(service->availability(), ActionAvailability::unavailable("no default output device"));
  EXPECT_EQ(service->read(), std::unexpected(BackendError::no_output_device()));
  // The error keeps its own wording, whereas the availability above uses the text chosen by the
  // service.
  EXPECT_EQ(service->read().error().message(), "no default render endpoint");
  EXPECT_TRUE(notices(*service).empty());
}

// The simulator is left without a default output, so the service ends unbound just as if the
// default had been set to none.
TEST_F(VolumeService, UnpluggingTheDefaultOutputUnbindsIt) {
  auto service = start();
  (void)notices(*service);
  sim().remove_device(STANDARD_OUTPUT);
  EXPECT_TRUE(notices(*service).empty());
  EXPECT_EQ(service->availability(), ActionAvailability::unavailable("no default output device"));
  EXPECT_EQ(service->set(10), std::unexpected(BackendError::no_output_device()));
}

TEST_F(VolumeService, ANotificationAfterTheServiceIsGoneIsIgnored) {
  auto service = start();
  sim().set_output_volume(STANDARD_OUTPUT, 0.7f);
  // Delivers the change while the service still lives, so that there is a batch to deliver again
  // afterwards.
  sim().flush_notifications();
  const auto token = token_;
  service.reset();
  EXPECT_FALSE(LISTENERS.contains(token));
  // The batch that reached the gone service arrives once more, late.
  sim().redeliver_last();
  sim().flush_notifications();
  // Calls the callback's delivery step directly with the dead token: the registry has no entry for
  // it, so the command goes nowhere.
  post(token, PropertyChanged{});
  EXPECT_EQ(sim().listener_count(), 0u);
}

TEST_F(VolumeService, CallsFromManyThreadsAreEachAnswered) {
  auto service = start();
  std::vector<std::jthread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Each thread has its own range, 0 to 19, 20 to 39, 40 to 59 and 60 to 79, so an answer
        // handed to the wrong thread would show up as a wrong percent.
        const auto percent = static_cast<std::uint8_t>(t * 20 + i % 20);
        // Write and read-back happen within one command, so another thread's write cannot slip
        // between them and change the answer.
        if (service->set(percent) != percent) ++wrong;
        if (!service->read() || !service->read_mute()) ++wrong;
        (void)service->try_recv_change();
      }
    });
  }
  // Destroying the jthreads joins them, so the count is final when it is read.
  callers.clear();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(AppVolume, IsNotAvailableOnThisSystem) {
  const app_volume::MacAppVolumeBackend service;
  EXPECT_EQ(service.availability(), ActionAvailability::unsupported("Per-app volume isn't available on macOS"));
  EXPECT_EQ(service.availability().catalog_reason(), "Per-app volume isn't available on macOS");
  // An empty id is refused like a real one: the answer does not depend on the application.
  for (const char* app : {"com.spotify.client", ""}) {
    EXPECT_EQ(service.read(app), std::unexpected(BackendError::no_output_device()));
    EXPECT_EQ(service.set(app, 40), std::unexpected(BackendError::no_output_device()));
    EXPECT_EQ(service.read_mute(app), std::unexpected(BackendError::no_output_device()));
    EXPECT_EQ(service.set_mute(app, true), std::unexpected(BackendError::no_output_device()));
  }
}

}  // namespace
}  // namespace platform::macos::audio
