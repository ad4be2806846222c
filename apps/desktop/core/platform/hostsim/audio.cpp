// Core Audio on the simulated Mac: the system object, devices and process
// objects with their properties, and listeners called on a notification
// thread of the simulation's own.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <expected>
#include <optional>
#include <utility>
#include <variant>

#include "base/thread.hpp"
#include "platform/hostsim/state.hpp"
#include "platform/macsys/core_audio.hpp"

namespace platform::hostsim::detail {
namespace {

using namespace platform::macsys;

// Answers the AudioObject calls from a scenario kept in memory, with a single mutex around the
// state. A read looks for an injected failure first, then turns the object id and address into a
// freshly built value and copies that into the caller's buffer. Writes and the Simulation methods
// for volume and mute meet in the same locked setters, which store the new value and queue one
// delivery for each listener whose address matches. A separate thread takes deliveries from the
// queue and makes each call with the mutex released. Functions ending in _locked, and the helpers
// that take a State, expect the caller to hold that mutex.
constexpr AudioObjectID FIRST_PROCESS_OBJECT = 500;
// Stream objects are numbered after their device; they are never read.
constexpr AudioObjectID INPUT_STREAM_OFFSET = 10000;
// A device with id 52 and an output lists stream 20052; if it had an input as well, that stream
// would be 10052.
constexpr AudioObjectID OUTPUT_STREAM_OFFSET = 20000;

// A type of its own, so that the variant can tell a name from a run loop pointer, though both are
// handed out at pointer size. No text stands for a name that exists but cannot be read: its size
// is still reported, while reading it fails.
struct Name {
  std::optional<std::string> text;
};
using Value = std::variant<UInt32, float, std::vector<UInt32>, Name, const void*>;

// A snapshot of one property, built anew for each lookup. Changing it does not change the
// scenario; writes go through the locked setters.
struct Property {
  Value value;
  // Entries that do not say otherwise are read-only, and AudioObjectSetPropertyData refuses them.
  bool settable = false;
};

// Compares exactly and knows no wildcards, unlike listener_hears. The element defaults to the main
// one, so an entry for a single channel has to name its element.
bool is(const AudioObjectPropertyAddress& a, AudioObjectPropertySelector selector,
        AudioObjectPropertyScope scope, AudioObjectPropertyElement element = kAudioObjectPropertyElementMain) {
  return a.mSelector == selector && a.mScope == scope && a.mElement == element;
}

// The process objects: this process first, then the scenario's.
std::vector<ProcessSpec> processes_of(const State& s) {
  std::vector<ProcessSpec> all;
  // Always at index 0, so this process is object 500 and the scenario's first is 501. It is shown
  // as not recording and with no input devices.
  all.push_back({getpid(), false, {}});
  all.insert(all.end(), s.scenario.processes.begin(), s.scenario.processes.end());
  return all;
}

// Looks up a property of the system object. The run loop is its one settable entry, and
// AudioObjectSetPropertyData relies on that.
std::expected<Property, OSStatus> system_property(const State& s, const AudioObjectPropertyAddress& a) {
  const auto glob = kAudioObjectPropertyScopeGlobal;
  if (is(a, kAudioHardwarePropertyRunLoop, glob)) {
    // A run loop that was never set reads as null, the same as one set to null.
    // Simulation::notification_run_loop keeps the two apart.
    return Property{s.notification_run_loop.value_or(nullptr), true};
  }
  if (is(a, kAudioHardwarePropertyDefaultOutputDevice, glob)) return Property{s.scenario.default_output};
  if (is(a, kAudioHardwarePropertyDevices, glob)) {
    std::vector<UInt32> ids;
    for (const auto& d : s.scenario.devices) ids.push_back(d.id);
    return Property{ids};
  }
  if (is(a, kAudioHardwarePropertyProcessObjectList, glob)) {
    std::vector<UInt32> ids;
    const auto count = processes_of(s).size();
    // Ids follow the position in the list, so they mean other processes once set_processes has put
    // another list in place.
    for (std::size_t i = 0; i < count; ++i) ids.push_back(FIRST_PROCESS_OBJECT + static_cast<UInt32>(i));
    return Property{ids};
  }
  return std::unexpected(kAudioHardwareUnknownPropertyError);
}

// Looks up a property in the device's current spec. What the device lacks, such as a volume on a
// microphone, falls through to the unknown property error, and that is also how
// AudioObjectHasProperty comes to say no.
std::expected<Property, OSStatus> device_property(const Device& d, const AudioObjectPropertyAddress& a) {
  const auto glob = kAudioObjectPropertyScopeGlobal;
  const auto in = kAudioObjectPropertyScopeInput;
  const auto out = kAudioObjectPropertyScopeOutput;
  const DeviceSpec& spec = d.spec;
  if (is(a, kAudioObjectPropertyName, glob)) return Property{Name{spec.name}};
  if (is(a, kAudioDevicePropertyStreams, in)) {
    // A device without this direction answers with an empty list and not with an error, so callers
    // can tell inputs from outputs by the size alone.
    return Property{spec.input ? std::vector<UInt32>{d.id + INPUT_STREAM_OFFSET} : std::vector<UInt32>{}};
  }
  if (is(a, kAudioDevicePropertyStreams, out)) {
    return Property{spec.output ? std::vector<UInt32>{d.id + OUTPUT_STREAM_OFFSET} : std::vector<UInt32>{}};
  }
  if (is(a, kAudioDevicePropertyTransportType, glob)) return Property{spec.transport};
  if (is(a, kAudioDevicePropertyIsHidden, glob)) return Property{UInt32{spec.hidden ? 1u : 0u}};
  if (is(a, kAudioDevicePropertyDeviceIsRunningSomewhere, glob)) {
    return Property{UInt32{spec.running_somewhere ? 1u : 0u}};
  }
  // The transport is part of the condition: on a device that is not an aggregate the property is
  // unknown, not empty.
  if (is(a, kAudioAggregateDevicePropertyActiveSubDeviceList, glob) &&
      spec.transport == kAudioDeviceTransportTypeAggregate) {
    return Property{std::vector<UInt32>(spec.sub_devices.begin(), spec.sub_devices.end())};
  }
  if (spec.output && spec.output->has_volume) {
    if (is(a, kAudioHardwareServiceDeviceProperty_VirtualMainVolume, out)) {
      return Property{spec.output->volume, spec.output->volume_settable};
    }
    // Two channels that follow the main volume.
    if (is(a, kAudioDevicePropertyVolumeScalar, out, 1) || is(a, kAudioDevicePropertyVolumeScalar, out, 2)) {
      // Both channels give the one stored volume, and a write to either of them moves the main
      // volume too.
      return Property{spec.output->volume, spec.output->volume_settable};
    }
  }
  if (spec.output && spec.output->has_mute && is(a, kAudioDevicePropertyMute, out)) {
    return Property{UInt32{spec.output->muted ? 1u : 0u}, spec.output->mute_settable};
  }
  if (spec.input && spec.input->has_mute && is(a, kAudioDevicePropertyMute, in)) {
    return Property{UInt32{spec.input->muted ? 1u : 0u}, spec.input->mute_settable};
  }
  return std::unexpected(kAudioHardwareUnknownPropertyError);
}

std::expected<Property, OSStatus> process_property(const ProcessSpec& p, const AudioObjectPropertyAddress& a) {
  const auto glob = kAudioObjectPropertyScopeGlobal;
  if (is(a, kAudioProcessPropertyPID, glob)) return Property{static_cast<UInt32>(p.pid)};
  if (is(a, kAudioProcessPropertyIsRunningInput, glob)) return Property{UInt32{p.running_input ? 1u : 0u}};
  if (is(a, kAudioProcessPropertyDevices, kAudioObjectPropertyScopeInput)) {
    return Property{std::vector<UInt32>(p.input_devices.begin(), p.input_devices.end())};
  }
  return std::unexpected(kAudioHardwareUnknownPropertyError);
}

// Finds the object behind an id: the system object, then devices, then process objects. Devices
// come before processes, so a device numbered 500 or higher would hide the process object of that
// number. Object 501 becomes index 1, the scenario's first process; an index past the end is a bad
// object.
std::expected<Property, OSStatus> property(State& s, AudioObjectID object,
                                           const AudioObjectPropertyAddress& a) {
  if (object == kAudioObjectSystemObject) return system_property(s, a);
  if (const Device* d = find_device(s, object)) return device_property(*d, a);
  if (object >= FIRST_PROCESS_OBJECT) {
    const auto processes = processes_of(s);
    const std::size_t index = object - FIRST_PROCESS_OBJECT;
    if (index < processes.size()) return process_property(processes[index], a);
  }
  return std::unexpected(kAudioHardwareBadObjectError);
}

// The byte count that AudioObjectGetPropertyDataSize reports and that a write has to match
// exactly. Three ids make 12, a name or a pointer takes the size of a pointer, and the remaining
// two kinds, UInt32 and float, take 4.
std::size_t size_of(const Value& value) {
  if (const auto* ids = std::get_if<std::vector<UInt32>>(&value)) return ids->size() * sizeof(UInt32);
  if (std::holds_alternative<Name>(value) || std::holds_alternative<const void*>(value)) {
    return sizeof(void*);
  }
  return 4;
}

// The object must be the same, while selector, scope and element may each be a wildcard on either
// side. A listener on the wildcard element thus hears a notice for channel 1 and another for
// channel 2.
bool listener_hears(const Listener& l, AudioObjectID object, const AudioObjectPropertyAddress& a) {
  const auto match = [](UInt32 x, UInt32 y, UInt32 wildcard) { return x == y || x == wildcard || y == wildcard; };
  return l.object == object && match(l.address.mSelector, a.mSelector, four_cc("****")) &&
         match(l.address.mScope, a.mScope, kAudioObjectPropertyScopeWildcard) &&
         match(l.address.mElement, a.mElement, kAudioObjectPropertyElementWildcard);
}

// Delivers until the generation differs from the one it was started with. Because this is a number
// and not a flag, a successor started before this thread wakes cannot keep it going: a thread of
// generation 3 ends whether it finds 4 or 5.
void notification_thread(std::uint64_t generation) {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.hal_id = std::this_thread::get_id();
  while (true) {
    // The condition is checked before sleeping, so a batch queued before this thread first got the
    // lock is not missed.
    s.hal_wake.wait(lock, [&] { return !s.queue.empty() || s.hal_generation != generation; });
    // Told to end: whatever is queued was for listeners that are gone, or is
    // a successor's to deliver.
    if (s.hal_generation != generation) return;
    // Copied out, since the queue may grow or be cleared while the lock is released for the call.
    const Delivery delivery = s.queue.front();
    s.queue.pop_front();
    // The delivery has already left the queue, so this count is what keeps flush_notifications
    // waiting until the listener returns.
    ++s.delivering;
    // Listeners may read properties back, and those calls take this same lock.
    lock.unlock();
    delivery.proc(delivery.object, 1, &delivery.address, delivery.client_data);
    lock.lock();
    --s.delivering;
    s.hal_idle.notify_all();
  }
}

// Queues a batch and starts the thread if none is running. The thread therefore begins with the
// first notice that somebody hears, not when a listener is registered. An empty batch returns
// early and leaves last_batch as it was, so redeliver_last still has the previous one.
void enqueue(State& s, std::vector<Delivery> batch) {
  if (batch.empty()) return;
  if (!s.hal_thread) {
    // Runs while listeners are registered, as the system's own notification
    // thread delivers to them.
    const std::uint64_t generation = ++s.hal_generation;
    // The new thread needs the lock that the caller still holds, so it looks at the queue only
    // once this batch is in place.
    s.hal_thread = base::thread::spawn({.name = "hostsim-hal", .stack_size = std::nullopt},
                                       "spawn hostsim-hal thread",
                                       [generation] { notification_thread(generation); });
  }
  // Held batches stay out of the queue, where neither the thread nor flush_notifications looks at
  // them.
  auto& into = s.holding ? s.held : s.queue;
  into.insert(into.end(), batch.begin(), batch.end());
  // Moved from last, after the copy above. One volume change can make three batches, one for each
  // address, and only the latest is kept here.
  s.last_batch = std::move(batch);
  s.hal_wake.notify_all();
}

// Gives the value a device would store. With 64 steps, 0.3 becomes 19.2, rounds to 19 and is
// stored as 19/64, or 0.296875; 1.5 is first cut to 1.
float quantized(const OutputSpec& output, float volume) {
  // NaN has to go first: std::clamp must not be given one, and as NaN equals nothing, the check
  // for an unchanged volume would never hold.
  if (std::isnan(volume)) volume = 0.0f;
  volume = std::clamp(volume, 0.0f, 1.0f);
  // No steps means that any value in the range is kept, and it must not reach the division below.
  if (output.volume_steps == 0) return volume;
  const float steps = static_cast<float>(output.volume_steps);
  return std::round(volume * steps) / steps;
}

// Asks for an injected failure and gives the status the caller should return at once, or nothing
// if the call is to go ahead. A failure with noErr and a size lets a reading call go ahead and
// only changes the size it reports. Callers that pass no size pointer stop on any failure, even
// one whose status is noErr.
std::optional<OSStatus> forced(State& s, hostsim::Call call, AudioObjectID object,
                               const AudioObjectPropertyAddress* address, std::optional<UInt32>* size = nullptr) {
  const auto failure = take_failure(s, call, object, address);
  if (!failure) return std::nullopt;
  if (size != nullptr && failure->size && failure->status == noErr) {
    *size = failure->size;
    return std::nullopt;
  }
  return failure->status;
}

}  // namespace

// Accepts the same ids that property() resolves. The lower bound is tested before the subtraction,
// which would wrap round for smaller ids as they are unsigned; the added one is this process.
bool audio_object_exists(const State& s, AudioObjectID object) {
  if (object == kAudioObjectSystemObject) return true;
  for (const auto& d : s.scenario.devices) {
    if (d.id == object) return true;
  }
  return object >= FIRST_PROCESS_OBJECT && object - FIRST_PROCESS_OBJECT < s.scenario.processes.size() + 1;
}

// Points into the scenario's own list, so the result may be used only under the lock and until a
// device is added or removed. If two devices share an id, the first is found.
Device* find_device(State& s, AudioObjectID id) {
  for (auto& d : s.scenario.devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Picks the listeners at the moment of the change and copies their proc and client data, so one
// registered later does not hear of it. The delivery carries the address that changed, not the one
// registered, which tells a wildcard listener which element it was.
void notify_locked(State& s, AudioObjectID object, const AudioObjectPropertyAddress& address) {
  std::vector<Delivery> batch;
  for (const auto& l : s.listeners) {
    if (listener_hears(l, object, address)) batch.push_back({l.proc, l.client_data, object, address});
  }
  enqueue(s, std::move(batch));
}

void set_output_volume_locked(State& s, Device& device, float volume) {
  if (!device.spec.output || !device.spec.output->has_volume) return;
  // Rounded before comparing: on a device with 64 steps that stands at 19/64, writing 0.3 again
  // changes nothing and sends no notice.
  const float stored = quantized(*device.spec.output, volume);
  if (stored == device.spec.output->volume) return;
  device.spec.output->volume = stored;
  const auto out = kAudioObjectPropertyScopeOutput;
  // The main volume and both channels share one value, so each address gets its own notice, the
  // main one first.
  notify_locked(s, device.id, {kAudioHardwareServiceDeviceProperty_VirtualMainVolume, out, 0});
  notify_locked(s, device.id, {kAudioDevicePropertyVolumeScalar, out, 1});
  notify_locked(s, device.id, {kAudioDevicePropertyVolumeScalar, out, 2});
}

// The scope picks which of the two mute flags is meant. Any other scope, or a device without that
// mute, leaves the pointer null and the call does nothing.
void set_mute_locked(State& s, Device& device, AudioObjectPropertyScope scope, bool muted) {
  bool* value = nullptr;
  if (scope == kAudioObjectPropertyScopeOutput && device.spec.output && device.spec.output->has_mute) {
    value = &device.spec.output->muted;
  } else if (scope == kAudioObjectPropertyScopeInput && device.spec.input && device.spec.input->has_mute) {
    value = &device.spec.input->muted;
  }
  if (value == nullptr || *value == muted) return;
  *value = muted;
  notify_locked(s, device.id, {kAudioDevicePropertyMute, scope, 0});
}

// Tells the notification thread to end once no listener is left, and hands over its handle. The
// caller must let go of the lock before joining, since the thread needs it to see the new
// generation.
std::optional<base::thread::JoinHandle> end_hal_when_unheard(State& s) {
  if (!s.listeners.empty() || !s.hal_thread) return std::nullopt;
  // Nobody is left to deliver to.
  s.queue.clear();
  ++s.hal_generation;
  s.hal_wake.notify_all();
  // Clearing the queue may have been all that a waiting flush_notifications needed, and no further
  // delivery will wake it.
  s.hal_idle.notify_all();
  // Leaves the slot empty, so the next batch starts a new thread even if the old one has not
  // finished.
  return std::exchange(s.hal_thread, std::nullopt);
}

}  // namespace platform::hostsim::detail

namespace platform::hostsim {

using detail::state;
using namespace platform::macsys;

// The id is taken as given; if it is already in use, lookups go on finding the earlier device.
void Simulation::add_device(const Device& device) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.devices.push_back(device);
  detail::notify_locked(s, kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
}

void Simulation::remove_device(AudioObjectID id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const auto erased = std::erase_if(s.scenario.devices, [&](const Device& d) { return d.id == id; });
  if (erased == 0) return;
  // A device that goes takes its listeners with it.
  std::erase_if(s.listeners, [&](const detail::Listener& l) { return l.object == id; });
  detail::notify_locked(s, kAudioObjectSystemObject, {kAudioHardwarePropertyDevices, kAudioObjectPropertyScopeGlobal, 0});
  // The loss of the default output is a second notice, behind the one for the device list. Both
  // are queued under one lock, so a listener called for the first already reads 0 as the default.
  if (s.scenario.default_output == id) {
    s.scenario.default_output = 0;
    detail::notify_locked(s, kAudioObjectSystemObject,
                          {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0});
  }
}

// Sends its notice even if the id is the one already set, unlike the volume and mute setters, and
// does not check that such a device exists.
void Simulation::set_default_output(AudioObjectID id) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.default_output = id;
  detail::notify_locked(s, kAudioObjectSystemObject,
                        {kAudioHardwarePropertyDefaultOutputDevice, kAudioObjectPropertyScopeGlobal, 0});
}

// Follows the same clamping, rounding and check for change as a write through the property. An
// unknown id is ignored.
void Simulation::set_output_volume(AudioObjectID id, float volume) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (Device* d = detail::find_device(s, id)) detail::set_output_volume_locked(s, *d, volume);
}

void Simulation::set_output_mute(AudioObjectID id, bool muted) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (Device* d = detail::find_device(s, id)) detail::set_mute_locked(s, *d, kAudioObjectPropertyScopeOutput, muted);
}

