#include "runtime/host_services.hpp"

#include <memory>
#include <utility>

#include "platform/apps.hpp"
#include "platform/launch.hpp"
#include "platform/macos/app_volume.hpp"
#include "platform/macos/audio.hpp"
#include "platform/macos/foreground.hpp"
#include "platform/macos/media.hpp"
#include "platform/macos/mic.hpp"

namespace runtime::device_task {

namespace {

// Stand in for the macOS services this build does not carry yet (key
// synthesis, host load): every call is refused, so the desk reports the
// actions that need them as failed instead of pretending they ran.
constexpr std::string_view NOT_IN_THIS_BUILD = "not available in this build";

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

class AbsentProbe final : public platform::system::SystemProbe {
 public:
  std::optional<platform::system::CpuTimes> cpu_times() const override { return std::nullopt; }
  std::optional<std::uint8_t> ram_percent() const override { return std::nullopt; }
};

}  // namespace

HostServices macos_host_services(platform::MainThreadRunner /*runner*/) {
  platform::macos::media::Options media;
  media.running_app_ids = [] {
    std::vector<std::string> ids;
    for (auto& app : platform::apps::running_apps()) ids.push_back(std::move(app.id));
    return ids;
  };
  platform::OsServices services{
      .volume = std::make_shared<platform::macos::audio::MacVolumeBackend>(),
      .app_volume = std::make_shared<platform::macos::app_volume::MacAppVolumeBackend>(),
      .mic = std::make_shared<platform::macos::mic::MacMicBackend>(),
      .synth = std::make_shared<AbsentSynth>(),
      .media = std::make_shared<platform::macos::media::MacMediaObserver>(std::move(media)),
      .system = std::make_unique<AbsentProbe>(),
      .local_time = [] { return std::optional<platform::system::LocalTime>(); },
      .foreground = std::make_shared<platform::macos::foreground::MacForeground>(),
  };
  return HostServices{std::move(services),
                      [](std::string_view target) { return platform::launch::launch(target); }};
}

}  // namespace runtime::device_task
