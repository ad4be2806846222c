#include "morvel-model/self_play.hpp"

namespace morvel_model::mascot {

namespace {

// A linear congruential step; the firmware runs the same generator, so the
// constants are fixed.
constexpr std::uint32_t step(std::uint32_t value) { return value * 1664525U + 1013904223U; }

}  // namespace

SelfPlayDelay self_play_delay(MascotPersonality personality) {
  switch (personality) {
    case MascotPersonality::Cozy: return {8000, 16000};
    case MascotPersonality::Playful: return {4000, 8000};
    case MascotPersonality::Calm: return {18000, 30000};
  }
  return {8000, 16000};
}

SelfPlay::SelfPlay(MascotPersonality personality, bool enabled, std::uint32_t seed, std::uint32_t now_ms)
    : rng_(seed), personality_(personality), enabled_(enabled) {
  reschedule(now_ms);
}

void SelfPlay::set_enabled(bool enabled, std::uint32_t now_ms) {
  enabled_ = enabled;
  reschedule(now_ms);
}

void SelfPlay::set_personality(MascotPersonality personality, std::uint32_t now_ms) {
  personality_ = personality;
  reschedule(now_ms);
}

std::optional<SelfPlayAction> SelfPlay::poll(std::uint32_t now_ms, state::CompanionState state) {
  // Signed distance, so a due time just before the clock wrapped still counts
  // as passed once the clock has come round to small numbers.
  if (!enabled_ || static_cast<std::int32_t>(now_ms - due_ms_) < 0) {
    return std::nullopt;
  }
  if (state != state::CompanionState::Idle && state != state::CompanionState::Happy) {
    reschedule(now_ms);
    return std::nullopt;
  }
  const std::uint32_t pick = step(rng_);
  const std::uint32_t seed = step(pick);
  rng_ = step(seed);
  schedule_with(rng_, now_ms);
  return SelfPlayAction{static_cast<MascotAction>(pick % 5), seed};
}

std::uint32_t SelfPlay::advance() {
  rng_ = step(rng_);
  return rng_;
}

void SelfPlay::reschedule(std::uint32_t now_ms) {
  rng_ = step(rng_);
  schedule_with(rng_, now_ms);
}

void SelfPlay::schedule_with(std::uint32_t random, std::uint32_t now_ms) {
  const SelfPlayDelay delay = self_play_delay(personality_);
  // Both ends of the range are reachable: the span is one more than its width
  // (the widths are even).
  const std::uint32_t span = (delay.max_ms - delay.min_ms) | 1U;
  due_ms_ = now_ms + delay.min_ms + random % span;
}

}  // namespace morvel_model::mascot
