#pragma once

// The firmware offer as the page shows it: what is offered or required for
// the connected device, and the key that names the offer.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "firmware/offer.hpp"

namespace ipc::dto {

// The decision's kind, in the order of the decisions.
enum class OfferKindDto : std::uint8_t {
  None = 0,
  OfferOptional = 1,
  Required = 2,
  UpdateApp = 3,
  DeferredForAppUpdate = 4,
};

struct FirmwareOfferDto {
  OfferKindDto kind = OfferKindDto::None;
  // The connected device's product name; only for an offer or a requirement.
  std::optional<std::string> product;
  // The device's firmware version; only for an optional offer.
  std::optional<std::string> from;
  // The built-in version the offer would install, when known.
  std::optional<std::string> to;
  std::optional<firmware_offer::RequiredReason> reason;
  // "<generation>:<device id hash>:<image version>".
  std::optional<std::string> key;

  bool operator==(const FirmwareOfferDto&) const = default;
};

// The record of the tracker's decision. `product` is the product name of
// the identity in the current connection status, none without one.
FirmwareOfferDto firmware_offer_dto(const firmware_offer::Decision& decision, std::optional<std::string> product);

nlohmann::ordered_json to_json(const FirmwareOfferDto& record);

}  // namespace ipc::dto