void Simulation::set_input_mute(AudioObjectID id, bool muted) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (Device* d = detail::find_device(s, id)) detail::set_mute_locked(s, *d, kAudioObjectPropertyScopeInput, muted);
}

// Sends no notice; a test that wants listeners to hear of it has to call notify() itself.
void Simulation::set_running_somewhere(AudioObjectID id, bool running) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (Device* d = detail::find_device(s, id)) d->spec.running_somewhere = running;
}

// Replaces the whole list without a notice. This process is not part of it, as processes_of puts
// it in front.
void Simulation::set_processes(const std::vector<ProcessSpec>& processes) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.scenario.processes = processes;
}

// Reads the stored value without consulting injected failures. The result is empty for an unknown
// device, one without an output and one without a volume.
std::optional<float> Simulation::output_volume(AudioObjectID id) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Device* d = detail::find_device(s, id);
  if (d == nullptr || !d->spec.output || !d->spec.output->has_volume) return std::nullopt;
  return d->spec.output->volume;
}

std::optional<bool> Simulation::output_muted(AudioObjectID id) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Device* d = detail::find_device(s, id);
  if (d == nullptr || !d->spec.output || !d->spec.output->has_mute) return std::nullopt;
  return d->spec.output->muted;
}

std::optional<bool> Simulation::input_muted(AudioObjectID id) const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  const Device* d = detail::find_device(s, id);
  if (d == nullptr || !d->spec.input || !d->spec.input->has_mute) return std::nullopt;
  return d->spec.input->muted;
}

