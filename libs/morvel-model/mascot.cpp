/*
 * Gives each mascot action and temperament its fixed lower-case word, through two independent
 * overloads chosen by the argument's type.
 */
#include "morvel-model/mascot.hpp"

namespace morvel_model::mascot {

std::string_view word(MascotAction action) {
  switch (action) {
    case MascotAction::Greet: return "greet";
    case MascotAction::Pet: return "pet";
    case MascotAction::Tickle: return "tickle";
    case MascotAction::Surprise: return "surprise";
    case MascotAction::Comfort: return "comfort";
  }
  // A value outside the enumerators falls back to the first action, so the result is never empty.
  return "greet";
}

std::string_view word(MascotPersonality personality) {
  switch (personality) {
    case MascotPersonality::Cozy: return "cozy";
    case MascotPersonality::Playful: return "playful";
    case MascotPersonality::Calm: return "calm";
  }
  return "cozy";
}

}  // namespace morvel_model::mascot
