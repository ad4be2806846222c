#pragma once

// The simulated Mac behind platform/macsys on this machine: one process-wide
// object holding the audio hardware, the workspace's applications, the login
// session, accessibility trust, the keyboard layout, power management and the
// host figures. Tests set it to a scenario, drive it through the control
// calls below and read back what the services did to it.
//
// Property listeners are called on the simulation's own notification thread,
// never while the simulation's lock is held, so a listener may call back into
// any macsys function. Run-loop work (power messages) runs on the thread that
// runs its run loop.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <sys/types.h>

#include "platform/macsys/core_audio.hpp"
#include "platform/macsys/events.hpp"
#include "platform/macsys/host.hpp"
#include "platform/macsys/workspace.hpp"

namespace platform::hostsim {

using macsys::AudioObjectID;
using macsys::AudioObjectPropertyAddress;
using macsys::OSStatus;

struct OutputSpec {
  float volume = 0.5f;  // virtual main volume, 0..1
  bool muted = false;
  bool has_volume = true;
  bool volume_settable = true;
  // 0: the device keeps a written volume exactly; n: it rounds to n steps.
  unsigned volume_steps = 0;
  bool has_mute = true;
  bool mute_settable = true;
};

struct InputSpec {
  bool has_mute = true;
  bool mute_settable = true;
  bool muted = false;
};

struct DeviceSpec {
  // Absent: reading the name fails.
  std::optional<std::string> name;
  std::optional<OutputSpec> output;
  std::optional<InputSpec> input;
  std::uint32_t transport = macsys::kAudioDeviceTransportTypeBuiltIn;
  bool hidden = false;
  bool running_somewhere = false;
  // Active sub-devices, for an aggregate device.
  std::vector<AudioObjectID> sub_devices;

  static DeviceSpec speaker(std::string name, OutputSpec output = {}) {
    DeviceSpec spec;
    spec.name = std::move(name);
    spec.output = output;
    return spec;
  }
  static DeviceSpec microphone(std::string name, InputSpec input = {}) {
    DeviceSpec spec;
    spec.name = std::move(name);
    spec.input = input;
    return spec;
  }
};

struct Device {
  AudioObjectID id = 0;
  DeviceSpec spec;
};

// Another program as the audio hardware sees it. This process is always
// listed first, with no input running.
struct ProcessSpec {
  pid_t pid = 0;
  bool running_input = false;
  std::vector<AudioObjectID> input_devices;
};

struct AppSpec {
  std::optional<std::string> bundle_id;
  std::optional<std::string> name;
  std::int64_t activation_policy = macsys::NSApplicationActivationPolicyRegular;
};

// An application the workspace can locate by bundle identifier (compared
// without regard to case), with the widths of its icon's representations;
// no widths: the icon has no bitmap form.
struct InstalledApp {
  std::string bundle_id;
  std::string path;
  std::vector<long> icon_widths;
};

// The screen-lock entry of the session dictionary: absent, a boolean, a
// number, or a text (a type the entry should not have).
using SessionEntry = std::variant<std::monostate, bool, std::int64_t, std::string>;

// Per-processor counters in the order user, system, idle, nice.
using CpuTicks = std::array<std::uint32_t, 4>;

struct MemoryFigures {
  std::uint64_t memsize = 0;
  std::uint64_t page_size = 4096;
  macsys::vm_statistics64 stats{};
};

struct Scenario {
  std::vector<Device> devices;
  AudioObjectID default_output = 0;
  std::vector<ProcessSpec> processes;

  std::vector<AppSpec> running_apps;
  // Index into running_apps; absent: nothing is in front.
  std::optional<std::size_t> frontmost;
  std::vector<InstalledApp> installed;
  bool has_workspace = true;

  bool has_session = true;
  SessionEntry screen_locked = false;

  bool trusted = true;
  // Whether the user grants trust when the system prompt is shown.
  bool grant_on_prompt = false;

  bool has_main_bundle = true;
  std::optional<std::string> bundle_identifier = "id.harvelt.morvel";

  // Absent: the real counters of this machine (/proc/stat, /proc/meminfo).
  std::optional<std::vector<CpuTicks>> cpu_ticks;
  std::optional<MemoryFigures> memory;

  // Unshifted character of each key code; empty: no current layout.
  std::vector<std::pair<macsys::CGKeyCode, char16_t>> keyboard;

