/*
 * Decides whether a connected device should get new firmware, and keeps track of what was offered.
 * OfferTracker::evaluate is called repeatedly with the current time; it works out whether the
 * connection has been quiet long enough, asks decide() and stores the answer. postpone and
 * check_accept then act on that stored decision.
 */
#include "firmware/offer.hpp"

#include <fmt/format.h>

#include "firmware/status.hpp"
#include "base/overloaded.hpp"

namespace firmware_offer {

namespace {

constexpr std::chrono::seconds READY_AFTER{5};

// The order matters: a device with a newer major protocol asks for an app update even when the
// connection is not ready. A dismissal plays no part here, since the firmware is required.
Decision decide_incompatible(const IncompatibleDevice& link, const OfferDevice& device, bool ready) {
  if (link.protocol_major && *link.protocol_major > device.host_protocol_major) return UpdateApp{};
  if (!device.firmware_available) return NoOffer{};
  if (device.app_update_pending) return DeferredForAppUpdate{};
  if (!ready) return NoOffer{};
  return Required{RequiredReason::ProtocolTooOld, OfferKey{std::nullopt, std::nullopt, device.generation}};
}

Decision decide_connected(const ConnectedDevice& link, const OfferDevice& device, bool ready,
                          const std::optional<OfferKey>& dismissed) {
  const firmware_bundle::FirmwareImage* image = device.image;
  // Product and board must both match, or the image would be for other hardware.
  if (!link.identity || !image || image->product != link.identity->product || image->board != link.identity->board) {
    return NoOffer{};
  }
  switch (firmware::update_advice(link.firmware_version, image->version)) {
    case firmware::UpdateAdvice::DeviceNewer: return UpdateApp{};
    case firmware::UpdateAdvice::UpToDate:
    case firmware::UpdateAdvice::Unknown: return NoOffer{};
    case firmware::UpdateAdvice::UpdateAvailable: break;
  }
  if (device.app_update_pending) return DeferredForAppUpdate{};
  if (!ready) return NoOffer{};
  OfferKey key{link.id_hash, image->version, device.generation};
  // Comes before the dismissal check, so postponing cannot silence a required update.
  if (link.missing_required_capabilities) return Required{RequiredReason::MissingCapabilities, std::move(key)};
  if (dismissed && *dismissed == key) return NoOffer{};
  return OfferOptional{std::move(key), link.firmware_version, image->version};
}

}  // namespace

// Absent parts stay empty: generation 3 alone gives "3::".
std::string text(const OfferKey& key) {
  return fmt::format("{}:{}:{}", key.generation, key.device.value_or(""), key.image_version.value_or(""));
}

std::string_view word(RequiredReason reason) {
  return reason == RequiredReason::ProtocolTooOld ? "protocolTooOld" : "missingCapabilities";
}

std::string_view kind_word(const Decision& decision) {
  return std::visit(base::Overloaded{
                        [](const NoOffer&) { return std::string_view("none"); },
                        [](const OfferOptional&) { return std::string_view("offerOptional"); },
                        [](const Required&) { return std::string_view("required"); },
                        [](const UpdateApp&) { return std::string_view("updateApp"); },
                        [](const DeferredForAppUpdate&) { return std::string_view("deferredForAppUpdate"); },
                    },
                    decision);
}

// The pointer leads into the decision and is valid only while that is unchanged.
const OfferKey* key_of(const Decision& decision) {
  if (auto* offer = std::get_if<OfferOptional>(&decision)) return &offer->key;
  if (auto* required = std::get_if<Required>(&decision)) return &required->key;
  return nullptr;
}

Decision decide(const OfferDevice& device, bool ready, const std::optional<OfferKey>& dismissed) {
  if (device.flashing) return NoOffer{};
  return std::visit(base::Overloaded{
                        [](const NoDevice&) -> Decision { return NoOffer{}; },
                        [&](const IncompatibleDevice& link) { return decide_incompatible(link, device, ready); },
                        [&](const ConnectedDevice& link) { return decide_connected(link, device, ready, dismissed); },
                    },
                    device.link);
}

OfferTracker::Evaluation OfferTracker::evaluate(std::chrono::milliseconds now, const OfferDevice& device) {
  const bool busy = device.flashing || device.input_active;
  const std::uint32_t generation = device.generation;
  if (std::holds_alternative<NoDevice>(device.link)) {
    timer_start_.reset();
    ready_ = false;
  } else if (ready_ && ready_generation_ == generation) {
    // Once ready, a connection stays ready until the device goes away.
  } else if (timer_start_ && timer_generation_ != generation) {
    // A new connection starts the count over.
    timer_start_.reset();
    // If the new connection is busy, the count stays unset and starts at the first quiet
    // evaluation.
    if (!busy) {
      timer_generation_ = generation;
      timer_start_ = now;
    }
  } else if (busy) {
    // Activity before readiness discards the count: input after 4 s means five full quiet seconds
    // again.
    timer_start_.reset();
  } else if (!timer_start_) {
    timer_generation_ = generation;
    timer_start_ = now;
  } else if (now >= *timer_start_ && now - *timer_start_ >= READY_AFTER) {
    // Counting from 10 s, 14.999 s is too early and 15 s is enough.
    ready_ = true;
    ready_generation_ = generation;
  }

  // ready_ may still belong to the previous connection, so the generation is compared too.
  const bool ready = ready_ && ready_generation_ == generation;
  Decision decision = decide(device, ready, dismissed_);

  Evaluation result;
  // An offer counts as shown once per key, even if it disappears and returns in between.
  if (const OfferKey* key = key_of(decision); key && (!shown_ || *shown_ != *key)) {
    shown_ = *key;
    result.shown = true;
  }
  // Compared before the move below overwrites the old decision.
  result.changed = decision != decision_;
  decision_ = std::move(decision);
  return result;
}

std::expected<void, std::string> OfferTracker::postpone() {
  auto* offer = std::get_if<OfferOptional>(&decision_);
  if (!offer) return std::unexpected(std::string(NOTHING_TO_INSTALL));
  // The key is copied first, because offer points into decision_, which the next line replaces.
  // The next evaluation with this key gives NoOffer again and reports no change.
  dismissed_ = offer->key;
  decision_ = NoOffer{};
  return {};
}

// Accepts a required update as well as an optional one, whereas postpone takes only the optional.
std::expected<void, std::string> OfferTracker::check_accept() const {
  if (!key_of(decision_)) return std::unexpected(std::string(NOTHING_TO_INSTALL));
  return {};
}

}  // namespace firmware_offer
