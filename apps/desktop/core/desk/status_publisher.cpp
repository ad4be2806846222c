#include "desk/status_publisher.hpp"

namespace desk {

std::optional<morvel_model::desk::DeskStatus> StatusPublisher::due(std::optional<platform::system::LocalTime> clock,
                                                                   Instant now) {
  morvel_model::desk::DeskStatus status = next_;
  status.clock.reset();
  // The device counts the seconds itself.
  if (clock) status.clock = morvel_model::desk::ClockTime{clock->hour, clock->minute, 0};

  // A clock that reads earlier than the last hand-out says nothing about how
  // long ago that was: wait for it to pass.
  if (last_at_ && status == last_ && (now < *last_at_ || now - *last_at_ < RESEND_AFTER)) return std::nullopt;
  last_ = status;
  last_at_ = now;
  return status;
}

}  // namespace desk
