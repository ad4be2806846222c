#pragma once

// The mascot's own little life: at pseudo-random intervals that suit its
// personality it picks one of its actions and a seed for the device to play.
// It keeps no clock: every operation is handed the caller's milliseconds. That
// clock may wrap past 0xFFFFFFFF; due times are compared by signed distance, so
// self-play carries on across the wrap (a saturating clock would stop it for
// good once it reaches its ceiling).

#include <cstdint>
#include <optional>

#include "morvel-model/mascot.hpp"
#include "morvel-model/state.hpp"

namespace morvel_model::mascot {

// What self-play asks the device to play.
struct SelfPlayAction {
  MascotAction action = MascotAction::Greet;
  std::uint32_t seed = 0;

  bool operator==(const SelfPlayAction&) const = default;
};

// The shortest and longest pause before the next action, in milliseconds.
struct SelfPlayDelay {
  std::uint32_t min_ms = 0;
  std::uint32_t max_ms = 0;
};

SelfPlayDelay self_play_delay(MascotPersonality personality);

class SelfPlay {
 public:
  // Seeds the generator and schedules the first action from `now_ms`.
  SelfPlay(MascotPersonality personality, bool enabled, std::uint32_t seed, std::uint32_t now_ms);

  // Both setters reschedule from `now_ms`, whether anything changed or not;
  // disabling does not stop the schedule from moving on.
  void set_enabled(bool enabled, std::uint32_t now_ms);
  void set_personality(MascotPersonality personality, std::uint32_t now_ms);

  // The action that is due at `now_ms`, if any. Only an idle or happy mascot
  // acts; in any other state a due action is skipped and the next one
  // scheduled. Before the due time nothing changes.
  std::optional<SelfPlayAction> poll(std::uint32_t now_ms, state::CompanionState state);

  // One generator step and nothing else (the due time stays): a seed for an
  // action asked for by hand, which the generator then continues from.
  std::uint32_t advance();

  std::uint32_t rng() const { return rng_; }
  std::uint32_t due_ms() const { return due_ms_; }
  MascotPersonality personality() const { return personality_; }
  bool enabled() const { return enabled_; }

 private:
  void reschedule(std::uint32_t now_ms);
  void schedule_with(std::uint32_t random, std::uint32_t now_ms);

  std::uint32_t rng_ = 0;
  std::uint32_t due_ms_ = 0;
  MascotPersonality personality_ = MascotPersonality::Cozy;
  bool enabled_ = false;
};

}  // namespace morvel_model::mascot
