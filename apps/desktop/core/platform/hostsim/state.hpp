#pragma once

// Inside the simulated Mac: the object registry, the one lock and the state
// the macsys functions and the control calls share. Only hostsim's own
// sources include this.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/thread.hpp"
#include "platform/hostsim/simulation.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/power.hpp"

namespace platform::hostsim::detail {

enum class Kind : std::uint8_t {
  String,
  Dictionary,
  Boolean,
  Number,
  Array,
  Data,
  Url,
  RunLoop,
  RunLoopSource,
  Bundle,
  Workspace,
  RunningApp,
  Image,
  BitmapRep,
  EventSource,
  Event,
  NSEvent,
  InputSource,
  NotificationPort,
};

// Every object handed out through macsys. Immortal objects belong to the
// system (Get rule); releasing one is misuse and never frees it.
struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  int refcount = 1;
  bool immortal = false;
  // The scenario it was made in; leaks are counted for the current one only.
  std::uint64_t epoch = 0;
  // The reference handed out for it, as callers pass it back.
  const void* handle = nullptr;
};

}  // namespace platform::hostsim::detail

namespace platform::macsys {

using hostsim::detail::Kind;
using hostsim::detail::Object;

struct OpaqueCFString final : Object {
  OpaqueCFString() : Object(Kind::String) {}
  std::string text;
};
struct OpaqueCFDictionary final : Object {
  OpaqueCFDictionary() : Object(Kind::Dictionary) {}
  // Values are owned by the dictionary.
  std::vector<std::pair<std::string, CFTypeRef>> entries;
};
struct OpaqueCFBoolean final : Object {
  OpaqueCFBoolean() : Object(Kind::Boolean) {}
  bool value = false;
};
struct OpaqueCFNumber final : Object {
  OpaqueCFNumber() : Object(Kind::Number) {}
  std::int64_t value = 0;
};
struct OpaqueCFArray final : Object {
  OpaqueCFArray() : Object(Kind::Array) {}
  // Items are owned by the array.
  std::vector<CFTypeRef> items;
};
struct OpaqueCFData final : Object {
  OpaqueCFData() : Object(Kind::Data) {}
  std::vector<std::uint8_t> bytes;
};
struct OpaqueCFURL final : Object {
  OpaqueCFURL() : Object(Kind::Url) {}
  std::string path;
};
struct OpaqueCFRunLoop final : Object {
  OpaqueCFRunLoop() : Object(Kind::RunLoop) {}
  // Set while CFRunLoopRunInMode runs it; a stop counts for that run only.
  bool running = false;
  bool stopped = false;
};
struct OpaqueIONotificationPort;
struct OpaqueCFRunLoopSource final : Object {
  OpaqueCFRunLoopSource() : Object(Kind::RunLoopSource) {}
  OpaqueIONotificationPort* port = nullptr;
};
struct OpaqueCFBundle final : Object {
  OpaqueCFBundle() : Object(Kind::Bundle) {}
};
struct OpaqueNSWorkspace final : Object {
  OpaqueNSWorkspace() : Object(Kind::Workspace) {}
};
struct OpaqueNSRunningApplication final : Object {
  OpaqueNSRunningApplication() : Object(Kind::RunningApp) {}
  hostsim::AppSpec app;
};
struct OpaqueNSImage final : Object {
  OpaqueNSImage() : Object(Kind::Image) {}
  std::vector<long> widths;
};
struct OpaqueNSBitmapImageRep final : Object {
  OpaqueNSBitmapImageRep() : Object(Kind::BitmapRep) {}
  long width = 0;
};
struct OpaqueCGEventSource final : Object {
  OpaqueCGEventSource() : Object(Kind::EventSource) {}
};
struct OpaqueCGEvent final : Object {
  OpaqueCGEvent() : Object(Kind::Event) {}
  hostsim::PostedEvent event;
};
struct OpaqueNSEvent final : Object {
  OpaqueNSEvent() : Object(Kind::NSEvent) {}
  OpaqueCGEvent* cg = nullptr;  // owned
};
struct OpaqueTISInputSource final : Object {
  OpaqueTISInputSource() : Object(Kind::InputSource) {}
  std::vector<std::pair<CGKeyCode, char16_t>> keys;
};
struct PowerMessage {
  natural_t type;
  std::intptr_t argument;
};
struct OpaqueIONotificationPort final : Object {
  OpaqueIONotificationPort() : Object(Kind::NotificationPort) {}
  OpaqueCFRunLoopSource* source = nullptr;  // owned
  std::deque<PowerMessage> pending;
};

}  // namespace platform::macsys

namespace platform::hostsim::detail {

struct Listener {
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  macsys::AudioObjectPropertyListenerProc proc;
  void* client_data;
};

struct Delivery {
  macsys::AudioObjectPropertyListenerProc proc;
  void* client_data;
  AudioObjectID object;
  AudioObjectPropertyAddress address;
};

struct Attachment {
  macsys::OpaqueCFRunLoop* loop;
  macsys::OpaqueCFRunLoopSource* source;
  std::string mode;
};

struct PowerRegistration {
  macsys::io_connect_t root = 0;
  macsys::io_object_t notifier = 0;
  bool root_open = true;
  bool notifier_live = true;
  void* refcon = nullptr;
  macsys::IOServiceInterestCallback callback = nullptr;
  macsys::OpaqueIONotificationPort* port = nullptr;
};

struct State {
  State();

