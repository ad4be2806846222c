/*
 * Flattens the offer decision, a variant, into one record with a kind and optional fields, then
 * writes it as JSON. Only an optional offer or a requirement fills more than the kind, and the
 * empty fields become null.
 */
#include "ipc/dto/firmware.hpp"

#include <type_traits>
#include <variant>

#include "ipc/dto/common.hpp"

namespace ipc::dto {

// The kind is cast from the variant's index, so a sixth decision must stop the build until the
// enum and the words follow. The check covers the number, not the order.
static_assert(std::variant_size_v<firmware_offer::Decision> == 5, "one kind word per decision");

FirmwareOfferDto firmware_offer_dto(const firmware_offer::Decision& decision, std::optional<std::string> product) {
  FirmwareOfferDto record;
  record.kind = static_cast<OfferKindDto>(decision.index());
  std::visit(
      [&](const auto& made) {
        using Made = std::decay_t<decltype(made)>;
        if constexpr (std::is_same_v<Made, firmware_offer::OfferOptional>) {
          // Moved only in the branches that show it; other decisions leave the product empty even
          // when the caller passed one.
          record.product = std::move(product);
          record.from = made.from;
          record.to = made.to;
          record.key = firmware_offer::text(made.key);
        } else if constexpr (std::is_same_v<Made, firmware_offer::Required>) {
          record.product = std::move(product);
          // The target version comes from the key and may be missing, which leaves `to` null.
          record.to = made.key.image_version;
          record.reason = made.reason;
          record.key = firmware_offer::text(made.key);
        }
      },
      decision);
  return record;
}

nlohmann::ordered_json to_json(const FirmwareOfferDto& record) {
  static constexpr std::string_view KIND_WORDS[] = {"none", "offerOptional", "required", "updateApp",
                                                    "deferredForAppUpdate"};
  nlohmann::ordered_json json;
  json["kind"] = KIND_WORDS[static_cast<std::size_t>(record.kind)];
  json["product"] = or_null(record.product);
  json["from"] = or_null(record.from);
  json["to"] = or_null(record.to);
  json["reason"] = or_null(record.reason, [](firmware_offer::RequiredReason r) { return firmware_offer::word(r); });
  json["key"] = or_null(record.key);
  return json;
}

}  // namespace ipc::dto
