#pragma once

// The fixed catalog of actions a control can be bound to, each with what it
// needs and whether it can work on this computer; the web interface's binding
// picker shows it.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "desk/actions.hpp"
#include "desk/host_os.hpp"
#include "desk/services.hpp"
#include "platform/errors.hpp"

namespace desk::catalog {

// Which host service an action needs.
enum class Service : std::uint8_t {
  SystemVolume = 0,
  Microphone = 1,
  AppVolume = 2,
  MediaKeys = 3,
  Keyboard = 4,
  Launch = 5,
  Macro = 6,
};

// What the user has to give the action when binding it.
enum class Params : std::uint8_t {
  None = 0,
  App = 1,
  Shortcut = 2,
  ShortcutPair = 3,
  Target = 4,
  Macro = 5,
};

// How the action's result can be confirmed.
enum class Verification : std::uint8_t {
  Confirmed = 0,
  Started = 1,
  Unverified = 2,
  // A macro is as sure as the least sure of its steps.
  LeastOfSteps = 3,
};

struct CatalogEntry {
  std::string_view id;
  actions::ActionCode kind;
  Service service;
  Params params;
  Verification verification;
  // A press or hold slot; false for a knob turn.
  bool discrete;
  bool runs_when_protected;

  platform::ActionAvailability availability(profile::HostOs os, const Services& services) const;

  bool operator==(const CatalogEntry&) const = default;
};

using CatalogPair = std::pair<CatalogEntry, platform::ActionAvailability>;

// Every catalog entry in its fixed order, each with its availability.
std::vector<CatalogPair> catalog(profile::HostOs os, const Services& services);

}  // namespace desk::catalog
