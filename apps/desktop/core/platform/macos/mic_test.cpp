/*
 * Runs the microphone service against a simulated audio host and checks three things: what its
 * requests return, which notices it sends, and what the simulated devices hold afterwards. A test
 * sets up devices, processes and injected failures in sim(), starts the service, then changes the
 * host or moves the clock by hand. Devices present before start() are simply listed, while those
 * that come or go later arrive as notices. Notices are collected with the help of a request to the
 * service. The simulator is shared state, so tests that loop over rows reset it or clear its
 * failures between rows.
 */
#include "platform/macos/mic.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <vector>

#include "platform/macos/audio_test_support.hpp"

namespace platform::macos::mic {
namespace {

using namespace std::chrono_literals;
using hostsim::Call;
using hostsim::Device;
using hostsim::DeviceSpec;
using hostsim::InputSpec;
using hostsim::ProcessSpec;
using hostsim::Scenario;
using hostsim::sim;
using hostsim::STANDARD_MICROPHONE;
using hostsim::STANDARD_OUTPUT;
using macsys::four_cc;
using macsys::kAudioObjectPropertyScopeInput;
using macsys::kAudioObjectSystemObject;
using testing::FailureOf;

// Ids apart from the standard scenario's own, whose microphone is 41. Tests that need more devices
// use literal ids from 60 up.
constexpr macsys::AudioObjectID HEADSET = 50;
constexpr macsys::AudioObjectID WEBCAM = 51;

const std::string BUILT_IN = "Built-in Microphone";

// Capturing defaults to a known false, which is what a readable process list gives when nobody
// records; nullopt would mean unknown.
MicDevice mic(std::string name, MicMute mute, std::optional<bool> capturing = false) {
  return {std::move(name), mute, capturing};
}

// Has both input and output, so it is listed as a microphone, yet its running flag cannot tell
// recording from playing. The tests of the fallback without a process list depend on that.
DeviceSpec headset() {
  DeviceSpec spec = DeviceSpec::microphone("USB Headset");
  spec.output = hostsim::OutputSpec{};
  spec.transport = macsys::kAudioDeviceTransportTypeUSB;
  return spec;
}

// A single notice.
std::vector<MicChange> one(std::vector<MicDevice> devices, MicOrigin origin) {
  return {MicChange{std::move(devices), origin}};
}

// Shared setup for the tests below. The token the base class holds as token_ is the service's key
// in LISTENERS, which lets a test check that the entry goes away with the service.
class MicService : public testing::ServiceTest<MacMicBackend> {
 protected:
  MicService() : ServiceTest(NEXT_TOKEN) {}