// Empty if the run loop was never set; set to null, it holds a null pointer.
std::optional<const void*> Simulation::notification_run_loop() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.notification_run_loop;
}

std::size_t Simulation::listener_count() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.listeners.size();
}

void Simulation::notify(AudioObjectID object, const AudioObjectPropertyAddress& address) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  detail::notify_locked(s, object, address);
}

// Queues the last batch again from a copy, as enqueue moves its argument into last_batch. Nobody
// checks whether those listeners are still registered, so their client data must still be alive.
// If the thread has ended with the last listener, this starts another.
void Simulation::redeliver_last() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  detail::enqueue(s, s.last_batch);
}

// Returns once the queue is empty and no listener is being called. Held notices do not count. A
// listener must not call this, as it would wait for its own return.
void Simulation::flush_notifications() {
  auto& s = state();
  std::unique_lock lock(s.mutex);
  s.hal_idle.wait(lock, [&] { return s.queue.empty() && s.delivering == 0; });
}

// Affects later notices only; those already queued are still delivered.
void Simulation::hold_notifications() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.holding = true;
}

void Simulation::release_notifications() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.holding = false;
  // Held notices go behind whatever is still queued, in the order in which they were made.
  s.queue.insert(s.queue.end(), s.held.begin(), s.held.end());
  s.held.clear();
  s.hal_wake.notify_all();
}

