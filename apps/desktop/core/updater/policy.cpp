/*
 * Decides what becomes of a release that a check found and moves the updater's state accordingly.
 * Manifest texts are tidied in Release::make; check_finished then puts the release through decide,
 * which consults the skip and the snooze, and offers it, holds it or drops it. begin_install and
 * dismiss both act on the release that `offered` finds in the state. An outcome counts only while
 * the state is Checking, which the caller sets before it asks.
 */
#include "updater/policy.hpp"

#include <algorithm>
#include <limits>

#include "base/unicode.hpp"

namespace updater::policy {
namespace {

std::string tidy_notes(std::optional<std::string_view> notes) {
  // Trimming comes before the length test, so surrounding white space uses up none of the limit;
  // absent notes become an empty string.
  const auto text = base::unicode::trim_white_space(notes.value_or(std::string_view{}));
  if (text.size() <= NOTES_LIMIT) return std::string(text);
  // Never cut a character in two.
  return std::string(base::unicode::cut_at_boundary(text, NOTES_LIMIT)) + "\u2026";
}

bool is_date_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c == '+' ||
         c == '-' || c == '.' || c == ':';
}

// Only something that plainly reads as a date-time is shown to the user.
std::optional<std::string> tidy_date(std::optional<std::string_view> date) {
  // An empty date passes: all_of holds when there are no characters to test.
  if (!date || date->size() > DATE_LIMIT || !std::ranges::all_of(*date, is_date_char)) return std::nullopt;
  return std::string(*date);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares with max - b, which cannot wrap, before adding: for a = max - 5 and b = 259200 the
  // result is max.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool is_installing(const UpdateState& state) {
  return std::holds_alternative<UpdateState::Downloading>(state.value) ||
         std::holds_alternative<UpdateState::ReadyToRestart>(state.value);
}

// The release on offer: available, or failed and ready for a retry.
const Release* offered(const UpdateState& state) {
  // Downloading and ReadyToRestart carry a release as well, but give null here because it can no
  // longer be chosen or dismissed.
  if (auto* available = std::get_if<UpdateState::Available>(&state.value)) return &available->release;
  if (auto* failed = std::get_if<UpdateState::Failed>(&state.value)) return &failed->release;
  return nullptr;
}

}  // namespace

Release Release::make(semver::Version version, std::optional<std::string_view> notes,
                      std::optional<std::string_view> date) {
  return Release{std::move(version), tidy_notes(notes), tidy_date(date)};
}

const Release* UpdateState::release() const {
  return std::visit(
      [](const auto& state) -> const Release* {
        // Chosen at compile time by whether the state has a `release` member, so a new state that
        // carries one is covered without a change here.
        if constexpr (requires { state.release; }) {
          return &state.release;
        } else {
          return nullptr;
        }
      },
      value);
}

std::string_view text(InstallRefusal refusal) {
  return refusal == InstallRefusal::NothingToInstall ? NOTHING_TO_INSTALL : ALREADY_INSTALLING;
}

bool snooze_remaining(const std::optional<config::schema::UpdateSnooze>& snoozed, const semver::Version& candidate,
                      std::uint64_t now) {
  if (!snoozed) return false;
  auto version = semver::parse(snoozed->version);
  if (!version || *version != candidate) return false;
  return now < saturating_add(snoozed->at, SNOOZE_SECONDS);
}

Decision decide(const semver::Version& current, const semver::Version& candidate,
                const config::schema::UpdateSettings& settings, std::uint64_t now, bool manual) {
  if (!(candidate > current)) return Decision::NotNewer;
  if (settings.skipped_version) {
    if (auto skipped = semver::parse(*settings.skipped_version); skipped && *skipped == candidate) {
      return Decision::Skipped;
    }
  }
  if (manual) return Decision::Offer;
  return snooze_remaining(settings.snoozed, candidate, now) ? Decision::Snoozed : Decision::Offer;
}

Machine Machine::start(const Availability& availability) {
  Machine machine;
  std::visit(
      [&](const auto& given) {
        using Given = std::decay_t<decltype(given)>;
        if constexpr (std::is_same_v<Given, Availability::Disabled>) {
          machine.state = UpdateState::Disabled{given.reason};
        } else if constexpr (std::is_same_v<Given, Availability::Enabled>) {
          machine.state = UpdateState::Idle{};
        } else {
          machine.state = UpdateState::Unsupported{};
        }
      },
      availability.value);
  return machine;
}

CheckResult Machine::check_finished(CheckOutcome outcome, const CheckContext& context) {
  if (!std::holds_alternative<UpdateState::Checking>(state.value)) return CheckResult::NothingToShow;
  // Idle stands unless an offer replaces it below. A failed check leaves right after this, with
  // last_checked and held untouched.
  state = UpdateState::Idle{};

  if (std::holds_alternative<CheckFailed>(outcome)) return CheckResult::Failed;
  last_checked = context.now;
  auto* release = std::get_if<Release>(&outcome);
  if (!release) {
    held.reset();
    return CheckResult::NothingToShow;
  }

  // Judged before the busy test, so a skipped or snoozed release is not put into `held`.
  auto decision = decide(context.current, release->version, context.settings, context.now, context.manual);
  if (decision != Decision::Offer) {
    held.reset();
    return CheckResult::NothingToShow;
  }
  // Never interrupt the user at the device; the worker shows it later.
  if (context.firmware_busy || context.input_active) {
    held = std::move(*release);
    return CheckResult::Held;
  }
  // The new offer supersedes a release held earlier, which would otherwise stay waiting behind it.
  held.reset();
  state = UpdateState::Available{std::move(*release)};
  return CheckResult::Available;
}

std::expected<Release, InstallRefusal> Machine::begin_install() {
  // Tested first because `offered` is null during an install too, and the refusal would then be
  // NothingToInstall.
  if (is_installing(state)) return std::unexpected(InstallRefusal::AlreadyInstalling);
  auto* release = offered(state);
  if (!release) return std::unexpected(InstallRefusal::NothingToInstall);
  // Copied first: `release` points into the state that the next assignment replaces.
  Release chosen = *release;
  state = UpdateState::Downloading{chosen, 0, std::nullopt};
  return chosen;
}

std::expected<semver::Version, DismissRefusal> Machine::dismiss() {
  if (is_installing(state)) return std::unexpected(DismissRefusal::InstallUnderWay);
  auto* release = offered(state);
  if (!release) return std::unexpected(DismissRefusal::NothingOffered);
  // Taken out before the state, and with it the release, is overwritten.
  semver::Version version = release->version;
  state = UpdateState::Idle{};
  held.reset();
  return version;
}

}  // namespace updater::policy