  static std::vector<MicChange> notices(const MacMicBackend& service) {
    // Hands over devices() as the request to make while notices are collected. A test in which the
    // listing fails passes in_use() instead.
    return testing::notices(service, [&] { return service.devices(); });
  }
};

TEST_F(MicService, StartsWithTheInputDevicesListedAndSaysNothing) {
  auto service = start();
  EXPECT_EQ(service->availability(), ActionAvailability::available(ActionAvailability::CONFIRMED));
  // An optional that holds null, not an empty one: the run loop property was set, and set to null.
  // CoreAudio then delivers notifications on a thread of its own and needs no run loop from the
  // program.
  EXPECT_EQ(sim().notification_run_loop(), std::optional<const void*>(nullptr));
  EXPECT_EQ(service->try_recv_change(), std::nullopt);
  EXPECT_EQ(service->devices(), std::vector{mic(BUILT_IN, MicMute::Live)});
  // A known no; an unreadable state would be nullopt.
  EXPECT_EQ(service->in_use(), false);
  // The device list and the microphone's mute.
  EXPECT_EQ(sim().listener_count(), 2u);
  EXPECT_TRUE(LISTENERS.contains(token_));
  EXPECT_TRUE(notices(*service).empty());

  // Destroying the service has to take back both listeners and the token's entry, or a later
  // notification would still find its way to it.
  service.reset();
  EXPECT_EQ(sim().listener_count(), 0u);
  EXPECT_FALSE(LISTENERS.contains(token_));
}

// Muting is also an intent: it carries over to microphones attached afterwards until an unmute
// ends it.
TEST_F(MicService, MutingReachesEveryMicrophoneAndTheOnesAttachedLater) {
  sim().add_device({HEADSET, headset()});
  auto service = start();
  EXPECT_EQ(service->set_mute(true),
            (std::vector{mic(BUILT_IN, MicMute::Muted), mic("USB Headset", MicMute::Muted)}));
  EXPECT_EQ(sim().input_muted(STANDARD_MICROPHONE), true);
  EXPECT_EQ(sim().input_muted(HEADSET), true);
  // The echoes of the write show what was returned: nothing to report.
  EXPECT_TRUE(notices(*service).empty());

  // Far beyond the 250 ms in which a change still counts as an echo of the service's own write.
  clock_->advance(5s);
  sim().add_device({WEBCAM, DeviceSpec::microphone("Webcam")});
  EXPECT_EQ(notices(*service),
            one({mic(BUILT_IN, MicMute::Muted), mic("USB Headset", MicMute::Muted),
                                   mic("Webcam", MicMute::Muted)}, MicOrigin::DevicesChanged));
  // The notice alone could merely claim the mute; this shows that the service wrote it to the new
  // device.
  EXPECT_EQ(sim().input_muted(WEBCAM), true);

  // Unmuting stops that: a microphone attached afterwards stays as it came.
  EXPECT_EQ(service->set_mute(false), (std::vector{mic(BUILT_IN, MicMute::Live), mic("USB Headset", MicMute::Live),
                                                   mic("Webcam", MicMute::Live)}));
  sim().remove_device(WEBCAM);
  // The three flags say that there is a mute, that it can be set, and that it is on. This device
  // arrives muted and has to stay so, as the unmute covered just the microphones present at the
  // time.
  sim().add_device({WEBCAM + 1, DeviceSpec::microphone("Muted dock mic", InputSpec{true, true, true})});
  sim().add_device({WEBCAM + 2, DeviceSpec::microphone("Live dock mic")});
  (void)notices(*service);
  EXPECT_EQ(service->devices(),
            (std::vector{mic(BUILT_IN, MicMute::Live), mic("USB Headset", MicMute::Live),
                         mic("Muted dock mic", MicMute::Muted), mic("Live dock mic", MicMute::Live)}));
  // Listeners follow the devices: the list and four mutes.
  EXPECT_EQ(sim().listener_count(), 5u);
}

// Four ways for a mute to fall short next to one that works. A missing and a fixed mute give
// CannotMute, while a failed read of the value or of the settability gives Unknown, and the
// request as a whole still succeeds.
TEST_F(MicService, MicrophonesThatCannotBeMutedDoNotStopTheOthers) {
  sim().add_device({60, DeviceSpec::microphone("No mute", InputSpec{false, false, false})});
  sim().add_device({61, DeviceSpec::microphone("Fixed mute", InputSpec{true, false, false})});
  sim().add_device({62, DeviceSpec::microphone("Unreadable mute")});
  sim().add_device({63, DeviceSpec::microphone("Unknown settability")});
  // Just the read of the value fails, so the write to 62 goes through and the state read
  // afterwards is Unknown.
  sim().inject(FailureOf{Call::AudioGetPropertyData, 62, four_cc("mute"), kAudioObjectPropertyScopeInput}.status(-50));
  // Here the settability cannot be read, so 63 is not written at all and keeps its mute off.
  sim().inject(FailureOf{Call::AudioIsPropertySettable, 63, four_cc("mute"), kAudioObjectPropertyScopeInput}.status(-50));
  auto service = start();
  EXPECT_EQ(service->set_mute(true),
            (std::vector{mic(BUILT_IN, MicMute::Muted), mic("No mute", MicMute::CannotMute),
                         mic("Fixed mute", MicMute::CannotMute), mic("Unreadable mute", MicMute::Unknown),
                         mic("Unknown settability", MicMute::Unknown)}));
  EXPECT_EQ(sim().input_muted(STANDARD_MICROPHONE), true);
  // Written although it could not be read back.
  EXPECT_EQ(sim().input_muted(62), true);
  EXPECT_EQ(sim().input_muted(63), false);
}

// Covers the filter of the listing: aggregates, hidden devices and the speaker, which has no
// input, stay out, and a mute request leaves the unlisted ones alone.
TEST_F(MicService, OnlyVisibleDevicesWithInputAreListed) {
  DeviceSpec aggregate = DeviceSpec::microphone("Aggregate");
  aggregate.transport = macsys::kAudioDeviceTransportTypeAggregate;
  // The member is the built-in microphone, which is listed in its own right, so listing the
  // aggregate too would show it twice.
  aggregate.sub_devices = {STANDARD_MICROPHONE};
  DeviceSpec hidden = DeviceSpec::microphone("Hidden");
  hidden.hidden = true;
  sim().add_device({70, aggregate});
  sim().add_device({71, hidden});
  sim().add_device({72, DeviceSpec::microphone("Unknown transport")});
  sim().add_device({HEADSET, headset()});
  // With both reads failing, neither reason to leave 72 out can be established, so it stays in the
  // list.
  sim().inject(FailureOf{Call::AudioGetPropertyData, 72, four_cc("tran")}.status(-50));
  sim().inject(FailureOf{Call::AudioGetPropertyData, 72, four_cc("hidn")}.status(-50));
  auto service = start();
  EXPECT_EQ(service->devices(), (std::vector{mic(BUILT_IN, MicMute::Live), mic("Unknown transport", MicMute::Live),
                                             mic("USB Headset", MicMute::Live)}));
  (void)service->set_mute(true);
  // Muting its member directly does not touch the aggregate's own mute.
  EXPECT_EQ(sim().input_muted(70), false);
  EXPECT_EQ(sim().input_muted(71), false);
}

// Runs through the ways to end up with "Microphone <id>": an empty name, none at all, a wrong
// size, a failed conversion and a name too long for the buffer.
TEST_F(MicService, ANameThatCannotBeReadBecomesTheDeviceNumber) {
  sim().add_device({73, DeviceSpec::microphone("")});
  DeviceSpec nameless = DeviceSpec::microphone("x");
  nameless.name.reset();
  sim().add_device({74, nameless});
  sim().add_device({75, DeviceSpec::microphone("Short read")});
  sim().add_device({76, DeviceSpec::microphone("Not convertible")});
  // 255 bytes and the terminating zero fill the 256-byte buffer exactly; the next device's name is
  // one byte longer and falls back to "Microphone 78".
  sim().add_device({77, DeviceSpec::microphone(std::string(255, 'n'))});
  sim().add_device({78, DeviceSpec::microphone(std::string(256, 'n'))});
  // An accented letter of two bytes and a dash of three, to show that UTF-8 beyond ASCII comes
  // through unchanged.
  sim().add_device({79, DeviceSpec::microphone("Micro\xC3\xA9 \xE2\x80\x94 Studio")});
  auto service = start();
  // A string handed over with a wrong size is still released (the fixture counts strings).
  sim().inject(FailureOf{Call::AudioGetPropertyData, 75, four_cc("lnam")}.size(4));
  // Injected after start(), so that the single failure is left for the devices() request below and
  // not spent on the service's first scan.
  sim().inject({Call::StringGetCString, std::nullopt, std::nullopt, std::nullopt, -1, std::nullopt, 1});
  const auto listed = service->devices();
  ASSERT_TRUE(listed);
  std::vector<std::string> names;
  for (const auto& device : *listed) names.push_back(device.name);
  // CFStringGetCString fails once: for the first device, the built-in one.
  EXPECT_EQ(names, (std::vector<std::string>{"Microphone 41", "Microphone 73", "Microphone 74", "Microphone 75",
                                             "Not convertible", std::string(255, 'n'), "Microphone 78",
                                             "Micro\xC3\xA9 \xE2\x80\x94 Studio"}));
}

// A listing that fails must not pass for an empty one: requests return the error with its status,
// and the service calls itself unavailable until the list can be read again.
TEST_F(MicService, ListingFailuresAreAnsweredWithTheirStatus) {
  const std::string listing = "listing audio devices failed (OSStatus -50)";
  struct Row {
    const char* name;
    hostsim::Failure failure;
    std::string text;
  };
  // The first two rows break the two calls behind the device list. The third breaks the stream
  // query of the speaker, which is no microphone but still fails the listing, because streams are
  // queried to find that out. 560947818 is the decimal form of the four characters "!obj".
  const Row rows[] = {
      {"size of the list", FailureOf{Call::AudioGetPropertyDataSize, kAudioObjectSystemObject, four_cc("dev#")}.status(-50),
       listing},
      {"the list", FailureOf{Call::AudioGetPropertyData, kAudioObjectSystemObject, four_cc("dev#")}.status(-50), listing},
      {"a device's streams",
       FailureOf{Call::AudioGetPropertyDataSize, STANDARD_OUTPUT, four_cc("stm#"), kAudioObjectPropertyScopeInput}.status(
           macsys::kAudioHardwareBadObjectError),
       "querying audio device failed (OSStatus 560947818)"},
  };
  // One service lives through the whole table, so each row also checks that it recovers from the
  // row before.
  auto service = start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim().inject(row.failure);
    EXPECT_EQ(service->devices(), std::unexpected(BackendError::failed(row.text)));
    EXPECT_EQ(service->availability(), ActionAvailability::unavailable("microphone unavailable"));
    // The refused request must leave the microphone as it was, which is checked on the device
    // itself two lines down.
    EXPECT_EQ(service->set_mute(true), std::unexpected(BackendError::failed(row.text)));
    EXPECT_EQ(service->in_use(), std::nullopt);
    EXPECT_EQ(sim().input_muted(STANDARD_MICROPHONE), false);
    sim().clear_failures();
    EXPECT_EQ(service->devices(), std::vector{mic(BUILT_IN, MicMute::Live)});
    EXPECT_EQ(service->availability(), ActionAvailability::available(ActionAvailability::CONFIRMED));
  }
}

// An id takes 4 bytes and the full list here has three: the speaker, the built-in microphone and
// the headset, 12 bytes. The rows make the host misreport that size.
TEST_F(MicService, IdListsKeepTheWholeIdsReturned) {
  sim().add_device({HEADSET, headset()});
  const FailureOf list_size{Call::AudioGetPropertyDataSize, kAudioObjectSystemObject, four_cc("dev#")};
  const FailureOf list{Call::AudioGetPropertyData, kAudioObjectSystemObject, four_cc("dev#")};
  struct Row {
    const char* name;
    hostsim::Failure failure;
    std::vector<MicDevice> listed;
  };
  // A size of 10 holds two whole ids, and the 2 bytes left over are dropped, so the headset is
  // missing. The same two ids remain when 8 bytes come back. A claim of 400 must not lead to
  // reading past the room for 12. A size of 0 is a valid empty list, not an error.
  const Row rows[] = {
      {"a size of two ids and a half", list_size.size(10), {mic(BUILT_IN, MicMute::Live)}},
      {"fewer bytes returned than asked for", list.size(8), {mic(BUILT_IN, MicMute::Live)}},
      {"more bytes claimed than there was room for", list.size(400),
       {mic(BUILT_IN, MicMute::Live), mic("USB Headset", MicMute::Live)}},
      {"an empty list", list_size.size(0), {}},
  };
  auto service = start();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    sim().inject(row.failure);
    EXPECT_EQ(service->devices(), row.listed);
    sim().clear_failures();
  }
}

