/*
 * Tells callers which host services work. One side stores a value in a locked slot; readers take a
 * copy out or, while the slot is empty, fall back on a fixed expectation per operating system.
 * Both sides go through the slot's lock, and no reference to the stored value leaves it.
 */
#include "desk/services.hpp"

#include <string>

namespace desk::catalog {

using platform::ActionAvailability;

std::shared_ptr<ServicesSlot> new_services_slot() {
  return std::make_shared<ServicesSlot>(std::string(SERVICES_LOCK));
}

Services Services::expected(profile::HostOs os) {
  switch (os) {
    case profile::HostOs::Windows:
      return Services{
          .volume = ActionAvailability::available(ActionAvailability::CONFIRMED),
          .input = ActionAvailability::available(ActionAvailability::UNVERIFIED),
          .app_volume = ActionAvailability::available(ActionAvailability::CONFIRMED),
          .mic = ActionAvailability::available(ActionAvailability::CONFIRMED),
      };
    case profile::HostOs::MacOs:
      return Services{
          .volume = ActionAvailability::available(ActionAvailability::CONFIRMED),
          .input = ActionAvailability::available(ActionAvailability::UNVERIFIED),
          .app_volume = ActionAvailability::unsupported(APP_VOLUME_UNSUPPORTED_ON_MACOS),
          .mic = ActionAvailability::available(ActionAvailability::CONFIRMED),
      };
  }
  // Reached by an operating system without a case above; all four services then report the same
  // planned state.
  const auto planned = ActionAvailability::planned(PLATFORM_NAME);
  return Services{.volume = planned, .input = planned, .app_volume = planned, .mic = planned};
}

// The whole optional is copied out under the lock, so the move and the fallback run on a private
// copy.
Services Services::current(const ServicesSlot& slot, profile::HostOs os) {
  auto published = slot.with_locked([](const std::optional<Services>& value) { return value; });
  return published ? std::move(*published) : expected(os);
}

// Compare and store happen under one lock, so no other publish can slip between them. An empty
// slot equals no value, so the first publish stores and returns true.
bool Services::publish(ServicesSlot& slot, const Services& services) {
  return slot.with_locked([&](std::optional<Services>& value) {
    if (value == services) return false;
    value = services;
    return true;
  });
}

}  // namespace desk::catalog