std::thread::id Simulation::notification_thread() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.hal_id;
}

}  // namespace platform::hostsim

namespace platform::macsys {

using hostsim::Call;
using hostsim::detail::state;

OSStatus AudioObjectGetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32* data_size, void* data) {
  // No buffer is acceptable only with no room: an empty list.
  if (address == nullptr || data_size == nullptr || (data == nullptr && *data_size != 0)) return kAudio_ParamError;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::optional<UInt32> reported;
  // Comes after the argument check, so a call with a null argument does not use up an injected
  // failure.
  if (auto status = hostsim::detail::forced(s, Call::AudioGetPropertyData, object, address, &reported)) {
    return *status;
  }
  auto found = hostsim::detail::property(s, object, *address);
  if (!found) return found.error();
  const UInt32 room = *data_size;
  UInt32 written = 0;
  if (const auto* ids = std::get_if<std::vector<UInt32>>(&found->value)) {
    // A short buffer is no error for a list: it gets as many whole ids as fit. Room for 8 bytes
    // takes two ids of four, and 7 bytes take one.
    const std::size_t n = std::min<std::size_t>(room / sizeof(UInt32), ids->size());
    // With no room the buffer may be null, and memcpy must not be given a null pointer even for
    // zero bytes.
    if (n > 0) std::memcpy(data, ids->data(), n * sizeof(UInt32));
    written = static_cast<UInt32>(n * sizeof(UInt32));
  } else if (const auto* name = std::get_if<hostsim::detail::Name>(&found->value)) {
    // Both refusals come before the string is made, so a failed read leaves the caller nothing to
    // release.
    if (room < sizeof(CFStringRef)) return kAudioHardwareBadPropertySizeError;
    if (!name->text) return kAudioHardwareUnspecifiedError;
    // The caller owns the string it is handed.
    const CFStringRef string = hostsim::detail::make_string(s, *name->text);
    std::memcpy(data, &string, sizeof string);
    written = sizeof(CFStringRef);
  } else if (const auto* pointer = std::get_if<const void*>(&found->value)) {
    if (room < sizeof(void*)) return kAudioHardwareBadPropertySizeError;
    std::memcpy(data, pointer, sizeof(void*));
    written = sizeof(void*);
  } else {
    if (room < 4) return kAudioHardwareBadPropertySizeError;
    if (const auto* u = std::get_if<UInt32>(&found->value)) std::memcpy(data, u, 4);
    if (const auto* f = std::get_if<float>(&found->value)) std::memcpy(data, f, 4);
    // The value is written in full even if an injected size is reported in place of this count.
    written = 4;
  }
  *data_size = reported.value_or(written);
  return noErr;
}

