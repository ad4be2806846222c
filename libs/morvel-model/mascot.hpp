#pragma once

#include <cstdint>
#include <string_view>

namespace morvel_model::mascot {

// One of the mascot's little acts on the device.
enum class MascotAction : std::uint8_t {
  Greet = 0,
  Pet = 1,
  Tickle = 2,
  Surprise = 3,
  Comfort = 4,
};

constexpr std::uint32_t variant_count(MascotAction) { return 5; }

// "greet", "pet", "tickle", "surprise", "comfort".
std::string_view word(MascotAction action);

// The mascot's temperament.
enum class MascotPersonality : std::uint8_t {
  Cozy = 0,
  Playful = 1,
  Calm = 2,
};

constexpr std::uint32_t variant_count(MascotPersonality) { return 3; }

// "cozy", "playful", "calm".
std::string_view word(MascotPersonality personality);

}  // namespace morvel_model::mascot
