#pragma once

// The part of the host services that actions run against. The desk runtime
// builds it from the whole service bundle and hands it to the action worker;
// the handles are shared with the device thread, which keeps using them for
// sampling, the knob volume and queueing.

#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/errors.hpp"
#include "platform/services.hpp"

namespace desk::actions {

// Launches the application named by a launch action's target, waiting for
// the opener to finish.
using Launcher = std::function<std::expected<void, platform::ActionError>(std::string_view target)>;

struct Platform {
  std::shared_ptr<platform::VolumeBackend> volume;
  std::shared_ptr<platform::AppVolumeBackend> app_volume;
  std::shared_ptr<platform::MicBackend> mic;
  std::shared_ptr<platform::InputSynth> synth;
  std::shared_ptr<platform::MediaObserver> media;
  std::shared_ptr<platform::ForegroundObserver> foreground;
  Launcher launch;

  // Shares the bundle's handles; the bundle keeps the system probe and the
  // local clock for the desk's status sampling.
  static Platform from(const platform::OsServices& services, Launcher launch) {
    return Platform{services.volume, services.app_volume, services.mic,        services.synth,
                    services.media,  services.foreground, std::move(launch)};
  }
};

}  // namespace desk::actions
