/*
 * Carries out the calls the engine makes on the fakes, each working on one state struct that tests
 * script and inspect through the same lock. A write first logs the request, then takes the next
 * scripted answer from its queue, or simply takes effect when the queue is empty. Input delivery
 * and launching differ: they run a test's hook with the lock released, then log only what
 * succeeded. The host bundle at the end hands out these same fakes, so a test can go on steering
 * them after the engine has received it.
 */
#include "support/fake_platform.hpp"

#include <utility>

namespace test_support {

using platform::ActionAvailability;
using platform::ActionError;
using platform::BackendError;

namespace {

// A scripted answer if one is left, else nothing.
template <class T>
std::optional<T> next_answer(std::deque<T>& answers) {
  if (answers.empty()) return std::nullopt;
  // Moved out before the pop, which destroys the front element; a reference to it would dangle.
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

// Applies a write as the fakes' scripts say: a value answer becomes the new
// value, Unconfirmed takes effect, other errors change nothing.
template <class V>
std::expected<V, BackendError> write(V& value, V wanted, std::deque<std::expected<V, BackendError>>& answers) {
  // With the value at 50 and 30 wanted, a scripted 28 leaves 28 stored and returns 28; a scripted
  // Unconfirmed stores 30 yet returns the error; any other error leaves 50.
  auto answer = next_answer(answers);
  if (!answer) {
    value = wanted;
    return wanted;
  }
  if (answer->has_value()) {
    // The first star opens the optional, the second the expected inside it.
    value = **answer;
  } else if (answer->error().kind() == BackendError::Kind::Unconfirmed) {
    value = wanted;
  }
  return *answer;
}

}  // namespace

ActionAvailability FakeVolume::availability() const {
  return state_.with_locked([](const State& s) { return s.availability; });
}

std::expected<std::uint8_t, BackendError> FakeVolume::read() const {
  return state_.with_locked([](const State& s) -> std::expected<std::uint8_t, BackendError> {
    // Not used up by the read, unlike the queued write answers: each read fails until the test
    // clears the error.
    if (s.read_error) return std::unexpected(*s.read_error);
    return s.percent;
  });
}

std::expected<std::uint8_t, BackendError> FakeVolume::set(std::uint8_t percent) const {
  return state_.with_locked([&](State& s) {
    // Logged before the answer is known, so refused writes appear in the list too, with the
    // percent asked for rather than the one stored.
    s.writes.push_back(percent);
    return write(s.percent, percent, s.set_answers);
  });
}

std::expected<bool, BackendError> FakeVolume::read_mute() const {
  return state_.with_locked([](const State& s) -> std::expected<bool, BackendError> {
    if (s.read_mute_error) return std::unexpected(*s.read_mute_error);
    return s.muted;
  });
}

std::expected<bool, BackendError> FakeVolume::set_mute(bool muted) const {
  return state_.with_locked([&](State& s) {
    s.mute_writes.push_back(muted);
    return write(s.muted, muted, s.set_mute_answers);
  });
}

std::optional<platform::VolumeChange> FakeVolume::try_recv_change() const {
  return state_.with_locked([](State& s) { return next_answer(s.changes); });
}

ActionAvailability FakeAppVolume::availability() const {
  return state_.with_locked([](const State& s) { return s.availability; });
}

std::expected<std::uint8_t, BackendError> FakeAppVolume::read(std::string_view app) const {
  return state_.with_locked([&](const State& s) -> std::expected<std::uint8_t, BackendError> {
    // The map's transparent comparison looks up the string_view without building a string, and
    // find adds no entry for an unknown application.
    auto found = s.apps.find(app);
    if (found == s.apps.end()) return std::unexpected(BackendError::failed("no such application"));
    return found->second.percent;
  });
}

std::expected<std::uint8_t, BackendError> FakeAppVolume::set(std::string_view app,
                                                             std::uint8_t percent) const {
  return state_.with_locked([&](State& s) {
    s.writes.emplace_back(app, percent);
    // Indexing adds an unknown application at 50 percent and unmuted before the answer is applied,
    // so later reads find it even if this write was answered with an error.
    return write(s.apps[std::string(app)].percent, percent, s.set_answers);
  });
}

std::expected<bool, BackendError> FakeAppVolume::read_mute(std::string_view app) const {
  return state_.with_locked([&](const State& s) -> std::expected<bool, BackendError> {
    auto found = s.apps.find(app);
    if (found == s.apps.end()) return std::unexpected(BackendError::failed("no such application"));
    return found->second.muted;
  });
}

std::expected<bool, BackendError> FakeAppVolume::set_mute(std::string_view app, bool muted) const {
  return state_.with_locked([&](State& s) {
    s.mute_writes.emplace_back(app, muted);
    return write(s.apps[std::string(app)].muted, muted, s.set_mute_answers);
  });
}

ActionAvailability FakeMic::availability() const {
  return state_.with_locked([](const State& s) { return s.availability; });
}

std::expected<std::vector<platform::MicDevice>, BackendError> FakeMic::devices() const {
  return state_.with_locked(
      [](const State& s) -> std::expected<std::vector<platform::MicDevice>, BackendError> {
        if (s.devices_error) return std::unexpected(*s.devices_error);
        return s.devices;
      });
}

std::expected<std::vector<platform::MicDevice>, BackendError> FakeMic::set_mute(bool muted) const {
  return state_.with_locked([&](State& s) {
    s.writes.push_back(muted);
    // A scripted list is returned but not stored, so devices() keeps answering the old one.
    if (auto answer = next_answer(s.set_answers)) return *answer;
    for (platform::MicDevice& device : s.devices) {
      if (device.mute == platform::MicMute::CannotMute) continue;
      device.mute = muted ? platform::MicMute::Muted : platform::MicMute::Live;
    }
    return std::expected<std::vector<platform::MicDevice>, BackendError>(s.devices);
  });
}

std::optional<bool> FakeMic::in_use() const {
  return state_.with_locked([](const State& s) { return s.in_use; });
}

std::optional<platform::MicChange> FakeMic::try_recv_change() const {
  return state_.with_locked([](State& s) { return next_answer(s.changes); });
}

std::expected<void, ActionError> FakeSynth::send_media_key(platform::MediaKey key,
                                                           const platform::InputContext& context) const {
  return deliver(key, context);
}

std::expected<void, ActionError> FakeSynth::send_shortcut(const platform::shortcut::Shortcut& shortcut,
                                                          const platform::InputContext& context) const {
  return deliver(shortcut, context);
}

std::expected<void, ActionError> FakeSynth::deliver(Sent input,
                                                    const platform::InputContext& context) const {
  // The hook is copied out under the lock and called after its release, so it can block or change
  // this fake's state while other threads still reach it.
  auto hook = state_.with_locked([](const State& s) { return s.before_send; });
  if (hook) hook();
  // Asked after the hook, so a hook can make the input stale. An empty still_wanted counts as
  // wanted. A refusal here uses up no scripted answer and records nothing.
  if (context.still_wanted && !context.still_wanted()) {
    return std::unexpected(ActionError::failed("input is no longer current"));
  }
  return state_.with_locked([&](State& s) -> std::expected<void, ActionError> {
    auto answer = next_answer(s.answers);
    // Only an error ends the delivery; a scripted success is used up and falls through to be
    // recorded like an unscripted one.
    if (answer && !answer->has_value()) return *answer;
    s.sent.push_back(std::move(input));
    return {};
  });
}

desk::actions::Launcher FakeLauncher::function() const {
  // The closure owns a share of the state, so it stays valid after the launcher is gone, and
  // launches made through it still show in launched().
  return [state = state_](std::string_view target) -> std::expected<void, ActionError> {
    auto hook = state->with_locked([](const State& s) { return s.before_launch; });
    if (hook) hook();
    return state->with_locked([&](State& s) -> std::expected<void, ActionError> {
      auto answer = next_answer(s.answers);
      if (answer && !answer->has_value()) return *answer;
      s.launched.emplace_back(target);
      return {};
    });
  };
}

platform::OsServices FakeHost::services() const {
  return platform::OsServices{
      .volume = volume,
      .app_volume = app_volume,
      .mic = mic,
      .synth = synth,
      .media = media,
      .system = std::make_unique<FakeSystem>(system),
      .local_time = [clock = local_time] {
        return clock->with_locked([](const std::optional<platform::system::LocalTime>& t) { return t; });
      },
      .foreground = foreground,
  };
}

}  // namespace test_support