  mutable std::mutex mutex;
  std::uint64_t epoch = 1;
  std::unordered_map<const void*, Object*> objects;
  std::vector<std::string> misuse;
  std::vector<Failure> failures;

  Scenario scenario;

  // Audio hardware.
  std::vector<Listener> listeners;
  std::optional<const void*> notification_run_loop;
  std::deque<Delivery> queue;
  std::vector<Delivery> last_batch;
  // While set, notifications wait in `held` instead of being delivered.
  bool holding = false;
  std::deque<Delivery> held;
  // Deliveries under way: a HAL thread that was told to end may still be
  // finishing one while its successor starts.
  int delivering = 0;
  std::condition_variable hal_wake;
  std::condition_variable hal_idle;
  // The HAL thread runs while some listener is registered; each one started
  // has a generation of its own, and one whose generation has passed ends.
  std::optional<base::thread::JoinHandle> hal_thread;
  std::uint64_t hal_generation = 0;
  std::thread::id hal_id;

  // Keyboard and trust.
  std::vector<PostedEvent> events;
  std::size_t prompts = 0;
  bool holding_posts = false;
  // Told of every post and of the posts' release.
  mutable std::condition_variable posts_changed;

  // Run loops and power.
  std::vector<Attachment> attachments;
  std::condition_variable run_loop_wake;
  std::vector<PowerRegistration> registrations;
  macsys::io_connect_t next_root = 0x1000;
  std::intptr_t next_power_argument = 1;
  std::vector<std::intptr_t> allowed;
  std::condition_variable power_answer;

  // What the stand-in tools did, read from the tool world's folder up to here.
  std::string effects_dir;
  std::uintmax_t effects_read = 0;

  // Host figures.
  std::unordered_map<macsys::vm_address_t, macsys::vm_size_t> buffers;
  std::size_t host_self_calls = 0;

  // Objects that belong to the system.
  macsys::OpaqueCFBoolean* true_value;
  macsys::OpaqueCFBoolean* false_value;
  macsys::OpaqueCFString* default_mode;
  macsys::OpaqueCFString* common_modes;
  macsys::OpaqueCFBundle* bundle;
  macsys::OpaqueNSWorkspace* workspace;
  macsys::OpaqueCFString* bundle_identifier = nullptr;
};

// The process-wide state; made on first use and never destroyed, so threads
// that outlive a test never find it gone.
State& state();

// Everything below expects the caller to hold state().mutex.

template <class T>
T* make(State& s) {
  auto* object = new T();
  object->epoch = s.epoch;
  object->handle = static_cast<const void*>(object);
  s.objects.emplace(object->handle, object);
  return object;
}

template <class T>
T* make_immortal(State& s) {
  T* object = make<T>(s);
  object->immortal = true;
  return object;
}

macsys::OpaqueCFString* make_string(State& s, std::string_view text);

// The live object behind a reference, or null (recorded as misuse) when the
// reference is not a live object of that kind.
Object* lookup(State& s, const void* ref, const char* call);
template <class T>
T* as(State& s, const void* ref, Kind kind, const char* call) {
  Object* object = lookup(s, ref, call);
  if (object == nullptr) return nullptr;
  if (object->kind != kind) {
    s.misuse.push_back(std::string(call) + ": object of the wrong kind");
    return nullptr;
  }
  return static_cast<T*>(object);
}

void release(State& s, Object* object);
// Hands an owned object to the calling thread's innermost autorelease pool;
// without a pool it is never released.
void autorelease(State& s, Object* object);

// The forced failure that hits this call, if any (used up by one).
std::optional<Failure> take_failure(State& s, Call call, AudioObjectID object = 0,
                                    const AudioObjectPropertyAddress* address = nullptr);

// Queues the listeners of (object, address) for the notification thread.
void notify_locked(State& s, AudioObjectID object, const AudioObjectPropertyAddress& address);

// With no listener left, tells the HAL thread to end and hands it over, to be
// joined once the caller has let go of the lock. Under the lock.
[[nodiscard]] std::optional<base::thread::JoinHandle> end_hal_when_unheard(State& s);

// Audio objects and their properties.
bool audio_object_exists(const State& s, AudioObjectID object);
Device* find_device(State& s, AudioObjectID id);
void set_output_volume_locked(State& s, Device& device, float volume);
void set_mute_locked(State& s, Device& device, macsys::AudioObjectPropertyScope scope, bool muted);

// Host figures read from this machine.
std::optional<std::vector<CpuTicks>> parse_proc_stat(std::string_view text);
std::optional<MemoryFigures> parse_meminfo(std::string_view text, std::uint64_t page_size);

// The unshifted characters of the US keyboard layout.
std::vector<std::pair<macsys::CGKeyCode, char16_t>> us_keyboard();

bool same_ignoring_ascii_case(std::string_view a, std::string_view b);

// A valid PNG file of a square image `width` pixels wide.
std::vector<std::uint8_t> png_square(long width);

// Applies what the stand-in tools (open, tccutil) have done since the last
// look: a launched application runs and comes to the front, a reset of the
// Accessibility approval takes back the trust. Without a tool world, nothing.
void absorb_tool_effects(State& s);
// Forgets the effects recorded so far, so a new scenario starts clean.
void skip_tool_effects(State& s);

// Wakes every thread waiting in a run loop.
void wake_run_loops(State& s);

}  // namespace platform::hostsim::detail
