#pragma once

// The frontmost application on macOS: the shared workspace's frontmost
// application and the login session's screen-lock entry. Holds no state, so
// any thread may ask at any time.

#include "platform/services.hpp"

namespace platform::macos::foreground {

// The login session's "CGSSessionScreenIsLocked": a boolean as it is, a
// number as non-zero; false without a session, an entry, or for another type.
bool screen_locked();

class MacForeground final : public ForegroundObserver {
 public:
  Foreground foreground() const override;
};

}  // namespace platform::macos::foreground
