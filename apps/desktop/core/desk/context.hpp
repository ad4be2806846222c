#pragma once

// Used on the device thread ("morvel-device") only, inside the desk runtime;
// it takes no locks.
//
// `Context` decides which profile drives the controls. It follows the
// application in front with a settling time, so that passing through an
// application on the way to another does not switch profiles; lets the user
// pin a profile from the device or the web interface; answers which action a
// knob or button gesture triggers, keeping shortcuts, launches and macros off
// a protected screen; and builds the labels shown on the device.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "base/memo.hpp"
#include "config/profile_id.hpp"
#include "desk/actions.hpp"
#include "desk/profile.hpp"
#include "input/ingress.hpp"
#include "morvel-model/desk.hpp"
#include "platform/services.hpp"

namespace desk::profile {

// What a gesture does under the current profile.
class SlotVerdict {
 public:
  // No slot for the gesture, or an unbound one: nothing runs.
  struct Unbound {
    bool operator==(const Unbound&) const = default;
  };
  struct Run {
    actions::Action action;
    bool operator==(const Run&) const = default;
  };
  // The host is protected and the action's kind may not run then.
  struct Blocked {
    actions::Action action;
    bool operator==(const Blocked&) const = default;
  };
  // The hold of button 2: step the pinned profile, whatever is bound there.
  struct Pin {
    bool operator==(const Pin&) const = default;
  };

  using Value = std::variant<Unbound, Run, Blocked, Pin>;

  SlotVerdict(Unbound v) : value_(v) {}
  SlotVerdict(Run v) : value_(std::move(v)) {}
  SlotVerdict(Blocked v) : value_(std::move(v)) {}
  SlotVerdict(Pin v) : value_(v) {}

  const Value& value() const { return value_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value_);
  }

  bool operator==(const SlotVerdict&) const = default;

 private:
  Value value_;
};

// The last application the user worked in, other than this one.
struct RecentApp {
  std::string id;
  std::string name;
  bool operator==(const RecentApp&) const = default;
};

// Whether a lower-case bundle identifier is this program's own; its window
// coming to front is never remembered as the recent application.
using OwnAppTest = bool (*)(std::string_view id);

// The profile that drives the controls with all that decides how it is
// shown: everything its bindings and labels are made of. Equal while they
// are the same.
struct ShownProfile {
  // The list it is in. A list is never changed once set, only replaced, and
  // is kept alive by this handle, so the same list is the same profiles.
  std::shared_ptr<const std::vector<Profile>> profiles;
  std::size_t index = 0;
  bool pinned = false;
  bool protected_host = false;

  const Profile& profile() const { return (*profiles)[index]; }
  bool operator==(const ShownProfile&) const = default;
};

// The texts beside the controls for the shown profile: on a protected screen
// only what may run there, and "Protected" for the profile; otherwise the
// profile's name unless it is the first profile and not pinned.
morvel_model::desk::ControlLabels control_labels(const ShownProfile& shown);

class Context {
 public:
  using Instant = base::clock::SteadyTime;

  // How long a new application must stay in front before its profile takes
  // over between presses.
  static constexpr std::chrono::milliseconds SETTLE_TIME{400};

  // Nothing pinned, nothing in front yet, the first profile active. An empty
  // list stops the program.
  Context(std::vector<Profile> profiles, OwnAppTest is_own_app);

  // Replaces the profiles. A pin survives when its profile is still there
  // (found by id), and the committed foreground picks its profile again. An
  // empty list stops the program: the general profile is always there.
  void set_profiles(std::vector<Profile> profiles);

  // Feeds a foreground read at `now` into the settling: the protected state
  // is taken at once, anything else only once it has been seen unchanged for
  // SETTLE_TIME; a different candidate starts the time again.
  void observe(const platform::Foreground& foreground, Instant now);

  // Makes the foreground current at once.
  void commit(const platform::Foreground& foreground);

  // A fresh reading before a rotation start, press, hold, double press or
  // test action: observed as above, then a pending application is committed
  // at once, so the gesture acts on the application the user looks at. A
  // pending unknown foreground keeps waiting out its settling time.
  void observe_before_action(const platform::Foreground& foreground, Instant now);

  // What an accepted input does under the current profile.
  SlotVerdict resolve(const input::AcceptedInput& input) const;

  // The current profile and how it is shown.
  ShownProfile shown() const;

  // The texts beside the controls for the current profile; worked out again
  // only when what is shown changed.
  const morvel_model::desk::ControlLabels& labels() const;

  // The pin gesture: pins the next profile of the pin cycle after the pinned
  // one (from the first when none is pinned); past the last, unpins.
  void pin_step();
  // Pins the first profile with the id; no id unpins; an id that names no
  // profile leaves the pin as it is.
  void pin(const std::optional<config::schema::ProfileRef>& id);

  // The pinned profile if any, else the one the foreground chose.
  const Profile& current() const;
  const std::vector<Profile>& profiles() const { return *profiles_; }
  std::optional<std::size_t> pinned() const { return pinned_; }
  std::size_t active() const { return active_; }
  const platform::Foreground& committed() const { return committed_; }
  // The candidate foreground not yet committed.
  const platform::Foreground* pending() const { return pending_ ? &pending_->first : nullptr; }
  // The pending candidate if there is one, else the committed foreground.
  const platform::Foreground& current_foreground() const { return pending_ ? pending_->first : committed_; }
  bool is_protected() const { return committed_.kind() == platform::Foreground::Kind::Protected; }
  const std::optional<RecentApp>& recent_app() const { return recent_app_; }

 private:
  std::optional<std::size_t> find(const config::schema::ProfileRef& id) const;
  std::size_t profile_for_app(std::string_view id) const;

  OwnAppTest is_own_app_;
  std::shared_ptr<const std::vector<Profile>> profiles_;
  std::optional<std::size_t> pinned_;
  platform::Foreground committed_ = platform::Foreground::unknown();
  std::optional<std::pair<platform::Foreground, Instant>> pending_;
  std::optional<RecentApp> recent_app_;
  std::size_t active_ = 0;
  mutable base::Memo<ShownProfile, morvel_model::desk::ControlLabels, &control_labels> labels_;
};

}  // namespace desk::profile
