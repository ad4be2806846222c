/*
 * Builds the set of macOS backends and the launcher that the device thread works through. The
 * runner goes to key synthesis alone, and the media observer gets a callback for listing running
 * applications. Everything is handed back by value, so the caller owns the result.
 */
#include "runtime/host_services.hpp"

#include <memory>
#include <utility>

#include "platform/apps.hpp"
#include "platform/launch.hpp"
#include "platform/macos/app_volume.hpp"
#include "platform/macos/audio.hpp"
#include "platform/macos/foreground.hpp"
#include "platform/macos/media.hpp"
#include "platform/macos/media_keys.hpp"
#include "platform/macos/mic.hpp"
#include "platform/macos/system.hpp"
#include "platform/synth.hpp"

namespace runtime::device_task {


HostServices macos_host_services(platform::MainThreadRunner runner) {
  platform::macos::media::Options media;
  // Queries the applications at each call, not once here, so the observer gets the list as it
  // stands then.
  media.running_app_ids = [] {
    std::vector<std::string> ids;
    for (auto& app : platform::apps::running_apps()) ids.push_back(std::move(app.id));
    return ids;
  };
  // Designated initializers must keep the order in which OsServices declares its fields;
  // reordering them does not compile.
  platform::OsServices services{
      .volume = std::make_shared<platform::macos::audio::MacVolumeBackend>(),
      .app_volume = std::make_shared<platform::macos::app_volume::MacAppVolumeBackend>(),
      .mic = std::make_shared<platform::macos::mic::MacMicBackend>(),
      // Media keys go through the now-playing adapter first; key events are
      // made on the main thread.
      .synth = std::make_shared<platform::macos::media_keys::MacInputSynth>(
          std::make_shared<platform::synth::KeyEventSynth>(std::move(runner)),
          std::make_shared<platform::macos::media_keys::PerlAdapter>()),
      .media = std::make_shared<platform::macos::media::MacMediaObserver>(std::move(media)),
      .system = std::make_unique<platform::macos::system::MacSystemProbe>(),
      .local_time = [] { return platform::macos::system::local_time(); },
      .foreground = std::make_shared<platform::macos::foreground::MacForeground>(),
  };
  // The launcher captures nothing, so it stays usable whatever happens to the services beside it.
  return HostServices{std::move(services),
                      [](std::string_view target) { return platform::launch::launch(target); }};
}

}  // namespace runtime::device_task
