#pragma once

// For tests of the application state and of the commands over it: the
// connection and the offer decisions published the way the device thread
// publishes them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "firmware/bundle.hpp"
#include "firmware/offer.hpp"
#include "runtime/state.hpp"

namespace state_test {

// Publishes a connection state the way the device thread does, with a device
// of a known product while connected.
inline void set_connection(runtime::state::AppState& state, morvel_model::connection::ConnectionState connection) {
  state.status->with_locked([&](ipc::dto::ConnectionStatusDto& status) {
    status.connection = connection;
    status.device.reset();
    if (connection == morvel_model::connection::ConnectionState::Connected) {
      ipc::dto::DeviceInfoDto device;
      device.firmware_version = "0.1.3";
      device.device_id_hash_short = "a1b2c3d4";
      device.identity = ipc::dto::DeviceIdentityDto{"Morvel Nubo", "C3 SuperMini", std::nullopt,
                                                    identity::IdentitySource::Build, true};
      status.device = std::move(device);
    }
  });
}

// The offer decisions, reached the way the device thread reaches them: the
// same connection evaluated again once it has lasted 5 s.
enum class Offer { Optional, Required };

inline firmware_offer::OfferKey offer_key(std::uint32_t generation) { return {"a1b2c3d4", "0.1.4", generation}; }

inline void make_offer(runtime::state::AppState& state, Offer offer, std::uint32_t generation = 1) {
  static const firmware_bundle::FirmwareImage image{{}, "0.1.4", {0, 1}, 1, 1};
  firmware_offer::OfferDevice device;
  device.image = &image;
  device.link = firmware_offer::ConnectedDevice{"a1b2c3d4", "0.1.3", firmware_offer::DeviceNumbers{1, 1},
                                                offer == Offer::Required};
  device.generation = generation;
  device.firmware_available = true;
  state.offers->with_locked([&](firmware_offer::OfferTracker& tracker) {
    tracker.evaluate(std::chrono::milliseconds(0), device);
    tracker.evaluate(std::chrono::milliseconds(5000), device);
  });
  const auto kind = state.offers->with_locked(
      [](const firmware_offer::OfferTracker& tracker) { return firmware_offer::kind_word(tracker.decision()); });
  ASSERT_EQ(kind, offer == Offer::Required ? "required" : "offerOptional");
}

inline firmware_offer::Decision decision_of(const runtime::state::AppState& state) {
  return state.offers->with_locked([](const firmware_offer::OfferTracker& tracker) { return tracker.decision(); });
}

}  // namespace state_test