// Builds the property just to measure it, so size and data agree as long as the scenario does not
// change between the two calls.
OSStatus AudioObjectGetPropertyDataSize(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        UInt32* data_size) {
  if (address == nullptr || data_size == nullptr) return kAudio_ParamError;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  std::optional<UInt32> reported;
  if (auto status = hostsim::detail::forced(s, Call::AudioGetPropertyDataSize, object, address, &reported)) {
    return *status;
  }
  auto found = hostsim::detail::property(s, object, *address);
  if (!found) return found.error();
  *data_size = reported.value_or(static_cast<UInt32>(hostsim::detail::size_of(found->value)));
  return noErr;
}

OSStatus AudioObjectSetPropertyData(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                    UInt32 data_size, const void* data) {
  if (address == nullptr || data == nullptr) return kAudio_ParamError;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto status = hostsim::detail::forced(s, Call::AudioSetPropertyData, object, address)) return *status;
  auto found = hostsim::detail::property(s, object, *address);
  if (!found) return found.error();
  if (!found->settable) return kAudioHardwareIllegalOperationError;
  // The size must match exactly, so a double is refused for a float although it has bytes enough.
  if (data_size != hostsim::detail::size_of(found->value)) return kAudioHardwareBadPropertySizeError;

  // No look at the selector is needed, since the run loop is the only settable property here. A
  // second one would need a branch of its own.
  if (object == kAudioObjectSystemObject) {
    const void* pointer = nullptr;
    std::memcpy(&pointer, data, sizeof pointer);
    s.notification_run_loop = pointer;
    return noErr;
  }
  hostsim::Device* device = hostsim::detail::find_device(s, object);
  if (device == nullptr) return kAudioHardwareIllegalOperationError;
  // The settable device properties are the mutes and the volumes, main or per channel, so whatever
  // is not a mute is a volume.
  if (address->mSelector == kAudioDevicePropertyMute) {
    UInt32 value = 0;
    std::memcpy(&value, data, 4);
    // Any number but 0 mutes, and the flag reads back as 1: writing 7 gives 1.
    hostsim::detail::set_mute_locked(s, *device, address->mScope, value != 0);
  } else {
    float value = 0;
    std::memcpy(&value, data, 4);
    hostsim::detail::set_output_volume_locked(s, *device, value);
  }
  return noErr;
}

