#pragma once

// The desk's published view of which host services work. The device loop
// publishes it every turn; the command that lists the action catalog reads it
// from another thread.

#include <memory>
#include <optional>
#include <string_view>

#include "desk/host_os.hpp"
#include "platform/errors.hpp"
#include "base/locked.hpp"

namespace desk::catalog {

// The platform word this program is built for.
inline constexpr std::string_view PLATFORM_NAME = "macos";
inline constexpr std::string_view APP_VOLUME_UNSUPPORTED_ON_MACOS = "Per-app volume isn't available on macOS";

struct Services;

// The published availability, empty until the device loop first publishes;
// shared by the device thread and the command handlers.
using ServicesSlot = base::Locked<std::optional<Services>>;

inline constexpr std::string_view SERVICES_LOCK = "services lock";

std::shared_ptr<ServicesSlot> new_services_slot();

// The availability of the host services the catalog depends on.
struct Services {
  platform::ActionAvailability volume;      // system output volume and mute
  platform::ActionAvailability input;       // synthesized media keys and shortcuts
  platform::ActionAvailability app_volume;  // per-application volume and mute
  platform::ActionAvailability mic;         // microphone mute

  // What the platform is expected to offer before the device loop has said.
  static Services expected(profile::HostOs os);

  // The published value, or what the platform is expected to offer while
  // nothing has been published.
  static Services current(const ServicesSlot& slot, profile::HostOs os);

  // Stores the value unless it equals the stored one; true when it stored.
  static bool publish(ServicesSlot& slot, const Services& services);

  bool operator==(const Services&) const = default;
};

}  // namespace desk::catalog
