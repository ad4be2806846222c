/*
 * Drives the simulated Core Audio through the same C calls that a client would use, and plays the
 * part of the outside world through sim(). Small readers wrap the two-step property calls, and a
 * Recorder passed as client data notes what its listener was told. As deliveries come on another
 * thread, the listener tests make a change, flush the notifications and only then take the
 * recorded calls. Recorders are locals of their test, so their listeners have to be removed or
 * reset before a later change could reach them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/hostsim/testing.hpp"
#include "platform/macsys/core_audio.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "support/thread_names.hpp"

namespace {

using namespace platform::macsys;
using platform::hostsim::Call;
using platform::hostsim::Device;
using platform::hostsim::DeviceSpec;
using platform::hostsim::Failure;
using platform::hostsim::sim;
using platform::hostsim::STANDARD_MICROPHONE;
using platform::hostsim::STANDARD_OUTPUT;

constexpr AudioObjectPropertyAddress DEFAULT_OUTPUT{kAudioHardwarePropertyDefaultOutputDevice,
                                                    kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress DEVICES{kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0};
constexpr AudioObjectPropertyAddress MAIN_VOLUME{kAudioHardwareServiceDeviceProperty_VirtualMainVolume,
                                                 kAudioObjectPropertyScopeOutput, 0};
// Meant for registering listeners. A read with this address would find nothing, since property
// lookups compare the element exactly.
constexpr AudioObjectPropertyAddress CHANNEL_VOLUME{kAudioDevicePropertyVolumeScalar, kAudioObjectPropertyScopeOutput,
                                                    kAudioObjectPropertyElementWildcard};
constexpr AudioObjectPropertyAddress OUTPUT_MUTE{kAudioDevicePropertyMute, kAudioObjectPropertyScopeOutput, 0};
constexpr AudioObjectPropertyAddress INPUT_MUTE{kAudioDevicePropertyMute, kAudioObjectPropertyScopeInput, 0};
constexpr AudioObjectPropertyAddress INPUT_STREAMS{kAudioDevicePropertyStreams, kAudioObjectPropertyScopeInput, 0};
constexpr AudioObjectPropertyAddress NAME{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};

using HostSimAudio = platform::hostsim::SimulatedMacTest;

// Starts from a value that no test expects: a failed read leaves it untouched and cannot pass for
// a 0 or a proper id.
UInt32 read_u32(AudioObjectID object, const AudioObjectPropertyAddress& address, OSStatus* status = nullptr) {
  UInt32 value = 0xDEAD;
  UInt32 size = sizeof value;
  const OSStatus s = AudioObjectGetPropertyData(object, &address, &size, &value);
  if (status != nullptr) *status = s;
  return value;
}

// Starts outside the range of 0 to 1, so a failed read cannot look like a stored volume. The
// checks are EXPECT and not ASSERT because a fatal assertion needs a function that returns void.
float read_volume(AudioObjectID device) {
  float value = -1;
  UInt32 size = sizeof value;
  EXPECT_EQ(AudioObjectGetPropertyData(device, &MAIN_VOLUME, &size, &value), noErr);
  EXPECT_EQ(size, 4u);
  return value;
}

// Asks for the size, then for the data, and cuts the vector to what the second call reports. For
// an empty list data() may be null, which the read accepts as the size is then 0.
std::vector<AudioObjectID> read_ids(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  UInt32 size = 0;
  EXPECT_EQ(AudioObjectGetPropertyDataSize(object, &address, &size), noErr);
  std::vector<AudioObjectID> ids(size / sizeof(AudioObjectID));
  EXPECT_EQ(AudioObjectGetPropertyData(object, &address, &size, ids.data()), noErr);
  ids.resize(size / sizeof(AudioObjectID));
  return ids;
}

// Records every call of the listener it is registered with.
struct Recorder {
  struct Call {
    AudioObjectID object;
    AudioObjectPropertyAddress address;
    std::thread::id thread;
    // The standard output's volume at the time of the call, whatever object the notice was about;
    // it stays at -1 if that device cannot be read.
    float volume_seen;
  };
  // Guards the calls, which the notification thread appends while the test thread may be taking
  // them.
  std::mutex mutex;
  std::vector<Call> calls;

  // Runs on the notification thread. The client data is the Recorder itself, which therefore has
  // to outlive its registration.
  static OSStatus proc(AudioObjectID object, UInt32 count, const AudioObjectPropertyAddress* addresses, void* data) {
    auto* self = static_cast<Recorder*>(data);
    EXPECT_EQ(count, 1u);
    // Reading back inside the listener would deadlock if the simulation still
    // held its lock while calling.
    float volume = -1;
    UInt32 size = sizeof volume;
    // The status is ignored on purpose of the tests that remove this device: their listeners are
    // called too, and then simply record -1.
    AudioObjectGetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, &size, &volume);
    std::lock_guard lock(self->mutex);
    self->calls.push_back({object, addresses[0], std::this_thread::get_id(), volume});
    return noErr;
  }
  // Empties the record as it returns it, so each check counts just the calls since the one before.
  std::vector<Call> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

TEST_F(HostSimAudio, StandardScenarioHasOneSpeakerAtHalfVolumeAndOneMicrophone) {
  EXPECT_EQ(read_u32(kAudioObjectSystemObject, DEFAULT_OUTPUT), STANDARD_OUTPUT);
  EXPECT_EQ(read_ids(kAudioObjectSystemObject, DEVICES), (std::vector<AudioObjectID>{STANDARD_OUTPUT, STANDARD_MICROPHONE}));
  EXPECT_EQ(read_volume(STANDARD_OUTPUT), 0.5f);
  EXPECT_EQ(read_u32(STANDARD_OUTPUT, OUTPUT_MUTE), 0u);
  EXPECT_EQ(read_u32(STANDARD_MICROPHONE, INPUT_MUTE), 0u);
  // The speaker has no input, yet the property exists and gives an empty list; read_ids would
  // report an error status as a test failure.
  EXPECT_EQ(read_ids(STANDARD_OUTPUT, INPUT_STREAMS).size(), 0u);
  EXPECT_EQ(read_ids(STANDARD_MICROPHONE, INPUT_STREAMS).size(), 1u);
  Boolean settable = false;
  EXPECT_EQ(AudioObjectIsPropertySettable(STANDARD_OUTPUT, &MAIN_VOLUME, &settable), noErr);
  EXPECT_TRUE(settable);
  EXPECT_TRUE(AudioObjectHasProperty(STANDARD_MICROPHONE, &INPUT_MUTE));
  // The microphone has no output, so the volume is unknown on it and not merely read-only.
  EXPECT_FALSE(AudioObjectHasProperty(STANDARD_MICROPHONE, &MAIN_VOLUME));
}

TEST_F(HostSimAudio, RefusedCallsAnswerTheHardwareStatusCodes) {
  OSStatus status = noErr;
  // 99 is neither the system object nor a device of the scenario, and it lies below the first
  // process object.
  read_u32(99, DEFAULT_OUTPUT, &status);
  EXPECT_EQ(status, kAudioHardwareBadObjectError);
  read_u32(STANDARD_MICROPHONE, MAIN_VOLUME, &status);
  // Here the object is found but lacks the property, which gives a different code from the one
  // above.
  EXPECT_EQ(status, kAudioHardwareUnknownPropertyError);

  // Two bytes of room are too few for a float. The call refuses before it copies, so the small
  // variable is not overrun.
  std::uint16_t small = 0;
  UInt32 size = sizeof small;
  EXPECT_EQ(AudioObjectGetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, &size, &small), kAudioHardwareBadPropertySizeError);
  EXPECT_EQ(AudioObjectGetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, nullptr, &small), kAudio_ParamError);

  const UInt32 id = STANDARD_MICROPHONE;
  // The default output can be read but is not settable here, and that is checked before the size
  // or the value is looked at.
  EXPECT_EQ(AudioObjectSetPropertyData(kAudioObjectSystemObject, &DEFAULT_OUTPUT, sizeof id, &id),
            kAudioHardwareIllegalOperationError);
  // Eight bytes where four are wanted: a write needs the exact size, not just enough of it.
  const double wide = 0.3;
  EXPECT_EQ(AudioObjectSetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, sizeof wide, &wide),
            kAudioHardwareBadPropertySizeError);
  // None of the refused calls may have left a trace in the stored volume.
  EXPECT_EQ(read_volume(STANDARD_OUTPUT), 0.5f);
}

TEST_F(HostSimAudio, IdListsAreCutToTheRoomGiven) {
  sim().add_device({50, DeviceSpec::microphone("USB Headset")});
  sim().add_device({51, DeviceSpec::speaker("HDMI")});
  UInt32 size = 0;
  ASSERT_EQ(AudioObjectGetPropertyDataSize(kAudioObjectSystemObject, &DEVICES, &size), noErr);
  // The two standard devices and the two added ones, at four bytes an id.
  EXPECT_EQ(size, 16u);
  AudioObjectID ids[2] = {};
  // Room for two of the four ids: the call succeeds, fills both and reports 8 bytes, not the 16
  // there are.
  size = sizeof ids;
  ASSERT_EQ(AudioObjectGetPropertyData(kAudioObjectSystemObject, &DEVICES, &size, ids), noErr);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(ids[0], STANDARD_OUTPUT);
  EXPECT_EQ(ids[1], STANDARD_MICROPHONE);
}

TEST_F(HostSimAudio, WritesAreStoredClampedOrRoundedToTheDeviceSteps) {
  platform::hostsim::OutputSpec stepped;
  // The device stores volumes in steps of 1/64, while the standard output keeps any value from 0
  // to 1.
  stepped.volume_steps = 64;
  sim().add_device({52, DeviceSpec::speaker("Stepped", stepped)});
  struct Case {
    AudioObjectID device;
    float written;
    float stored;
  };
  // On the stepped device 0.3 times 64 is 19.2, which rounds to 19, whereas 0.5 falls exactly on
  // step 32. The other rows show a value kept as written and the cuts at both ends of the range.
  const Case cases[] = {{STANDARD_OUTPUT, 0.3f, 0.3f}, {STANDARD_OUTPUT, 1.5f, 1.0f}, {STANDARD_OUTPUT, -0.2f, 0.0f},
                        {52, 0.3f, 19.0f / 64}, {52, 0.5f, 0.5f}};
  for (const auto& c : cases) {
    ASSERT_EQ(AudioObjectSetPropertyData(c.device, &MAIN_VOLUME, sizeof c.written, &c.written), noErr);
    EXPECT_EQ(read_volume(c.device), c.stored) << c.written;
  }
  // Any number other than 0 mutes. It is stored as a flag, so the read below gives 1 and not 7.
  const UInt32 on = 7;
  ASSERT_EQ(AudioObjectSetPropertyData(STANDARD_MICROPHONE, &INPUT_MUTE, sizeof on, &on), noErr);
  EXPECT_EQ(sim().input_muted(STANDARD_MICROPHONE), true);
  EXPECT_EQ(read_u32(STANDARD_MICROPHONE, INPUT_MUTE), 1u);
}

TEST_F(HostSimAudio, NameIsAStringTheCallerOwns) {
  sim().add_device({73, DeviceSpec{}});  // a device whose name cannot be read
  CFStringRef name = nullptr;
  UInt32 size = sizeof name;
  ASSERT_EQ(AudioObjectGetPropertyData(STANDARD_MICROPHONE, &NAME, &size, &name), noErr);
  // The size of the reference, not of the text: a pointer in a 64-bit process.
  ASSERT_EQ(size, 8u);
  char text[256];
  ASSERT_TRUE(CFStringGetCString(name, text, sizeof text, kCFStringEncodingUTF8));
  EXPECT_STREQ(text, "Built-in Microphone");
  // The string counts as leaked until the caller releases it; the release below brings the count
  // back to none.
  EXPECT_EQ(sim().leaks().strings, 1u);
  CFRelease(name);
  EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();

  size = sizeof name;
  EXPECT_NE(AudioObjectGetPropertyData(73, &NAME, &size, &name), noErr);
}

TEST_F(HostSimAudio, ListenersFireOnTheNotificationThreadAfterAChange) {
  // One recorder for each listener, so that the calls can be told apart by who received them.
  Recorder main, channels, other_device;
  ASSERT_EQ(AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &main), noErr);
  ASSERT_EQ(AudioObjectAddPropertyListener(STANDARD_OUTPUT, &CHANNEL_VOLUME, Recorder::proc, &channels), noErr);
  ASSERT_EQ(AudioObjectAddPropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &other_device), noErr);

  const float quarter = 0.25f;
  ASSERT_EQ(AudioObjectSetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, sizeof quarter, &quarter), noErr);
  // Delivery happens on another thread; without the wait the counts below would depend on timing.
  sim().flush_notifications();

  const auto main_calls = main.taken();
  ASSERT_EQ(main_calls.size(), 1u);
  EXPECT_EQ(main_calls[0].object, STANDARD_OUTPUT);
  EXPECT_EQ(main_calls[0].address.mSelector, kAudioHardwareServiceDeviceProperty_VirtualMainVolume);
  // The change is stored before its notice is queued, so a listener reading back sees the new
  // volume.
  EXPECT_EQ(main_calls[0].volume_seen, 0.25f);
  EXPECT_EQ(main_calls[0].thread, sim().notification_thread());
  EXPECT_NE(main_calls[0].thread, std::this_thread::get_id());
  // One notice per channel, heard through the wildcard element.
  const auto channel_calls = channels.taken();
  ASSERT_EQ(channel_calls.size(), 2u);
  EXPECT_EQ(channel_calls[0].address.mElement, 1u);
  EXPECT_EQ(channel_calls[1].address.mElement, 2u);
  // Registered on another object, so none of the three notices for the speaker reaches it.
  EXPECT_TRUE(other_device.taken().empty());

  // Writing the value it already has changes nothing and tells nobody.
  ASSERT_EQ(AudioObjectSetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, sizeof quarter, &quarter), noErr);
  // Had a notice been queued by mistake, the flush gives it time to arrive, so the empty record
  // means something.
  sim().flush_notifications();
  EXPECT_TRUE(main.taken().empty());

  EXPECT_EQ(AudioObjectRemovePropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &main), noErr);
  // Removal matches the address exactly, so the wildcard element has to be given again as it was
  // registered.
  EXPECT_EQ(AudioObjectRemovePropertyListener(STANDARD_OUTPUT, &CHANNEL_VOLUME, Recorder::proc, &channels), noErr);
  EXPECT_EQ(AudioObjectRemovePropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &other_device), noErr);
  EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();
}

TEST_F(HostSimAudio, TheNotificationThreadRunsWhileSomeoneListensAndEndsWithTheLastListener) {
  // Looks for the name under which the simulation starts its notification thread.
  const auto hal_running = [] { return morvel::test_support::thread_names().contains("hostsim-hal"); };
  ASSERT_FALSE(hal_running());
  Recorder first, second;
  ASSERT_EQ(AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &first), noErr);
  ASSERT_EQ(AudioObjectAddPropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &second), noErr);
  // The thread starts with the first notice that somebody hears. Registering the two listeners was
  // not enough, so the change is needed before checking that it runs.
  sim().set_output_volume(STANDARD_OUTPUT, 0.25f);
  sim().flush_notifications();
  ASSERT_EQ(first.taken().size(), 1u);
  EXPECT_TRUE(hal_running());

  // One listener left: it is still delivered to.
  ASSERT_EQ(AudioObjectRemovePropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &first), noErr);
  EXPECT_TRUE(hal_running());
  sim().set_input_mute(STANDARD_MICROPHONE, true);
  sim().flush_notifications();
  // One call only: the speaker's earlier change was for another object and never reached this
  // listener.
  EXPECT_EQ(second.taken().size(), 1u);

  // The last one goes: the thread has ended, and been waited for, by the
  // time the removal returns.
  ASSERT_EQ(AudioObjectRemovePropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &second), noErr);
  EXPECT_FALSE(hal_running());

  // A new listener is heard on a new one.
  ASSERT_EQ(AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &first), noErr);
  // The volume stands at 0.25 from above, so this has to be another value; writing the same one
  // would notify nobody and start no thread.
  sim().set_output_volume(STANDARD_OUTPUT, 0.5f);
  sim().flush_notifications();
  const auto heard = first.taken();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].thread, sim().notification_thread());
  ASSERT_EQ(AudioObjectRemovePropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &first), noErr);
  EXPECT_FALSE(hal_running());
}

TEST_F(HostSimAudio, ChangesMadeElsewhereReachTheirListeners) {
  // One recorder for each kind of change, with two listeners on devices and two on the system
  // object.
  Recorder mic, default_output, devices, speaker_mute;
  AudioObjectAddPropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &mic);
  AudioObjectAddPropertyListener(kAudioObjectSystemObject, &DEFAULT_OUTPUT, Recorder::proc, &default_output);
  AudioObjectAddPropertyListener(kAudioObjectSystemObject, &DEVICES, Recorder::proc, &devices);
  AudioObjectAddPropertyListener(STANDARD_OUTPUT, &OUTPUT_MUTE, Recorder::proc, &speaker_mute);

  sim().set_input_mute(STANDARD_MICROPHONE, true);
  sim().set_output_mute(STANDARD_OUTPUT, true);
  sim().add_device({60, DeviceSpec::speaker("Headphones")});
  sim().set_default_output(60);
  sim().flush_notifications();
  // Four changes, and each listener hears exactly the one that concerns it: adding a device does
  // not touch the default output, and setting the default does not touch the list.
  EXPECT_EQ(mic.taken().size(), 1u);
  EXPECT_EQ(speaker_mute.taken().size(), 1u);
  EXPECT_EQ(devices.taken().size(), 1u);
  EXPECT_EQ(default_output.taken().size(), 1u);
  EXPECT_EQ(read_u32(kAudioObjectSystemObject, DEFAULT_OUTPUT), 60u);

  // Fired again with nothing changed.
  sim().notify(STANDARD_MICROPHONE, INPUT_MUTE);
  sim().flush_notifications();
  EXPECT_EQ(mic.taken().size(), 1u);

  // A device that goes takes its listeners along, and the default output
  // falls back to none.
  sim().remove_device(STANDARD_OUTPUT);
  // The same default as before. The simulation sends a notice all the same, since this setter does
  // not compare.
  sim().set_default_output(60);
  // This time the default output itself goes, so it falls to 0 with a notice of its own after the
  // one for the list.
  sim().remove_device(60);
  sim().flush_notifications();
  EXPECT_EQ(read_u32(kAudioObjectSystemObject, DEFAULT_OUTPUT), 0u);
  // One for each of the two removals; the call for the added device was taken earlier.
  EXPECT_EQ(devices.taken().size(), 2u);
  // Four were registered, and the one for the speaker's mute went with the speaker. That is why
  // only three are removed below.
  EXPECT_EQ(sim().listener_count(), 3u);

  AudioObjectRemovePropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &mic);
  AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &DEFAULT_OUTPUT, Recorder::proc, &default_output);
  AudioObjectRemovePropertyListener(kAudioObjectSystemObject, &DEVICES, Recorder::proc, &devices);
  EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();
}

TEST_F(HostSimAudio, ALateNotificationReachesAListenerAlreadyRemoved) {
  Recorder late;
  AudioObjectAddPropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &late);
  sim().set_input_mute(STANDARD_MICROPHONE, true);
  sim().flush_notifications();
  ASSERT_EQ(late.taken().size(), 1u);
  // The only listener goes, and the notification thread ends with it.
  AudioObjectRemovePropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &late);

  // A real change, but nobody is registered, so no batch is made and the one from the first change
  // remains the last.
  sim().set_input_mute(STANDARD_MICROPHONE, false);
  sim().flush_notifications();
  EXPECT_TRUE(late.taken().empty());
  // Calls the removed listener once more, on a newly started thread. The recorder is still in
  // scope, as its pointer is used again.
  sim().redeliver_last();
  sim().flush_notifications();
  EXPECT_EQ(late.taken().size(), 1u);
}

TEST_F(HostSimAudio, HeldNotificationsWaitForTheirReleaseAndKeepTheirOrder) {
  Recorder mute, volume;
  AudioObjectAddPropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &mute);
  AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &volume);
  sim().hold_notifications();
  sim().set_input_mute(STANDARD_MICROPHONE, true);
  sim().set_output_volume(STANDARD_OUTPUT, 0.25f);
  // Returns although two notices are waiting, because held ones are not in the queue that it
  // watches.
  sim().flush_notifications();
  EXPECT_TRUE(mute.taken().empty());
  EXPECT_TRUE(volume.taken().empty());

  // Moves the held notices to the queue; the flush that follows then waits for both calls.
  sim().release_notifications();
  sim().flush_notifications();
  const auto muted = mute.taken();
  const auto moved = volume.taken();
  ASSERT_EQ(muted.size(), 1u);
  ASSERT_EQ(moved.size(), 1u);
  // The volume listener reads the value as it is now, not as it was when held.
  EXPECT_EQ(moved[0].volume_seen, 0.25f);
  AudioObjectRemovePropertyListener(STANDARD_MICROPHONE, &INPUT_MUTE, Recorder::proc, &mute);

  // A reset drops what was held and stops holding.
  sim().hold_notifications();
  sim().set_output_volume(STANDARD_OUTPUT, 0.75f);
  // Also removes the volume listener that is still registered, which is why it is added again
  // below.
  sim().reset();
  // Nothing is left to release: the held notice from before the reset must not come out here.
  sim().release_notifications();
  sim().flush_notifications();
  EXPECT_TRUE(volume.taken().empty());
  AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &volume);
  sim().set_output_volume(STANDARD_OUTPUT, 0.1f);
  sim().flush_notifications();
  EXPECT_EQ(volume.taken().size(), 1u);
  AudioObjectRemovePropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &volume);
}

TEST_F(HostSimAudio, ForcedFailuresHitTheNarrowedCallsOnly) {
  // Fails a single read of the main volume on this device. A field left empty does not narrow the
  // match, so the scope does not matter here.
  sim().inject({.call = Call::AudioGetPropertyData, .object = STANDARD_OUTPUT,
                .selector = kAudioHardwareServiceDeviceProperty_VirtualMainVolume, .scope = std::nullopt,
                .status = kAudio_ParamError, .size = std::nullopt, .times = 1});
  // A status of noErr with a size is no refusal: the read goes ahead and only the reported size is
  // false. With no number of times given, it holds until the failures are cleared.
  sim().inject({.call = Call::AudioGetPropertyData, .object = STANDARD_OUTPUT, .selector = kAudioDevicePropertyMute,
                .scope = kAudioObjectPropertyScopeOutput, .status = noErr, .size = 2, .times = std::nullopt});
  // Hits the next listener registration, whatever its object or address.
  sim().inject({.call = Call::AudioAddPropertyListener, .object = std::nullopt, .selector = std::nullopt,
                .scope = std::nullopt, .status = kAudioHardwareUnspecifiedError, .size = std::nullopt, .times = 1});

  OSStatus status = noErr;
  float volume = 0;
  UInt32 size = sizeof volume;
  EXPECT_EQ(AudioObjectGetPropertyData(STANDARD_OUTPUT, &MAIN_VOLUME, &size, &volume), kAudio_ParamError);
  EXPECT_EQ(read_volume(STANDARD_OUTPUT), 0.5f);  // only once

  UInt32 muted = 0;
  // The size says how much room there is on the way in and how much was written on the way out, so
  // it is set before each call.
  size = sizeof muted;
  EXPECT_EQ(AudioObjectGetPropertyData(STANDARD_OUTPUT, &OUTPUT_MUTE, &size, &muted), noErr);
  EXPECT_EQ(size, 2u);  // a read the services must not trust
  read_u32(STANDARD_MICROPHONE, INPUT_MUTE, &status);
  EXPECT_EQ(status, noErr);  // another scope is not hit

  Recorder recorder;
  EXPECT_EQ(AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &recorder),
            kAudioHardwareUnspecifiedError);
  // The refusal comes before the listener is stored, so there is nothing to remove afterwards.
  EXPECT_EQ(sim().listener_count(), 0u);
  sim().clear_failures();
  // The last read left 2 in here. Without setting it again, the call would be refused for lack of
  // room.
  size = sizeof muted;
  EXPECT_EQ(AudioObjectGetPropertyData(STANDARD_OUTPUT, &OUTPUT_MUTE, &size, &muted), noErr);
  EXPECT_EQ(size, 4u);
}

TEST_F(HostSimAudio, ProcessObjectsListThisProcessFirst) {
  const AudioObjectPropertyAddress processes{kAudioHardwarePropertyProcessObjectList, kAudioObjectPropertyScopeGlobal, 0};
  const AudioObjectPropertyAddress pid{kAudioProcessPropertyPID, kAudioObjectPropertyScopeGlobal, 0};
  const AudioObjectPropertyAddress running{kAudioProcessPropertyIsRunningInput, kAudioObjectPropertyScopeGlobal, 0};
  const AudioObjectPropertyAddress devices{kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput, 0};
  // One process with id 4242 that is recording from the microphone.
  sim().set_processes({{4242, true, {STANDARD_MICROPHONE}}});

  const auto ids = read_ids(kAudioObjectSystemObject, processes);
  // This process and the one from the scenario, in that order.
  ASSERT_EQ(ids.size(), 2u);
  // Process ids are handed out as unsigned numbers, so the value is cast back before comparing.
  EXPECT_EQ(static_cast<pid_t>(read_u32(ids[0], pid)), getpid());
  EXPECT_EQ(read_u32(ids[0], running), 0u);
  EXPECT_EQ(read_u32(ids[1], pid), 4242u);
  EXPECT_EQ(read_u32(ids[1], running), 1u);
  EXPECT_EQ(read_ids(ids[1], devices), std::vector<AudioObjectID>{STANDARD_MICROPHONE});
}

TEST_F(HostSimAudio, OnlyAggregateDevicesHaveActiveSubDevices) {
  const AudioObjectPropertyAddress sub{kAudioAggregateDevicePropertyActiveSubDeviceList,
                                       kAudioObjectPropertyScopeGlobal, 0};
  const AudioObjectPropertyAddress transport{kAudioDevicePropertyTransportType, kAudioObjectPropertyScopeGlobal, 0};
  // Made from a microphone, so the transport alone is what turns it into an aggregate.
  DeviceSpec aggregate = DeviceSpec::microphone("Aggregate");
  aggregate.transport = kAudioDeviceTransportTypeAggregate;
  aggregate.sub_devices = {STANDARD_MICROPHONE};
  sim().add_device({70, aggregate});
  EXPECT_EQ(read_u32(70, transport), kAudioDeviceTransportTypeAggregate);
  EXPECT_EQ(read_ids(70, sub), std::vector<AudioObjectID>{STANDARD_MICROPHONE});
  // The property is absent on a plain device, not present with an empty list.
  EXPECT_FALSE(AudioObjectHasProperty(STANDARD_MICROPHONE, &sub));
}

TEST_F(HostSimAudio, ResetRestoresTheScenarioAndReportsWhatWasLeft) {
  Recorder forgotten;
  // Left registered on purpose, like the name string read below, so that the reset has something
  // to report.
  AudioObjectAddPropertyListener(STANDARD_OUTPUT, &MAIN_VOLUME, Recorder::proc, &forgotten);
  CFStringRef name = nullptr;
  UInt32 size = sizeof name;
  AudioObjectGetPropertyData(STANDARD_OUTPUT, &NAME, &size, &name);
  sim().set_output_volume(STANDARD_OUTPUT, 0.9f);
  sim().remove_device(STANDARD_MICROPHONE);
  // Refuses every AudioObjectHasProperty call without limit. The check after the reset can succeed
  // only if the reset clears this too.
  sim().inject({.call = Call::AudioHasProperty, .object = std::nullopt, .selector = std::nullopt,
                .scope = std::nullopt, .status = -1, .size = std::nullopt, .times = std::nullopt});
  // A null pointer as a number of the same size: a write of the run loop must be exactly as large
  // as a pointer.
  const std::uintptr_t null_loop = 0;
  const AudioObjectPropertyAddress run_loop{kAudioHardwarePropertyRunLoop, kAudioObjectPropertyScopeGlobal, 0};
  AudioObjectSetPropertyData(kAudioObjectSystemObject, &run_loop, sizeof null_loop, &null_loop);
  // Set to null is not the same as never set; after the reset the value is gone altogether.
  EXPECT_EQ(sim().notification_run_loop(), std::optional<const void*>(nullptr));

  // The notice has to be delivered before the reset, or the count below would depend on timing.
  sim().flush_notifications();
  EXPECT_EQ(forgotten.taken().size(), 1u);

  // The reset returns what was still open at that moment; the leaks asked for afterwards start
  // from none.
  const auto left = sim().reset();
  EXPECT_EQ(left.listeners, 1u);
  EXPECT_EQ(left.strings, 1u);

  EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();
  EXPECT_EQ(read_volume(STANDARD_OUTPUT), 0.5f);
  // The microphone removed above is back in the list.
  EXPECT_EQ(read_ids(kAudioObjectSystemObject, DEVICES).size(), 2u);
  EXPECT_TRUE(AudioObjectHasProperty(STANDARD_OUTPUT, &MAIN_VOLUME));
  EXPECT_FALSE(sim().notification_run_loop().has_value());
  // A change now reaches nobody from before the reset.
  sim().set_output_volume(STANDARD_OUTPUT, 0.1f);
  sim().flush_notifications();
  EXPECT_TRUE(forgotten.taken().empty());
  // The string of before the reset may still be released.
  CFRelease(name);
}

}  // namespace