// Having no microphone is an empty list for devices() but an error for set_mute(), since there is
// nothing to act on.
TEST_F(MicService, WithoutMicrophonesNothingIsMutedNorRemembered) {
  Scenario scenario = Scenario::standard();
  // Takes out the standard microphone before start(); the speaker stays, so the device list itself
  // is not empty.
  std::erase_if(scenario.devices, [](const Device& d) { return d.id == STANDARD_MICROPHONE; });
  sim().reset(scenario);
  auto service = start();
  EXPECT_EQ(service->availability(), ActionAvailability::unavailable("microphone unavailable"));
  EXPECT_EQ(service->devices(), std::vector<MicDevice>{});
  EXPECT_EQ(service->set_mute(true), std::unexpected(BackendError::no_output_device()));
  EXPECT_EQ(service->in_use(), false);

  // The refused request set no intent to mute.
  sim().add_device({WEBCAM, DeviceSpec::microphone("Webcam")});
  // Live, where an intent kept from the refused request would have muted the webcam on arrival.
  EXPECT_EQ(notices(*service), one({mic("Webcam", MicMute::Live)}, MicOrigin::DevicesChanged));
  EXPECT_EQ(service->availability(), ActionAvailability::available(ActionAvailability::CONFIRMED));
}

// Each row sets up devices, processes and failures, then compares the answer for the whole system
// with the flag of each listed microphone. The rows cover the process scan first, then the running
// flags used when the scan fails.
TEST_F(MicService, OtherProgramsRecording) {
  const Device built_in{STANDARD_MICROPHONE, DeviceSpec::microphone(BUILT_IN)};
  DeviceSpec aggregate = DeviceSpec::speaker("Aggregate");
  aggregate.transport = macsys::kAudioDeviceTransportTypeAggregate;
  aggregate.sub_devices = {HEADSET};
  DeviceSpec webcam = DeviceSpec::microphone("Webcam");
  DeviceSpec running_webcam = webcam;
  running_webcam.running_somewhere = true;
  DeviceSpec running_headset = headset();
  running_headset.running_somewhere = true;

  // Breaks the first call of the scan, the size of the process list, so that no process is looked
  // at.
  const auto no_process_list =
      FailureOf{Call::AudioGetPropertyDataSize, kAudioObjectSystemObject, four_cc("prs#")}.status(-50);
  const auto none = std::nullopt;
  struct Row {
    const char* name;
    // Besides the speaker.
    std::vector<Device> devices;
    std::vector<ProcessSpec> processes;
    std::vector<hostsim::Failure> failures;
    // Three answers: true, false, or nullopt when the service cannot tell.
    std::optional<bool> in_use;
    // Of each microphone listed.
    std::vector<std::optional<bool>> capturing;
  };
  // With a failed scan, a headset that also plays has an unknown flag. It is passed over when the
  // idle built-in microphone gives an answer, hence false, but alone it leaves the result unknown.
  // An unreadable flag on the input-only built-in microphone makes the result unknown even though
  // the webcam runs. In the last two rows the process list is there, but a later read fails, on
  // object 501 or on the aggregate's members; the results then come from the running flags, so the
  // webcam counts as recording.
  const Row rows[] = {
      {"nobody records", {built_in, {HEADSET, headset()}}, {{4001, false, {}}}, {}, false, {false, false}},
      {"one program records from one device", {built_in, {HEADSET, headset()}}, {{4001, true, {HEADSET}}}, {}, true,
       {false, true}},
      {"recording through an aggregate records from its members",
       {built_in, {HEADSET, headset()}, {70, aggregate}}, {{4001, true, {70}}}, {}, true, {false, true}},
      {"recording input on no device still counts", {built_in}, {{4001, true, {}}}, {}, true, {false}},
      {"this program's own recording does not count", {built_in}, {{getpid(), true, {STANDARD_MICROPHONE}}}, {},
       false, {false}},
      {"no process list: an input-only device runs", {built_in, {WEBCAM, running_webcam}}, {}, {no_process_list},
       true, {false, true}},
      {"no process list: input-only devices idle", {built_in, {WEBCAM, webcam}}, {}, {no_process_list}, false,
       {false, false}},
      {"no process list: a running device that also plays says nothing", {built_in, {HEADSET, running_headset}}, {},
       {no_process_list}, false, {false, none}},
      {"no process list: only devices that also play", {{HEADSET, running_headset}}, {}, {no_process_list}, none,
       {none}},
      {"no process list: a running flag that cannot be read", {built_in, {WEBCAM, running_webcam}}, {},
       {no_process_list, FailureOf{Call::AudioGetPropertyData, STANDARD_MICROPHONE, four_cc("gone")}.status(-50)},
       none, {none, true}},
      {"a process that cannot be read spoils the scan", {built_in, {WEBCAM, running_webcam}}, {{4001, false, {}}},
       {FailureOf{Call::AudioGetPropertyData, 501, four_cc("piri")}.status(-50)}, true, {false, true}},
      {"an aggregate without members spoils the scan", {built_in, {WEBCAM, running_webcam}, {70, aggregate}},
       {{4001, true, {70}}}, {FailureOf{Call::AudioGetPropertyData, 70, four_cc("agrp")}.status(-50)}, true,
       {false, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Scenario scenario = Scenario::standard();
    // Rows bring their own microphones, so the standard one goes first; otherwise a row without
    // the built-in device would still list it, and the others would have it twice.
    std::erase_if(scenario.devices, [](const Device& d) { return d.id == STANDARD_MICROPHONE; });
    scenario.devices.insert(scenario.devices.end(), row.devices.begin(), row.devices.end());
    scenario.processes = row.processes;
    sim().reset(scenario);
    // In place before start(), so the service's first scan meets them as well.
    for (const auto& failure : row.failures) sim().inject(failure);
    auto service = start();
    EXPECT_EQ(service->in_use(), row.in_use);
    const auto listed = service->devices();
    // Stops here on an error, as the loop below dereferences the result.
    ASSERT_TRUE(listed);
    std::vector<std::optional<bool>> capturing;
    for (const auto& device : *listed) capturing.push_back(device.capturing);
    EXPECT_EQ(capturing, row.capturing);
  }
}

// The window includes its end: at 250 ms a change is still OwnWrite, at 251 ms it is External.
TEST_F(MicService, AMuteChangeSoonAfterTheOwnWriteIsItsEcho) {
  struct Row {
    std::chrono::milliseconds delay;
    MicOrigin origin;
  };
  for (const Row row : {Row{100ms, MicOrigin::OwnWrite}, Row{250ms, MicOrigin::OwnWrite},
                        Row{251ms, MicOrigin::External}, Row{300ms, MicOrigin::External}}) {
    SCOPED_TRACE(row.delay.count());
    sim().reset();
    // The service lasts for one turn of the loop and is gone before the next reset of the
    // simulator. The clock runs on, which does no harm because the delay counts from the write in
    // the same turn.
    auto service = start();
    ASSERT_EQ(service->set_mute(true), std::vector{mic(BUILT_IN, MicMute::Muted)});
    clock_->advance(row.delay);
    // Unmuted by hand right after: not what was returned, so it is reported.
    sim().set_input_mute(STANDARD_MICROPHONE, false);
    EXPECT_EQ(notices(*service), one({mic(BUILT_IN, MicMute::Live)}, row.origin));
  }
}

// Three notifications tell of one change: the one from the change itself, one sent by hand and one
// delivered again. Notices follow the state, so the last two add nothing.
TEST_F(MicService, RepeatedMuteNotificationsOfOneStateSendOneNotice) {
  auto service = start();
  clock_->advance(1s);
  sim().set_input_mute(STANDARD_MICROPHONE, true);
  // Element 0 is the main element, the one INPUT_MUTE names as well.
  const macsys::AudioObjectPropertyAddress input_mute{macsys::kAudioDevicePropertyMute, kAudioObjectPropertyScopeInput, 0};
  sim().notify(STANDARD_MICROPHONE, input_mute);
  sim().redeliver_last();
  EXPECT_EQ(notices(*service), one({mic(BUILT_IN, MicMute::Muted)}, MicOrigin::External));
}

TEST_F(MicService, AnUnreadableListDuringANotificationIsReportedOnce) {
  auto service = start();
  const macsys::AudioObjectPropertyAddress devices{macsys::kAudioHardwarePropertyDevices,
                                                   macsys::kAudioObjectPropertyScopeGlobal, 0};
  // Given without a count, this failure lasts until clear_failures(), so it meets the later
  // notifications too.
  sim().inject(FailureOf{Call::AudioGetPropertyDataSize, kAudioObjectSystemObject, four_cc("dev#")}.status(-50));
  // While the list cannot be read, in_use() answers nullopt and devices() would return the error.
  const auto sync = [&] { return service->in_use(); };
  sim().notify(kAudioObjectSystemObject, devices);
  // A single entry with unknown mute takes the place of the list, so that a receiver does not read
  // the failure as having no microphones.
  const MicDevice placeholder{"Unverified microphone coverage", MicMute::Unknown, std::nullopt};
  EXPECT_EQ(testing::notices(*service, sync), one({placeholder}, MicOrigin::DevicesChanged));
  EXPECT_EQ(service->availability(), ActionAvailability::unavailable("microphone unavailable"));
  sim().notify(kAudioObjectSystemObject, devices);
  sim().notify(kAudioObjectSystemObject, devices);
  EXPECT_TRUE(testing::notices(*service, sync).empty());

  sim().clear_failures();
  sim().notify(kAudioObjectSystemObject, devices);
  // The devices are the same as before the failure, yet a notice is due, because the last one sent
  // carried the placeholder.
  EXPECT_EQ(testing::notices(*service, sync),
            one({mic(BUILT_IN, MicMute::Live)}, MicOrigin::DevicesChanged));
  EXPECT_EQ(service->availability(), ActionAvailability::available(ActionAvailability::CONFIRMED));
}

// Three listeners are one for the device list and one for the mute of each microphone; a mute
// listener goes when its device does.
TEST_F(MicService, UnpluggedMicrophonesLeaveTheList) {
  sim().add_device({HEADSET, headset()});
  auto service = start();
  EXPECT_EQ(sim().listener_count(), 3u);
  sim().remove_device(HEADSET);
  EXPECT_EQ(notices(*service), one({mic(BUILT_IN, MicMute::Live)}, MicOrigin::DevicesChanged));
  EXPECT_EQ(sim().listener_count(), 2u);
  sim().remove_device(STANDARD_MICROPHONE);
  // One notice with an empty list, which is not the same as no notice: the last microphone is
  // gone.
  EXPECT_EQ(notices(*service), one({}, MicOrigin::DevicesChanged));
  EXPECT_EQ(service->availability(), ActionAvailability::unavailable("microphone unavailable"));
}

// Both registrations fail a single time, the second argument being the number of failures, so the
// next attempt can succeed.
TEST_F(MicService, FailedListenerRegistrationsAreTriedAgain) {
  sim().inject(FailureOf{Call::AudioAddPropertyListener, kAudioObjectSystemObject, four_cc("dev#")}.status(-50, 1));
  sim().inject(FailureOf{Call::AudioAddPropertyListener, STANDARD_MICROPHONE, four_cc("mute")}.status(-50, 1));
  auto service = start();
  EXPECT_EQ(sim().listener_count(), 0u);
  // Any request rescans, which registers both.
  EXPECT_TRUE(service->devices());
  EXPECT_EQ(sim().listener_count(), 2u);
  sim().add_device({WEBCAM, DeviceSpec::microphone("Webcam")});
  // Arrives through the listener on the device list, which shows that the second registration
  // works and is not merely counted.
  EXPECT_EQ(notices(*service).size(), 1u);
  clock_->advance(1s);
  // The webcam was attached later, so the notice below depends on a mute listener added for it.
  // The second that passed keeps the change out of the echo window.
  sim().set_input_mute(WEBCAM, true);
  EXPECT_EQ(notices(*service),
            one({mic(BUILT_IN, MicMute::Live), mic("Webcam", MicMute::Muted)}, MicOrigin::External));
}

// CoreAudio may deliver a notification late, when the service it was meant for no longer exists.
// The token is looked up in LISTENERS, so a late one finds no entry and is dropped.
TEST_F(MicService, ANotificationAfterTheServiceIsGoneIsIgnored) {
  auto service = start();
  sim().set_input_mute(STANDARD_MICROPHONE, true);
  sim().flush_notifications();
  const auto token = token_;
  service.reset();
  EXPECT_FALSE(LISTENERS.contains(token));
  // Repeats the notification from before the reset, now with no listener left.
  sim().redeliver_last();
  sim().flush_notifications();
  // Goes past the simulator and posts straight to the stale token, which must have no effect
  // either.
  post(token, MuteChanged{});
  EXPECT_EQ(sim().listener_count(), 0u);
}

}  // namespace
}  // namespace platform::macos::mic
