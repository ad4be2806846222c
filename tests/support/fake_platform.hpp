#pragma once

// In-process host services for tests of the desk engine: each fake keeps its
// state behind a named lock, answers from that state, and can be told the
// answers of its next calls. Every fake records what it was asked to do, and
// may be called from the action worker's thread while a test inspects it.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "action/platform.hpp"
#include "base/locked.hpp"
#include "platform/errors.hpp"
#include "platform/services.hpp"
#include "platform/shortcut.hpp"
#include "platform/system.hpp"

namespace test_support {

// Applications the tests put in front.
inline const platform::Foreground FINDER = platform::Foreground::app("com.apple.finder", "Finder");
inline const platform::Foreground NOTES = platform::Foreground::app("com.apple.notes", "Notes");
inline const platform::Foreground EDITOR = platform::Foreground::app("com.microsoft.vscode", "Code");
inline const platform::Foreground BROWSER = platform::Foreground::app("com.apple.safari", "Safari");

class FakeVolume final : public platform::VolumeBackend {
 public:
  struct State {
    platform::ActionAvailability availability =
        platform::ActionAvailability::available(platform::ActionAvailability::CONFIRMED);
    std::uint8_t percent = 50;
    bool muted = false;
    std::optional<platform::BackendError> read_error;
    std::optional<platform::BackendError> read_mute_error;
    // Answers of the next writes in order. A value answer also becomes the
    // volume; Unconfirmed takes effect; other errors change nothing. A write
    // without a scripted answer takes effect and reads back what it wrote.
    std::deque<std::expected<std::uint8_t, platform::BackendError>> set_answers;
    std::deque<std::expected<bool, platform::BackendError>> set_mute_answers;
    std::vector<std::uint8_t> writes;
    std::vector<bool> mute_writes;
    std::deque<platform::VolumeChange> changes;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_.with_locked(std::forward<F>(fn));
  }

  platform::ActionAvailability availability() const override;
  std::expected<std::uint8_t, platform::BackendError> read() const override;
  std::expected<std::uint8_t, platform::BackendError> set(std::uint8_t percent) const override;
  std::expected<bool, platform::BackendError> read_mute() const override;
  std::expected<bool, platform::BackendError> set_mute(bool muted) const override;
  std::optional<platform::VolumeChange> try_recv_change() const override;

 private:
  mutable base::Locked<State> state_{"fake volume lock"};
};

class FakeAppVolume final : public platform::AppVolumeBackend {
 public:
  struct App {
    std::uint8_t percent = 50;
    bool muted = false;
  };
  struct State {
    platform::ActionAvailability availability =
        platform::ActionAvailability::available(platform::ActionAvailability::CONFIRMED);
    // Reads of an application missing here fail.
    std::map<std::string, App, std::less<>> apps;
    // As FakeVolume's, for every application.
    std::deque<std::expected<std::uint8_t, platform::BackendError>> set_answers;
    std::deque<std::expected<bool, platform::BackendError>> set_mute_answers;
    std::vector<std::pair<std::string, std::uint8_t>> writes;
    std::vector<std::pair<std::string, bool>> mute_writes;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_.with_locked(std::forward<F>(fn));
  }

  platform::ActionAvailability availability() const override;
  std::expected<std::uint8_t, platform::BackendError> read(std::string_view app) const override;
  std::expected<std::uint8_t, platform::BackendError> set(std::string_view app,
                                                          std::uint8_t percent) const override;
  std::expected<bool, platform::BackendError> read_mute(std::string_view app) const override;
  std::expected<bool, platform::BackendError> set_mute(std::string_view app,
                                                       bool muted) const override;

 private:
  mutable base::Locked<State> state_{"fake app volume lock"};
};

class FakeMic final : public platform::MicBackend {
 public:
  struct State {
    platform::ActionAvailability availability =
        platform::ActionAvailability::available(platform::ActionAvailability::CONFIRMED);
    std::vector<platform::MicDevice> devices;
    std::optional<platform::BackendError> devices_error;
    // Answers of the next writes in order, instead of their effect. A write
    // without a scripted answer mutes or unmutes every device that can be
    // muted and answers the new list.
    std::deque<std::expected<std::vector<platform::MicDevice>, platform::BackendError>> set_answers;
    std::vector<bool> writes;
    std::optional<bool> in_use;
    std::deque<platform::MicChange> changes;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_.with_locked(std::forward<F>(fn));
  }

  platform::ActionAvailability availability() const override;
  std::expected<std::vector<platform::MicDevice>, platform::BackendError> devices() const override;
  std::expected<std::vector<platform::MicDevice>, platform::BackendError> set_mute(
      bool muted) const override;
  std::optional<bool> in_use() const override;
  std::optional<platform::MicChange> try_recv_change() const override;

