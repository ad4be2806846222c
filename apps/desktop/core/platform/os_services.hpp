#pragma once

// The host service bundle: every service of this computer made once, when
// the device thread starts.

#include <optional>

#include "platform/services.hpp"

namespace platform {

// Makes the services in field order: output volume (starts "morvel-audio"),
// per-application volume, microphones (starts "morvel-mic"), the input
// synthesizer (the now-playing adapter first, then synthesized keys run
// through the runner), now playing (starts "morvel-media"), the system probe,
// the local clock and the foreground observer. Without a runner, synthesized
// keys are made on the calling thread. Never fails: a service that could not
// start says so through its availability and its errors.
OsServices os_services(std::optional<MainThreadRunner> runner);

}  // namespace platform
