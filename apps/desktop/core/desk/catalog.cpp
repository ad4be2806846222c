/*
 * Turns a fixed table of bindable actions into a list that says, for one host system and one
 * reading of its services, whether each action can work. catalog() walks the table in order and
 * asks every entry for its availability. An entry leans on at most one service. When that service
 * is missing, its own reason is passed on; otherwise the entry reports how surely its result can
 * be known.
 */
#include "desk/catalog.hpp"

#include <array>

namespace desk::catalog {

using actions::ActionCode;
using platform::ActionAvailability;

namespace {

// The order here is the order catalog() returns. Tell entries apart by id, not by kind:
// knobShortcuts and shortcut share ActionCode::Shortcut. The last two values of a row are discrete
// and runs_when_protected.
constexpr std::array<CatalogEntry, 12> ENTRIES{{
    {"systemVolume", ActionCode::Volume, Service::SystemVolume, Params::None, Verification::Confirmed, false, true},
    {"appVolume", ActionCode::AppVolume, Service::AppVolume, Params::App, Verification::Confirmed, false, true},
    {"knobShortcuts", ActionCode::Shortcut, Service::Keyboard, Params::ShortcutPair, Verification::Unverified, false,
     false},
    {"playPause", ActionCode::PlayPause, Service::MediaKeys, Params::None, Verification::Unverified, true, true},
    {"previousTrack", ActionCode::PreviousTrack, Service::MediaKeys, Params::None, Verification::Unverified, true,
     true},
    {"nextTrack", ActionCode::NextTrack, Service::MediaKeys, Params::None, Verification::Unverified, true, true},
    {"systemMute", ActionCode::Mute, Service::SystemVolume, Params::None, Verification::Confirmed, true, true},
    {"micMute", ActionCode::MicMute, Service::Microphone, Params::None, Verification::Confirmed, true, true},
    {"appMute", ActionCode::AppMute, Service::AppVolume, Params::App, Verification::Confirmed, true, true},
    {"shortcut", ActionCode::Shortcut, Service::Keyboard, Params::Shortcut, Verification::Unverified, true, false},
    {"launch", ActionCode::Launch, Service::Launch, Params::Target, Verification::Started, true, false},
    {"macro", ActionCode::Macro, Service::Macro, Params::Macro, Verification::LeastOfSteps, true, false},
}};

// A macro's steps aren't known here, so LeastOfSteps gets the weakest level, the same as
// Unverified.
std::uint8_t level(Verification verification) {
  switch (verification) {
    case Verification::Confirmed: return ActionAvailability::CONFIRMED;
    case Verification::Started: return ActionAvailability::STARTED;
    case Verification::Unverified:
    case Verification::LeastOfSteps: return ActionAvailability::UNVERIFIED;
  }
  return ActionAvailability::UNVERIFIED;
}

// The published service an entry depends on; launches and macros depend on
// none of them.
const ActionAvailability* looked_at(Service service, const Services& services) {
  switch (service) {
    case Service::SystemVolume: return &services.volume;
    case Service::Microphone: return &services.mic;
    case Service::AppVolume: return &services.app_volume;
    case Service::MediaKeys:
    case Service::Keyboard: return &services.input;
    case Service::Launch:
    case Service::Macro: return nullptr;
  }
  return nullptr;
}

}  // namespace

ActionAvailability CatalogEntry::availability(profile::HostOs os, const Services& services) const {
  // Whatever the device loop publishes, macOS has no per-application volume.
  if (service == Service::AppVolume && os == profile::HostOs::MacOs) {
    return ActionAvailability::unsupported(APP_VOLUME_UNSUPPORTED_ON_MACOS);
  }
  const ActionAvailability* depends_on = looked_at(service, services);
  // The null test must come first, as launches and macros have no service. The service's own level
  // is dropped: a microphone published at level 2 still gives micMute level 0, from its Confirmed
  // entry.
  if (!depends_on || depends_on->is_available()) return ActionAvailability::available(level(verification));
  return *depends_on;
}

std::vector<CatalogPair> catalog(profile::HostOs os, const Services& services) {
  std::vector<CatalogPair> pairs;
  pairs.reserve(ENTRIES.size());
  for (const CatalogEntry& entry : ENTRIES) pairs.emplace_back(entry, entry.availability(os, services));
  return pairs;
}

}  // namespace desk::catalog