 private:
  mutable base::Locked<State> state_{"fake mic lock"};
};

// Delivers input by recording it. Like the real synthesizer it refuses input
// whose context is no longer wanted ("input is no longer current"); the
// deadline is left to the caller's clock.
class FakeSynth final : public platform::InputSynth {
 public:
  using Sent = std::variant<platform::MediaKey, platform::shortcut::Shortcut>;
  struct State {
    // Answers of the next deliveries in order; success when none is left.
    std::deque<std::expected<void, platform::ActionError>> answers;
    // What was delivered, in order.
    std::vector<Sent> sent;
    // Runs before each delivery, outside the lock (to hold the worker or to
    // change the world mid-action).
    std::function<void()> before_send;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_.with_locked(std::forward<F>(fn));
  }
  std::vector<Sent> sent() const {
    return state_.with_locked([](const State& s) { return s.sent; });
  }

  std::expected<void, platform::ActionError> send_media_key(
      platform::MediaKey key, const platform::InputContext& context) const override;
  std::expected<void, platform::ActionError> send_shortcut(
      const platform::shortcut::Shortcut& shortcut,
      const platform::InputContext& context) const override;

 private:
  std::expected<void, platform::ActionError> deliver(Sent input,
                                                     const platform::InputContext& context) const;
  mutable base::Locked<State> state_{"fake synth lock"};
};

// Nothing playing until told otherwise.
class FakeMedia final : public platform::MediaObserver {
 public:
  struct State {
    std::optional<morvel_model::desk::MediaStatus> status;
    std::optional<platform::NowPlaying> now_playing;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_.with_locked(std::forward<F>(fn));
  }
  std::optional<morvel_model::desk::MediaStatus> status() const override {
    return state_.with_locked([](const State& s) { return s.status; });
  }
  std::optional<platform::NowPlaying> now_playing() const override {
    return state_.with_locked([](const State& s) { return s.now_playing; });
  }

 private:
  mutable base::Locked<State> state_{"fake media lock"};
};

// Host load figures as told; none until then.
class FakeSystem final : public platform::system::SystemProbe {
 public:
  struct State {
    std::optional<platform::system::CpuTimes> cpu;
    std::optional<std::uint8_t> ram;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_->with_locked(std::forward<F>(fn));
  }
  std::optional<platform::system::CpuTimes> cpu_times() const override {
    return state_->with_locked([](const State& s) { return s.cpu; });
  }
  std::optional<std::uint8_t> ram_percent() const override {
    return state_->with_locked([](const State& s) { return s.ram; });
  }

 private:
  std::shared_ptr<base::Locked<State>> state_ = std::make_shared<base::Locked<State>>("fake system lock");
};

class FakeForeground final : public platform::ForegroundObserver {
 public:
  explicit FakeForeground(platform::Foreground initial = platform::Foreground::app("com.apple.finder", "Finder"))
      : current_("fake foreground lock", std::move(initial)) {}

  platform::Foreground foreground() const override {
    return current_.with_locked([](const platform::Foreground& f) { return f; });
  }
  void set(platform::Foreground foreground) {
    current_.with_locked([&](platform::Foreground& f) { f = std::move(foreground); });
  }

 private:
  base::Locked<platform::Foreground> current_;
};

// Launches by recording the target.
class FakeLauncher {
 public:
  struct State {
    std::deque<std::expected<void, platform::ActionError>> answers;
    std::vector<std::string> launched;
    std::function<void()> before_launch;
  };

  template <class F>
  decltype(auto) with(F&& fn) {
    return state_->with_locked(std::forward<F>(fn));
  }
  std::vector<std::string> launched() const {
    return state_->with_locked([](const State& s) { return s.launched; });
  }

  // The launch function, sharing this launcher's state.
  desk::actions::Launcher function() const;

 private:
  std::shared_ptr<base::Locked<State>> state_ =
      std::make_shared<base::Locked<State>>("fake launcher lock");
};

// One of each fake, and the action platform over them.
struct FakeHost {
  std::shared_ptr<FakeVolume> volume = std::make_shared<FakeVolume>();
  std::shared_ptr<FakeAppVolume> app_volume = std::make_shared<FakeAppVolume>();
  std::shared_ptr<FakeMic> mic = std::make_shared<FakeMic>();
  std::shared_ptr<FakeSynth> synth = std::make_shared<FakeSynth>();
  std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
  std::shared_ptr<FakeForeground> foreground = std::make_shared<FakeForeground>();
  FakeLauncher launcher;
  // The probe handed out with the bundle; shares its state with this one.
  FakeSystem system;
  std::shared_ptr<base::Locked<std::optional<platform::system::LocalTime>>> local_time =
      std::make_shared<base::Locked<std::optional<platform::system::LocalTime>>>("fake clock lock");

  desk::actions::Platform platform() const {
    return desk::actions::Platform{volume, app_volume, mic, synth, media, foreground, launcher.function()};
  }

  // The whole bundle over the fakes, as the device thread is given it.
  platform::OsServices services() const;
};

}  // namespace test_support
