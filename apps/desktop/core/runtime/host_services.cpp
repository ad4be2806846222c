#include "runtime/host_services.hpp"

#include <memory>
#include <utility>

#include "platform/launch.hpp"
#include "platform/macos/foreground.hpp"

namespace runtime::device_task {

namespace {

// Stands in for a macOS service this build does not carry yet: it says so
// through its availability and refuses every call, so the desk reports the
// actions that need it as failed instead of pretending they ran.
constexpr std::string_view NOT_IN_THIS_BUILD = "not available in this build";

class AbsentVolume final : public platform::VolumeBackend {
 public:
  platform::ActionAvailability availability() const override {
    return platform::ActionAvailability::unavailable(NOT_IN_THIS_BUILD);
  }
  std::expected<std::uint8_t, platform::BackendError> read() const override { return refused(); }
  std::expected<std::uint8_t, platform::BackendError> set(std::uint8_t) const override { return refused(); }
  std::expected<bool, platform::BackendError> read_mute() const override { return std::unexpected(error()); }
  std::expected<bool, platform::BackendError> set_mute(bool) const override { return std::unexpected(error()); }
  std::optional<platform::VolumeChange> try_recv_change() const override { return std::nullopt; }

 private:
  static platform::BackendError error() { return platform::BackendError::failed(NOT_IN_THIS_BUILD); }
  static std::expected<std::uint8_t, platform::BackendError> refused() { return std::unexpected(error()); }
};

class AbsentAppVolume final : public platform::AppVolumeBackend {
 public:
  platform::ActionAvailability availability() const override {
    return platform::ActionAvailability::unavailable(NOT_IN_THIS_BUILD);
  }
  std::expected<std::uint8_t, platform::BackendError> read(std::string_view) const override { return refused(); }
  std::expected<std::uint8_t, platform::BackendError> set(std::string_view, std::uint8_t) const override {
    return refused();
  }
  std::expected<bool, platform::BackendError> read_mute(std::string_view) const override {
    return std::unexpected(platform::BackendError::failed(NOT_IN_THIS_BUILD));
  }
  std::expected<bool, platform::BackendError> set_mute(std::string_view, bool) const override {
    return std::unexpected(platform::BackendError::failed(NOT_IN_THIS_BUILD));
  }

 private:
  static std::expected<std::uint8_t, platform::BackendError> refused() {
    return std::unexpected(platform::BackendError::failed(NOT_IN_THIS_BUILD));
  }
};

class AbsentMic final : public platform::MicBackend {
 public:
  platform::ActionAvailability availability() const override {
    return platform::ActionAvailability::unavailable(NOT_IN_THIS_BUILD);
  }
  std::expected<std::vector<platform::MicDevice>, platform::BackendError> devices() const override {
    return std::unexpected(platform::BackendError::failed(NOT_IN_THIS_BUILD));
  }
  std::expected<std::vector<platform::MicDevice>, platform::BackendError> set_mute(bool) const override {
    return std::unexpected(platform::BackendError::failed(NOT_IN_THIS_BUILD));
  }
  std::optional<bool> in_use() const override { return std::nullopt; }
  std::optional<platform::MicChange> try_recv_change() const override { return std::nullopt; }
};

class AbsentSynth final : public platform::InputSynth {
 public:
  std::expected<void, platform::ActionError> send_media_key(platform::MediaKey,
                                                            const platform::InputContext&) const override {
    return std::unexpected(platform::ActionError::failed(NOT_IN_THIS_BUILD));
  }
  std::expected<void, platform::ActionError> send_shortcut(const platform::shortcut::Shortcut&,
                                                           const platform::InputContext&) const override {
    return std::unexpected(platform::ActionError::failed(NOT_IN_THIS_BUILD));
  }
};

class AbsentMedia final : public platform::MediaObserver {
 public:
  std::optional<morvel_model::desk::MediaStatus> status() const override { return std::nullopt; }
  std::optional<platform::NowPlaying> now_playing() const override { return std::nullopt; }
};

class AbsentProbe final : public platform::system::SystemProbe {
 public:
  std::optional<platform::system::CpuTimes> cpu_times() const override { return std::nullopt; }
  std::optional<std::uint8_t> ram_percent() const override { return std::nullopt; }
};

}  // namespace

HostServices macos_host_services(platform::MainThreadRunner /*runner*/) {
  platform::OsServices services{
      .volume = std::make_shared<AbsentVolume>(),
      .app_volume = std::make_shared<AbsentAppVolume>(),
      .mic = std::make_shared<AbsentMic>(),
      .synth = std::make_shared<AbsentSynth>(),
      .media = std::make_shared<AbsentMedia>(),
      .system = std::make_unique<AbsentProbe>(),
      .local_time = [] { return std::optional<platform::system::LocalTime>(); },
      .foreground = std::make_shared<platform::macos::foreground::MacForeground>(),
  };
  return HostServices{std::move(services),
                      [](std::string_view target) { return platform::launch::launch(target); }};
}

}  // namespace runtime::device_task
