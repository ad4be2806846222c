#pragma once

// Whether the interface should offer a firmware update for the connected
// device, require one, send the user to an application update instead, or say
// nothing. Nothing is offered before a connection has lasted 5 s with no
// firmware job and no open gesture, so an offer never interrupts the user.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "firmware/bundle.hpp"

namespace firmware_offer {

// What identifies one offer: the device, the image offered and the connection
// it was made in. Absent texts (an incompatible device) equal only absent ones.
struct OfferKey {
  std::optional<std::string> device;         // the device's short id hash
  std::optional<std::string> image_version;  // version of the built-in image
  std::uint32_t generation = 0;              // the connection generation

  friend bool operator==(const OfferKey&, const OfferKey&) = default;
};

// "<generation>:<device>:<image version>", absent texts empty.
std::string text(const OfferKey& key);

enum class RequiredReason { ProtocolTooOld, MissingCapabilities };

std::string_view word(RequiredReason reason);

struct NoOffer {
  friend bool operator==(const NoOffer&, const NoOffer&) = default;
};
struct OfferOptional {
  OfferKey key;
  std::string from;  // the device's firmware version
  std::string to;    // the built-in image's version
  friend bool operator==(const OfferOptional&, const OfferOptional&) = default;
};
struct Required {
  RequiredReason reason = RequiredReason::ProtocolTooOld;
  OfferKey key;
  friend bool operator==(const Required&, const Required&) = default;
};
// The device is newer than this application: the application needs the update.
struct UpdateApp {
  friend bool operator==(const UpdateApp&, const UpdateApp&) = default;
};
// A firmware offer held back while an application update is pending.
struct DeferredForAppUpdate {
  friend bool operator==(const DeferredForAppUpdate&, const DeferredForAppUpdate&) = default;
};

using Decision = std::variant<NoOffer, OfferOptional, Required, UpdateApp, DeferredForAppUpdate>;

// "none", "offerOptional", "required", "updateApp", "deferredForAppUpdate".
std::string_view kind_word(const Decision& decision);

// The key of an offer or a requirement; null for the other decisions.
const OfferKey* key_of(const Decision& decision);

// The device as the connection sees it.
struct NoDevice {};
struct IncompatibleDevice {
  std::optional<std::uint16_t> protocol_major;  // the major it answered with, if it said
};
struct DeviceNumbers {
  std::uint16_t product = 0;
  std::uint16_t board = 0;
};
struct ConnectedDevice {
  std::string id_hash;           // short id hash
  std::string firmware_version;  // major.minor.patch in decimal
  std::optional<DeviceNumbers> identity;
  bool missing_required_capabilities = false;
};
using Link = std::variant<NoDevice, IncompatibleDevice, ConnectedDevice>;

// The facts of one device-thread turn.
struct OfferDevice {
  // The built-in image for the device's product and board, if any.
  const firmware_bundle::FirmwareImage* image = nullptr;
  Link link = NoDevice{};
  std::uint32_t generation = 0;
  std::uint16_t host_protocol_major = 0;  // the newest protocol major the host speaks
  bool firmware_available = false;        // the build carries an image
  bool app_update_pending = false;
  bool flashing = false;      // a firmware job is under way
  bool input_active = false;  // a gesture is open on the device
};

// The pure rule: what to say about this device now.
Decision decide(const OfferDevice& device, bool ready, const std::optional<OfferKey>& dismissed);

// The refusal of postponing or accepting when there is nothing to install.
inline constexpr std::string_view NOTHING_TO_INSTALL = "There is no firmware update to install.";

class OfferTracker {
 public:
  struct Evaluation {
    bool changed = false;  // the decision differs from the previous one
    bool shown = false;    // an offer with a new key has been made
    friend bool operator==(const Evaluation&, const Evaluation&) = default;
  };

  // One turn: `now` is the monotonic time since the device thread started.
  Evaluation evaluate(std::chrono::milliseconds now, const OfferDevice& device);

  const Decision& decision() const { return decision_; }
  const std::optional<OfferKey>& dismissed() const { return dismissed_; }

  // The user puts an optional offer off until the next connection.
  std::expected<void, std::string> postpone();

  // Whether there is an offer or a requirement to accept; changes nothing.
  std::expected<void, std::string> check_accept() const;

 private:
  std::optional<OfferKey> dismissed_;
  std::optional<OfferKey> shown_;
  Decision decision_ = NoOffer{};
  bool ready_ = false;
  std::uint32_t ready_generation_ = 0;
  std::uint32_t timer_generation_ = 0;
  std::optional<std::chrono::milliseconds> timer_start_;  // none: not running
};

}  // namespace firmware_offer
