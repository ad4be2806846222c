#pragma once

// Media keys through the now-playing adapter: the adapter hands the key to the
// player the system shows as playing, which works without the accessibility
// permission that synthesized key events need.

#include <chrono>
#include <cstdint>
#include <memory>

#include "base/clock.hpp"
#include "platform/services.hpp"

namespace platform::macos::media_keys {

enum class AdapterOutcome : std::uint8_t {
  // The adapter delivered the key.
  Sent,
  // The adapter is missing, failed to start or refused: try another way.
  Fallback,
  // No answer within the time limit; the key may or may not have arrived.
  Failed,
};

class AdapterSend {
 public:
  virtual ~AdapterSend() = default;
  virtual AdapterOutcome send(MediaKey key, std::chrono::milliseconds limit) const = 0;
};

// The adapter's command code for a key: play/pause 2, next track 4, previous track 5.
std::uint8_t adapter_code(MediaKey key);

// Runs "/usr/bin/perl <script> <framework> send <code>" from the adapter
// folder, with PATH alone in its environment and every stream to the null
// device, and waits for it at most the limit (checked every 10 ms). Exit 0 is
// Sent, any other end Fallback; a child still running at the limit is ended
// (SIGTERM, SIGKILL after 500 ms) and the key counts as Failed. Safe to call
// from any thread; the call blocks its caller for at most the limit plus the
// end of a child that outlived it.
class PerlAdapter final : public AdapterSend {
 public:
  AdapterOutcome send(MediaKey key, std::chrono::milliseconds limit) const override;
};

// The macOS input synthesizer. Media keys go to the now-playing adapter
// first and, when it cannot take them, to synthesized media-key events;
// shortcuts go straight to the key synthesizer.
class MacInputSynth final : public InputSynth {
 public:
  // The longest wait for the adapter.
  static constexpr std::chrono::seconds ADAPTER_LIMIT{2};

  // The clock must outlive the synthesizer.
  MacInputSynth(std::shared_ptr<InputSynth> inner, std::shared_ptr<AdapterSend> adapter,
                const base::clock::SteadyClock& clock = base::clock::system_steady());

  // Input no longer wanted, or past its deadline, fails with "input is no
  // longer current" before anything is asked. The adapter gets the rest of
  // the time to the deadline, at most 2 s: Sent is success, Failed (no answer
  // in time) is Unconfirmed with no second try, Fallback hands the key to the
  // key synthesizer.
  std::expected<void, ActionError> send_media_key(MediaKey key, const InputContext& context) const override;
  std::expected<void, ActionError> send_shortcut(const shortcut::Shortcut& shortcut,
                                                 const InputContext& context) const override;

 private:
  std::shared_ptr<InputSynth> inner_;
  std::shared_ptr<AdapterSend> adapter_;
  const base::clock::SteadyClock& clock_;
};

}  // namespace platform::macos::media_keys
