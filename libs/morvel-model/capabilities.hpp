#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "morvel-model/wire.hpp"

namespace morvel_model::capabilities {

// The feature flags the companion and the device agree on in the handshake.
// Bits this companion does not know are kept as they arrive; the handshake's
// intersection with the offer removes them.
class Capabilities {
 public:
  constexpr Capabilities() = default;
  constexpr explicit Capabilities(std::uint32_t bits) : bits_(bits) {}

  constexpr std::uint32_t bits() const { return bits_; }
  constexpr bool empty() const { return bits_ == 0; }
  // True when every bit of `other` is set here.
  constexpr bool contains(Capabilities other) const { return (bits_ & other.bits_) == other.bits_; }
  constexpr Capabilities intersection(Capabilities other) const { return Capabilities(bits_ & other.bits_); }
  constexpr Capabilities operator|(Capabilities other) const { return Capabilities(bits_ | other.bits_); }
  constexpr bool operator==(const Capabilities&) const = default;

  // Every flag this companion knows; it offers all of them.
  static constexpr Capabilities all() { return Capabilities(0x3FFFF); }

  static const Capabilities MASCOT_INTERACTION;
  static const Capabilities PHYSICAL_INPUT_V1;
  static const Capabilities PRESENTATION_V1;
  static const Capabilities BUTTON_INPUT_V1;
  static const Capabilities DESK_STATUS_V1;
  static const Capabilities ACTION_FEEDBACK_V1;
  static const Capabilities DOUBLE_PRESS_V1;
  static const Capabilities MEDIA_INFO_V1;
  static const Capabilities CONTROL_LABELS_V1;
  static const Capabilities CONTEXT_BUTTONS_V1;
  static const Capabilities HOST_TAKEOVERS_V1;
  static const Capabilities QUIET_ACK_V1;
  static const Capabilities DEVICE_INTERNALS_V1;
  static const Capabilities IDLE_LIFE_V1;
  static const Capabilities MIC_STATE_V1;
  static const Capabilities PRODUCT_IDENTITY_V1;
  static const Capabilities BUILD_INFO_V1;
  static const Capabilities HELD_ROTATION_V1;

 private:
  std::uint32_t bits_ = 0;
};

inline constexpr Capabilities Capabilities::MASCOT_INTERACTION{0x1};
inline constexpr Capabilities Capabilities::PHYSICAL_INPUT_V1{0x2};
inline constexpr Capabilities Capabilities::PRESENTATION_V1{0x4};
inline constexpr Capabilities Capabilities::BUTTON_INPUT_V1{0x8};
inline constexpr Capabilities Capabilities::DESK_STATUS_V1{0x10};
inline constexpr Capabilities Capabilities::ACTION_FEEDBACK_V1{0x20};
inline constexpr Capabilities Capabilities::DOUBLE_PRESS_V1{0x40};
inline constexpr Capabilities Capabilities::MEDIA_INFO_V1{0x80};
inline constexpr Capabilities Capabilities::CONTROL_LABELS_V1{0x100};
inline constexpr Capabilities Capabilities::CONTEXT_BUTTONS_V1{0x200};
inline constexpr Capabilities Capabilities::HOST_TAKEOVERS_V1{0x400};
inline constexpr Capabilities Capabilities::QUIET_ACK_V1{0x800};
inline constexpr Capabilities Capabilities::DEVICE_INTERNALS_V1{0x1000};
inline constexpr Capabilities Capabilities::IDLE_LIFE_V1{0x2000};
inline constexpr Capabilities Capabilities::MIC_STATE_V1{0x4000};
inline constexpr Capabilities Capabilities::PRODUCT_IDENTITY_V1{0x8000};
inline constexpr Capabilities Capabilities::BUILD_INFO_V1{0x10000};
inline constexpr Capabilities Capabilities::HELD_ROTATION_V1{0x20000};

struct NamedCapability {
  std::string_view name;
  Capabilities flag;
};

// The upper-case names the product catalog uses in its lists of required
// capabilities, in bit order. Only the first eleven flags have one: the
// catalog does not recognise any other name.
inline constexpr std::array<NamedCapability, 11> UPPER_CASE_NAMES{{
    {"MASCOT_INTERACTION", Capabilities::MASCOT_INTERACTION},
    {"PHYSICAL_INPUT_V1", Capabilities::PHYSICAL_INPUT_V1},
    {"PRESENTATION_V1", Capabilities::PRESENTATION_V1},
    {"BUTTON_INPUT_V1", Capabilities::BUTTON_INPUT_V1},
    {"DESK_STATUS_V1", Capabilities::DESK_STATUS_V1},
    {"ACTION_FEEDBACK_V1", Capabilities::ACTION_FEEDBACK_V1},
    {"DOUBLE_PRESS_V1", Capabilities::DOUBLE_PRESS_V1},
    {"MEDIA_INFO_V1", Capabilities::MEDIA_INFO_V1},
    {"CONTROL_LABELS_V1", Capabilities::CONTROL_LABELS_V1},
    {"CONTEXT_BUTTONS_V1", Capabilities::CONTEXT_BUTTONS_V1},
    {"HOST_TAKEOVERS_V1", Capabilities::HOST_TAKEOVERS_V1},
}};

// The words the web interface receives, for all eighteen flags, in bit order.
inline constexpr std::array<NamedCapability, 18> WORDS{{
    {"mascotInteraction", Capabilities::MASCOT_INTERACTION},
    {"physicalInputV1", Capabilities::PHYSICAL_INPUT_V1},
    {"presentationV1", Capabilities::PRESENTATION_V1},
    {"buttonInputV1", Capabilities::BUTTON_INPUT_V1},
    {"deskStatusV1", Capabilities::DESK_STATUS_V1},
    {"actionFeedbackV1", Capabilities::ACTION_FEEDBACK_V1},
    {"doublePressV1", Capabilities::DOUBLE_PRESS_V1},
    {"mediaInfoV1", Capabilities::MEDIA_INFO_V1},
    {"controlLabelsV1", Capabilities::CONTROL_LABELS_V1},
    {"contextButtonsV1", Capabilities::CONTEXT_BUTTONS_V1},
    {"hostTakeoversV1", Capabilities::HOST_TAKEOVERS_V1},
    {"quietAckV1", Capabilities::QUIET_ACK_V1},
    {"deviceInternalsV1", Capabilities::DEVICE_INTERNALS_V1},
    {"idleLifeV1", Capabilities::IDLE_LIFE_V1},
    {"micStateV1", Capabilities::MIC_STATE_V1},
    {"productIdentityV1", Capabilities::PRODUCT_IDENTITY_V1},
    {"buildInfoV1", Capabilities::BUILD_INFO_V1},
    {"heldRotationV1", Capabilities::HELD_ROTATION_V1},
}};

// On the wire: the flag word as a u32, unknown bits included.
inline void write(wire::Writer& w, Capabilities set) { w.u32(set.bits()); }
inline void read(wire::Reader& r, Capabilities& set) { set = Capabilities(r.u32()); }

// The flag an upper-case catalog name stands for; nothing for a name outside
// the eleven (matching is exact, case included).
std::optional<Capabilities> from_upper_case_name(std::string_view name);

// The words of the known flags set in `set`, in bit order; unknown bits have
// no word and are left out.
std::vector<std::string_view> words(Capabilities set);

}  // namespace morvel_model::capabilities
