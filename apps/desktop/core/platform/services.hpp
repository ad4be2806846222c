#pragma once

// The interfaces through which the desk engine acts on and learns from the
// computer, and the records they exchange. Each has one macOS implementation;
// every implementation may be called from any thread at once.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel-model/desk.hpp"
#include "platform/errors.hpp"
#include "platform/shortcut.hpp"
#include "platform/system.hpp"

namespace platform {

enum class MediaKey : std::uint8_t { PlayPause = 0, PreviousTrack = 1, NextTrack = 2 };

// What synthesized input carries so that it is never delivered late or after
// the action that wanted it has been dropped.
struct InputContext {
  using Instant = std::chrono::steady_clock::time_point;

  // True while the input should still be delivered. Shared between the job
  // and the thread that delivers the input.
  std::function<bool()> still_wanted;
  // After this monotonic instant the input must not be delivered.
  std::optional<Instant> deadline;

  // The predicate holds and the deadline, if any, lies after `now`.
  bool current(Instant now) const {
    if (still_wanted && !still_wanted()) return false;
    return !deadline || now < *deadline;
  }
};

// The frontmost application as the profiles see it.
class Foreground {
 public:
  enum class Kind : std::uint8_t {
    App,
    // The screen is locked, or the system's password prompt or login window is in front.
    Protected,
    // No frontmost application, or one without an identifier.
    Unknown,
  };

  // id: the bundle identifier in lower case; name: the localized name, or the
  // identifier as reported when there is none.
  static Foreground app(std::string_view id, std::string_view name) {
    return Foreground(Kind::App, id, name);
  }
  static Foreground protected_state() { return Foreground(Kind::Protected, {}, {}); }
  static Foreground unknown() { return Foreground(Kind::Unknown, {}, {}); }

  Kind kind() const { return kind_; }
  const std::string& id() const { return id_; }
  const std::string& name() const { return name_; }

  friend bool operator==(const Foreground&, const Foreground&) = default;

 private:
  Foreground(Kind kind, std::string_view id, std::string_view name)
      : kind_(kind), id_(id), name_(name) {}
  Kind kind_;
  std::string id_;
  std::string name_;
};

enum class VolumeOrigin : std::uint8_t {
  // Matches a write this service made less than 250 ms before.
  OwnWrite = 0,
  External = 1,
  // The default output device was bound, again or anew.
  OutputChanged = 2,
};

struct VolumeChange {
  std::uint8_t volume = 0;
  // Absent when the mute could not be read.
  std::optional<bool> muted;
  VolumeOrigin origin = VolumeOrigin::External;

  friend bool operator==(const VolumeChange&, const VolumeChange&) = default;
};

enum class MicMute : std::uint8_t { Muted = 0, Live = 1, Unknown = 2, CannotMute = 3 };

struct MicDevice {
  std::string name;
  MicMute mute = MicMute::Unknown;
  // Whether another program records from this device; absent when unknown.
  std::optional<bool> capturing;

  friend bool operator==(const MicDevice&, const MicDevice&) = default;
};

enum class MicOrigin : std::uint8_t { OwnWrite = 0, External = 1, DevicesChanged = 2 };

struct MicChange {
  std::vector<MicDevice> devices;
  MicOrigin origin = MicOrigin::External;

  friend bool operator==(const MicChange&, const MicChange&) = default;
};

struct NowPlaying {
  std::string title;
  std::string artist;

  friend bool operator==(const NowPlaying&, const NowPlaying&) = default;
};

class VolumeBackend {
 public:
  virtual ~VolumeBackend() = default;
  virtual ActionAvailability availability() const = 0;
  virtual std::expected<std::uint8_t, BackendError> read() const = 0;
  // Answers the percent read back after the write.
  virtual std::expected<std::uint8_t, BackendError> set(std::uint8_t percent) const = 0;
  virtual std::expected<bool, BackendError> read_mute() const = 0;
  // Answers the mute state read back after the write.
  virtual std::expected<bool, BackendError> set_mute(bool muted) const = 0;
  // The oldest pending change notice, without waiting.
  virtual std::optional<VolumeChange> try_recv_change() const = 0;
};

class AppVolumeBackend {
 public:
  virtual ~AppVolumeBackend() = default;
  virtual ActionAvailability availability() const = 0;
  virtual std::expected<std::uint8_t, BackendError> read(std::string_view app_id) const = 0;
  virtual std::expected<std::uint8_t, BackendError> set(std::string_view app_id,
                                                        std::uint8_t percent) const = 0;
  virtual std::expected<bool, BackendError> read_mute(std::string_view app_id) const = 0;
  virtual std::expected<bool, BackendError> set_mute(std::string_view app_id, bool muted) const = 0;
};

class MicBackend {
 public:
  virtual ~MicBackend() = default;
  virtual ActionAvailability availability() const = 0;
  virtual std::expected<std::vector<MicDevice>, BackendError> devices() const = 0;
  // true mutes every input device; answers the device list read afterwards.
  virtual std::expected<std::vector<MicDevice>, BackendError> set_mute(bool muted) const = 0;
  // Whether another program records input: yes, no, or unknown.
  virtual std::optional<bool> in_use() const = 0;
  virtual std::optional<MicChange> try_recv_change() const = 0;
};

class InputSynth {
 public:
  virtual ~InputSynth() = default;
  virtual std::expected<void, ActionError> send_media_key(MediaKey key,
                                                          const InputContext& context) const = 0;
  virtual std::expected<void, ActionError> send_shortcut(const shortcut::Shortcut& shortcut,
                                                         const InputContext& context) const = 0;
};

class MediaObserver {
 public:
  virtual ~MediaObserver() = default;
  virtual std::optional<morvel_model::desk::MediaStatus> status() const = 0;
  virtual std::optional<NowPlaying> now_playing() const = 0;
};

class ForegroundObserver {
 public:
  virtual ~ForegroundObserver() = default;
  virtual Foreground foreground() const = 0;
};

// Runs a boxed job on the application's main thread.
using MainThreadRunner = std::function<void(std::move_only_function<void()>)>;

// The whole set of host services, made once when the device thread starts.
struct OsServices {
  std::shared_ptr<VolumeBackend> volume;
  std::shared_ptr<AppVolumeBackend> app_volume;
  std::shared_ptr<MicBackend> mic;
  std::shared_ptr<InputSynth> synth;
  std::shared_ptr<MediaObserver> media;
  std::unique_ptr<system::SystemProbe> system;
  std::function<std::optional<system::LocalTime>()> local_time;
  std::shared_ptr<ForegroundObserver> foreground;
};

}  // namespace platform
