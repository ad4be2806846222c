#pragma once

// The application updater's rules and state machine, free of threads, clocks
// and the network: what a found release looks like, the states the updater
// shows, whether a found release is offered, skipped or put off, and the
// transitions when a check finishes, an install begins or an offer is
// dismissed. The worker and the commands drive it under "updater lock".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "config/schema.hpp"
#include "updater/semver.hpp"

namespace updater::policy {

// Release notes longer than this many bytes are cut and marked with "…".
inline constexpr std::size_t NOTES_LIMIT = 8192;
// Publication dates longer than this are not dates; they are dropped.
inline constexpr std::size_t DATE_LIMIT = 40;
// How long "remind me later" keeps one release quiet: three days.
inline constexpr std::uint64_t SNOOZE_SECONDS = 259200;

// A release an update check found.
struct Release {
  semver::Version version;
  // Trimmed, at most NOTES_LIMIT bytes plus a trailing "…".
  std::string notes;
  // The manifest's publication date, kept only when it looks like a date-time.
  std::optional<std::string> date;

  // Tidies what the manifest gave: notes trimmed and cut at a character
  // boundary, a date that is not plainly a date-time dropped.
  static Release make(semver::Version version, std::optional<std::string_view> notes,
                      std::optional<std::string_view> date);

  friend bool operator==(const Release&, const Release&) = default;
};

// Why updates are off in this build.
enum class DisabledReason : std::uint8_t { DevBuild = 0, NoKey = 1, BadEndpoint = 2 };

// The updater's state; each alternative is one word of the status record.
struct UpdateState {
  struct Disabled {
    DisabledReason reason = DisabledReason::DevBuild;
    friend bool operator==(const Disabled&, const Disabled&) = default;
  };
  struct Unsupported {
    friend bool operator==(const Unsupported&, const Unsupported&) = default;
  };
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Checking {
    friend bool operator==(const Checking&, const Checking&) = default;
  };
  struct Available {
    Release release;
    friend bool operator==(const Available&, const Available&) = default;
  };
  struct Downloading {
    Release release;
    std::uint64_t downloaded = 0;
    std::optional<std::uint64_t> total;
    friend bool operator==(const Downloading&, const Downloading&) = default;
  };
  struct ReadyToRestart {
    Release release;
    friend bool operator==(const ReadyToRestart&, const ReadyToRestart&) = default;
  };
  struct Failed {
    Release release;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  using Value = std::variant<Disabled, Unsupported, Idle, Checking, Available, Downloading, ReadyToRestart, Failed>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  UpdateState(T&& state) : value(std::forward<T>(state)) {}  // NOLINT: states convert implicitly

  // The release the state is about: available, downloading, ready or failed.
  const Release* release() const;

  Value value;
  friend bool operator==(const UpdateState&, const UpdateState&) = default;
};

// What the build says about updates when the updater starts.
struct Availability {
  struct Disabled {
    DisabledReason reason = DisabledReason::DevBuild;
  };
  struct Enabled {};
  struct Unsupported {};
  std::variant<Disabled, Enabled, Unsupported> value;
};

// What to do with a release a check found.
enum class Decision : std::uint8_t { Offer, NotNewer, Skipped, Snoozed };

// Whether the user's "remind me later" still holds for this candidate: only
// for the very version put off (all five parts equal), for three days.
bool snooze_remaining(const std::optional<config::schema::UpdateSnooze>& snoozed, const semver::Version& candidate,
                      std::uint64_t now);

// A candidate that is not newer is never offered; a skipped version is never
// offered; a snoozed one is offered only when the user asks for a check.
// Version texts in the settings that do not parse are treated as absent.
Decision decide(const semver::Version& current, const semver::Version& candidate,
                const config::schema::UpdateSettings& settings, std::uint64_t now, bool manual);

// How a check ended.
struct NoUpdate {};
struct CheckFailed {};
using CheckOutcome = std::variant<NoUpdate, Release, CheckFailed>;

enum class CheckResult : std::uint8_t { Failed, NothingToShow, Available, Held };

// Why an install cannot begin; the caller words it.
enum class InstallRefusal : std::uint8_t { NothingToInstall, AlreadyInstalling };
inline constexpr std::string_view NOTHING_TO_INSTALL = "There is no update to install.";
inline constexpr std::string_view ALREADY_INSTALLING = "An update is already being installed.";
std::string_view text(InstallRefusal refusal);

// Why there is nothing to dismiss.
enum class DismissRefusal : std::uint8_t { NothingOffered, InstallUnderWay };

// What a check needs to know besides its outcome.
struct CheckContext {
  const semver::Version& current;
  const config::schema::UpdateSettings& settings;
  std::uint64_t now = 0;  // Unix seconds; 0 when the clock reads before 1970
  bool manual = false;
  bool firmware_busy = false;
  bool input_active = false;
};

struct Machine {
  // Unix seconds of the last check that reached the manifest.
  std::optional<std::uint64_t> last_checked;
  UpdateState state = UpdateState::Unsupported{};
  // A release to offer once the user is no longer busy with the device.
  std::optional<Release> held;

  // The machine as the build's availability starts it: nothing checked,
  // nothing held.
  static Machine start(const Availability& availability);

  // Applies a finished check. An outcome that arrives when no check is
  // pending (an offer was dismissed meanwhile) is dropped.
  CheckResult check_finished(CheckOutcome outcome, const CheckContext& context);

  // Starts downloading the offered (or failed, for a retry) release.
  std::expected<Release, InstallRefusal> begin_install();

  // Drops the offer; gives the version that was offered.
  std::expected<semver::Version, DismissRefusal> dismiss();

  friend bool operator==(const Machine&, const Machine&) = default;
};

}  // namespace updater::policy
