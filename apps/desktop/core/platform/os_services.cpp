/*
 * Picks the macOS implementation for each field of the bundle and returns it by value, leaving the
 * caller to decide how long the services live.
 */
#include "platform/os_services.hpp"

#include "platform/macos/app_volume.hpp"
#include "platform/macos/audio.hpp"
#include "platform/macos/foreground.hpp"
#include "platform/macos/media.hpp"
#include "platform/macos/media_keys.hpp"
#include "platform/macos/mic.hpp"
#include "platform/macos/system.hpp"
#include "platform/synth.hpp"

namespace platform {

OsServices os_services(std::optional<MainThreadRunner> runner) {
  OsServices services;
  services.volume = std::make_shared<macos::audio::MacVolumeBackend>();
  services.app_volume = std::make_shared<macos::app_volume::MacAppVolumeBackend>();
  services.mic = std::make_shared<macos::mic::MacMicBackend>();
  // The runner is moved into the key synthesizer, so it must not be used after this statement.
  services.synth = std::make_shared<macos::media_keys::MacInputSynth>(
      std::make_shared<synth::KeyEventSynth>(std::move(runner)), std::make_shared<macos::media_keys::PerlAdapter>());
  services.media = std::make_shared<macos::media::MacMediaObserver>();
  services.system = std::make_unique<macos::system::MacSystemProbe>();
  // Captures nothing and reads the clock anew on each call, so it does not depend on the bundle's
  // lifetime.
  services.local_time = [] { return macos::system::local_time(); };
  services.foreground = std::make_shared<macos::foreground::MacForeground>();
  return services;
}

}  // namespace platform
