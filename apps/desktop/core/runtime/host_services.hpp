#pragma once

// The host services the device thread works through, made once when the
// thread starts: the macOS services over the simulated Mac in the program,
// in-process fakes in tests.

#include <functional>

#include "action/platform.hpp"
#include "platform/services.hpp"

namespace runtime::device_task {

struct HostServices {
  platform::OsServices services;
  // Opens the application of a launch action.
  desk::actions::Launcher launch;
};

// Makes the services; keyboard synthesis posts its work through the runner.
using HostServiceFactory = std::function<HostServices(platform::MainThreadRunner runner)>;

// The macOS services.
HostServices macos_host_services(platform::MainThreadRunner runner);

}  // namespace runtime::device_task
