#pragma once

// Used on the device thread ("morvel-device") only.
//
// `StatusPublisher` decides when the desk status goes to the device: a
// changed status at once, an unchanged one again only after a second, so the
// device's clock stays fresh without flooding the link.

#include <chrono>
#include <optional>

#include "base/clock.hpp"
#include "morvel-model/desk.hpp"
#include "platform/system.hpp"

namespace desk {

class StatusPublisher {
 public:
  using Instant = base::clock::SteadyTime;

  // How long an unchanged status waits before it is sent again.
  static constexpr std::chrono::seconds RESEND_AFTER{1};

  // The status fields other than the clock, kept up to date by the device
  // loop; its clock is ignored.
  morvel_model::desk::DeskStatus& next() { return next_; }
  const morvel_model::desk::DeskStatus& next() const { return next_; }

  // The status to send now, composed of `next` and the local clock (hour and
  // minute; none when the local time could not be read), or nothing when it
  // equals the last one handed out less than RESEND_AFTER ago.
  std::optional<morvel_model::desk::DeskStatus> due(std::optional<platform::system::LocalTime> clock, Instant now);

  // Forgets what was handed out, so the next call sends whatever it composes.
  void reset() { last_at_.reset(); }

 private:
  morvel_model::desk::DeskStatus next_;
  morvel_model::desk::DeskStatus last_;
  std::optional<Instant> last_at_;
};

}  // namespace desk