  // One output device at 50 %, one microphone, Finder in front, the screen
  // unlocked, trusted, a US keyboard layout, the machine's real load figures.
  static Scenario standard();
};

inline constexpr AudioObjectID STANDARD_OUTPUT = 40;
inline constexpr AudioObjectID STANDARD_MICROPHONE = 41;

// Calls whose failure a test can force.
enum class Call {
  AudioGetPropertyData,
  AudioGetPropertyDataSize,
  AudioSetPropertyData,
  AudioHasProperty,
  AudioIsPropertySettable,
  AudioAddPropertyListener,
  AudioRemovePropertyListener,
  StringGetCString,
  SessionCopyDictionary,
  EventSourceCreate,
  KeyboardEventCreate,
  SystemDefinedEventCreate,
  KeyboardLayoutCopy,
  KeyTranslate,
  SharedWorkspace,
  UrlForApplication,
  IconForFile,
  TiffRepresentation,
  PngRepresentation,
  RegisterForSystemPower,
  HostProcessorInfo,
  HostStatistics64,
  HostPageSize,
  Sysctl,
};

// A forced failure. For the audio calls the object, selector and scope narrow
// which calls it hits. With `size` set the call succeeds but reports that many
// bytes instead of the real size. `times`: how many calls it hits; absent:
// every call until cleared.
struct Failure {
  Call call;
  std::optional<AudioObjectID> object;
  std::optional<macsys::AudioObjectPropertySelector> selector;
  std::optional<macsys::AudioObjectPropertyScope> scope;
  OSStatus status = macsys::kAudioHardwareUnspecifiedError;
  std::optional<std::uint32_t> size;
  std::optional<int> times;
};

// What a test left behind in the simulation.
struct Leaks {
  std::size_t listeners = 0;
  std::size_t strings = 0;
  std::size_t other_objects = 0;
  std::size_t buffers = 0;
  std::size_t power_registrations = 0;
  std::size_t notification_ports = 0;
  std::size_t attached_sources = 0;

  bool none() const { return *this == Leaks{}; }
  std::string describe() const;
  friend bool operator==(const Leaks&, const Leaks&) = default;
};

struct PostedEvent {
  enum class Kind { Key, SystemDefined };
  Kind kind = Kind::Key;
  std::uint32_t tap = 0;
  macsys::CGKeyCode key = 0;
  bool down = false;
  macsys::CGEventFlags flags = 0;
  std::int16_t subtype = 0;
  std::int64_t data1 = 0;
  // Whether the event reached the system (false: the process was not trusted).
  bool delivered = false;
  std::thread::id thread;
};

struct SleepReport {
  // Registered clients that were told.
  std::size_t clients = 0;
  bool can_sleep_allowed = false;
  bool will_sleep_allowed = false;
  // From the will-sleep message to the last client's allowance (or the time-out).
  std::chrono::steady_clock::duration will_sleep_wait{};
};

class Simulation {
 public:
  // Drops pending notifications, waits for one being delivered, and sets the
  // scenario. Answers what the previous test left behind. Never call it from
  // a listener.
  Leaks reset(const Scenario& scenario = Scenario::standard());
  Leaks leaks() const;
  // Calls the system would have crashed or complained about: releasing what
  // was not owned, freeing an unknown buffer, popping an unknown pool.
  std::vector<std::string> misuse() const;

  // Audio hardware.
  void add_device(const Device& device);
  void remove_device(AudioObjectID id);
  void set_default_output(AudioObjectID id);
  void set_output_volume(AudioObjectID id, float volume);
  void set_output_mute(AudioObjectID id, bool muted);
  void set_input_mute(AudioObjectID id, bool muted);
  void set_running_somewhere(AudioObjectID id, bool running);
  void set_processes(const std::vector<ProcessSpec>& processes);
  std::optional<float> output_volume(AudioObjectID id) const;
  std::optional<bool> output_muted(AudioObjectID id) const;
  std::optional<bool> input_muted(AudioObjectID id) const;
  // Whether the notification run loop was written, and with what.
  std::optional<const void*> notification_run_loop() const;
  std::size_t listener_count() const;
  // Fires the listeners of an address again without a change.
  void notify(AudioObjectID object, const AudioObjectPropertyAddress& address);
  // Delivers the last batch of notifications again to whoever received it,
  // registered or not: a notification that arrives late.
  void redeliver_last();
  // Waits until every queued notification has been delivered; held ones stay held.
  void flush_notifications();
  // Keeps notifications from being delivered until release_notifications,
  // which delivers them in order: a notification thread that runs late.
  void hold_notifications();
  void release_notifications();
  std::thread::id notification_thread() const;

  void inject(const Failure& failure);
  void clear_failures();

  // Workspace and session.
  void set_running_apps(const std::vector<AppSpec>& apps, std::optional<std::size_t> frontmost);
  void set_frontmost(std::optional<std::size_t> index);
  void set_installed(const std::vector<InstalledApp>& installed);
  void set_screen_locked(bool locked);
  void set_session_entry(const SessionEntry& entry);
  void set_session_available(bool available);

  // Accessibility and keyboard.
  void set_trusted(bool trusted);
  void set_grant_on_prompt(bool grant);
  std::size_t prompts_shown() const;
  std::vector<PostedEvent> posted_events() const;
  void clear_posted_events();
  // A busy event service: while held, each event is recorded as posted and
  // its poster then waits until the posts are released (or the simulation
  // reset).
  void hold_posts();
  void release_posts();
  // Waits until at least `count` events have been posted; false when `limit`
  // passed first.
  bool wait_for_posted_events(std::size_t count, std::chrono::milliseconds limit) const;

  // Power: tells every registered client that the system may sleep, then that
  // it will sleep, each time waiting up to `limit` for all of them to allow it.
  SleepReport system_sleep(std::chrono::milliseconds limit);
  void system_wake();
  std::size_t power_registrations() const;

  // Host figures.
  void set_cpu_ticks(std::optional<std::vector<CpuTicks>> ticks);
  void set_memory(std::optional<MemoryFigures> memory);
  std::size_t host_self_calls() const;

  // Main bundle.
  void set_bundle_identifier(bool has_bundle, std::optional<std::string> identifier);
};

// The one simulation of this process.
Simulation& sim();

}  // namespace platform::hostsim
