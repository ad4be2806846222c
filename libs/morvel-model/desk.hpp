#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include "morvel-model/wire.hpp"

namespace morvel_model::desk {

// A short Latin-1 text for the device's screen: 32 bytes and a length. Every
// value the companion makes has zeros after the length; a value from the wire
// may have anything there, and equality looks at all 32 bytes.
struct MediaText {
  static constexpr std::size_t CAPACITY = 32;

  std::array<std::uint8_t, CAPACITY> bytes{};
  std::uint8_t length = 0;

  // Fits a UTF-8 text to the screen: white space trimmed and runs of it
  // folded to one space, control characters dropped, characters outside
  // Latin-1 (and each ill-formed UTF-8 sequence) shown as '?', and a text
  // longer than 32 bytes cut to 31 followed by '~'.
  static MediaText from_text(std::string_view utf8);

  // The text's bytes: the first min(length, 32).
  std::span<const std::uint8_t> as_latin1() const;
  // The same text in UTF-8, as the interface shows it.
  std::string text() const;

  bool operator==(const MediaText&) const = default;
  static auto fields(auto& self) { return std::tie(self.bytes, self.length); }
};

struct MediaInfo {
  MediaText title;
  MediaText artist;

  bool operator==(const MediaInfo&) const = default;
  static auto fields(auto& self) { return std::tie(self.title, self.artist); }
};

enum class MediaStatus : std::uint8_t {
  Playing = 0,
  Paused = 1,
  Stopped = 2,
};

constexpr std::uint32_t variant_count(MediaStatus) { return 3; }

// The device's screen view, in the order of the settings' views.
enum class DeskMode : std::uint8_t {
  Buddy = 0,
  Clock = 1,
  Volume = 2,
  Media = 3,
  System = 4,
};

constexpr std::uint32_t variant_count(DeskMode) { return 5; }

// The host's local time of day.
struct ClockTime {
  std::uint8_t hour = 0;    // 0 to 23
  std::uint8_t minute = 0;  // 0 to 59
  std::uint8_t second = 0;  // 0 to 59

  bool operator==(const ClockTime&) const = default;
  static auto fields(auto& self) { return std::tie(self.hour, self.minute, self.second); }
};

// The status line the device shows. An absent value is one the companion
// does not know; the device then shows nothing for it.
struct DeskStatus {
  DeskMode mode = DeskMode::Buddy;
  std::optional<ClockTime> clock;
  std::optional<std::uint8_t> volume;  // percent
  std::optional<bool> muted;
  std::optional<MediaStatus> media;
  std::optional<std::uint8_t> cpu;  // percent
  std::optional<std::uint8_t> ram;  // percent
  bool high_load = false;

  bool operator==(const DeskStatus&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.mode, self.clock, self.volume, self.muted, self.media, self.cpu, self.ram, self.high_load);
  }
};

// 0 the ordinary mood (also while the host is protected), 1 the mood of the
// video-meeting profiles.
enum class ContextMood : std::uint8_t {
  Ordinary = 0,
  Meeting = 1,
};

constexpr std::uint32_t variant_count(ContextMood) { return 2; }

// The texts beside the controls; an empty text means the control has none.
struct ControlLabels {
  MediaText knob_turn;
  MediaText knob_press;
  MediaText knob_hold;
  MediaText button1;
  MediaText button2;
  MediaText button3;
  MediaText profile;
  bool pinned = false;  // a profile is pinned
  ContextMood mood = ContextMood::Ordinary;

  bool operator==(const ControlLabels&) const = default;
  static auto fields(auto& self) {
    return std::tie(self.knob_turn, self.knob_press, self.knob_hold, self.button1, self.button2, self.button3,
                    self.profile, self.pinned, self.mood);
  }
};

struct MicState {
  std::optional<bool> muted;   // the microphones are muted
  std::optional<bool> in_use;  // some application is capturing

  bool operator==(const MicState&) const = default;
  static auto fields(auto& self) { return std::tie(self.muted, self.in_use); }
};

// The kind of action a feedback is about, as the device knows them.
enum class ActionKind : std::uint8_t {
  Volume = 0,
  PlayPause = 1,
  Mute = 2,
  Shortcut = 3,
  Launch = 4,
  PreviousTrack = 5,
  NextTrack = 6,
};

constexpr std::uint32_t variant_count(ActionKind) { return 7; }

// How an action ended; also the result codes of the action worker.
enum class FeedbackKind : std::uint8_t {
  Processing = 0,          // not finished yet
  StateConfirmed = 1,      // the new state was read back
  ExecutionConfirmed = 2,  // the command ran
  Unverified = 3,          // the result is not known
  Error = 4,
  Quiet = 5,  // input delivered, nothing can be read back
};

constexpr std::uint32_t variant_count(FeedbackKind) { return 6; }

// "processing", "stateConfirmed", "executionConfirmed", "unverified",
// "error", "quiet".
std::string_view word(FeedbackKind kind);

struct ActionFeedback {
  ActionKind kind = ActionKind::Volume;
  FeedbackKind feedback = FeedbackKind::Processing;

  bool operator==(const ActionFeedback&) const = default;
  static auto fields(auto& self) { return std::tie(self.kind, self.feedback); }
};

}  // namespace morvel_model::desk