// There is no status to return, so an injected failure, an unknown object and an unknown property
// all come out as false.
Boolean AudioObjectHasProperty(AudioObjectID object, const AudioObjectPropertyAddress* address) {
  if (address == nullptr) return false;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (hostsim::detail::forced(s, Call::AudioHasProperty, object, address)) return false;
  return hostsim::detail::property(s, object, *address).has_value();
}

OSStatus AudioObjectIsPropertySettable(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                       Boolean* settable) {
  if (address == nullptr || settable == nullptr) return kAudio_ParamError;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto status = hostsim::detail::forced(s, Call::AudioIsPropertySettable, object, address)) return *status;
  auto found = hostsim::detail::property(s, object, *address);
  if (!found) return found.error();
  *settable = found->settable;
  return noErr;
}

// The object has to exist, but the property is not checked. Registering the same listener twice
// makes two entries: it is called twice for each change and has to be removed twice.
OSStatus AudioObjectAddPropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                        AudioObjectPropertyListenerProc proc, void* client_data) {
  if (address == nullptr || proc == nullptr) return kAudio_ParamError;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (auto status = hostsim::detail::forced(s, Call::AudioAddPropertyListener, object, address)) return *status;
  if (!hostsim::detail::audio_object_exists(s, object)) return kAudioHardwareBadObjectError;
  s.listeners.push_back({object, *address, proc, client_data});
  return noErr;
}

OSStatus AudioObjectRemovePropertyListener(AudioObjectID object, const AudioObjectPropertyAddress* address,
                                           AudioObjectPropertyListenerProc proc, void* client_data) {
  if (address == nullptr || proc == nullptr) return kAudio_ParamError;
  auto& s = state();
  // Joined after the lock is let go: the thread takes it to end.
  std::optional<base::thread::JoinHandle> ended;
  // Locals are destroyed in reverse order, so the lock goes before the handle declared above it.
  std::lock_guard lock(s.mutex);
  if (auto status = hostsim::detail::forced(s, Call::AudioRemovePropertyListener, object, address)) {
    return *status;
  }
  if (!hostsim::detail::audio_object_exists(s, object)) return kAudioHardwareBadObjectError;
  // Wildcards have no special meaning here: the address, proc and client data must be the same as
  // when registered. If there are several such entries, the first goes.
  const auto it = std::find_if(s.listeners.begin(), s.listeners.end(), [&](const hostsim::detail::Listener& l) {
    return l.object == object && l.address.mSelector == address->mSelector &&
           l.address.mScope == address->mScope && l.address.mElement == address->mElement &&
           l.proc == proc && l.client_data == client_data;
  });
  if (it == s.listeners.end()) return kAudioHardwareIllegalOperationError;
  // Notices already queued for this listener stay there while others are registered, so its proc
  // may still be called after the removal.
  s.listeners.erase(it);
  ended = hostsim::detail::end_hal_when_unheard(s);
  return noErr;
}

}  // namespace platform::macsys
