/*
 * Drives the updater from a single loop: each turn waits for a command or a timeout, then runs the
 * check, install or schedule change that follows. A check leaves the plug-in's object in `found_`,
 * and it moves to `kept_` when the machine offers or holds the release; an install works from
 * `kept_` alone. Changes to the shared machine are made in short locked steps, with settings and
 * busy flags read before and publishing done after. `due_` carries the automatic schedule and is
 * empty while automatic checks are off.
 */
#include "updater/worker.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/fatal.hpp"
#include "base/logging.hpp"
#include "base/overloaded.hpp"
#include "base/thread.hpp"
#include "runtime/state.hpp"
#include "updater/activity.hpp"

namespace updater {
namespace {

using base::clock::SteadyTime;
using policy::UpdateState;
using runtime::state::AppState;

// `from` plus `seconds`; a sum the clock cannot hold stops the program.
SteadyTime later_by(SteadyTime from, std::uint64_t seconds) {
  using Seconds = std::chrono::seconds;
  // The room is rounded down to whole seconds, so an accepted sum stays within the clock's range.
  // The negative case is tested first because the cast to unsigned would turn it into a huge room.
  const auto room = std::chrono::duration_cast<Seconds>(SteadyTime::max() - from).count();
  if (room < 0 || seconds > static_cast<std::uint64_t>(room)) base::fatal("overflow when adding durations");
  return from + Seconds(static_cast<Seconds::rep>(seconds));
}

// A negative step would become a huge unsigned number and stop the program, so steps must not be
// negative.
SteadyTime later_by(SteadyTime from, std::chrono::seconds step) {
  return later_by(from, static_cast<std::uint64_t>(step.count()));
}

}  // namespace

std::expected<Command, base::channel::RecvTimeoutError> ChannelPacer::next(Duration limit) {
  return commands_.recv_for(limit);
}

bool ChannelPacer::sleep(Duration pause) { return base::thread::sleep_unless_stopped(stop_, pause); }

// `parts_` is declared before `started_`, so it is already filled when the clock is read through
// it.
Worker::Worker(Parts parts, bool auto_check)
    : parts_(std::move(parts)), started_(parts_.steady.now()), auto_check_(auto_check) {
  if (auto_check_) due_ = later_by(started_, FIRST_CHECK_DELAY);
}

// With a check due in 30 s the wait is 30 s; due in a day, it is cut to 3600 s; with a release
// held, to 1 s. Waking early is harmless, as `on_timeout` compares the due time again.
Duration Worker::next_wait() const {
  const bool holding = parts_.updates->machine.with_locked(
      [](const policy::Machine& machine) { return machine.held.has_value(); });
  Duration wait = LONGEST_WAIT;
  // The due time may have passed while a command was running; the wait is then zero, not negative.
  if (due_) wait = std::min<Duration>(std::max<Duration>(*due_ - parts_.steady.now(), Duration::zero()), wait);
  if (holding && wait > BUSY_RETRY) wait = BUSY_RETRY;
  return wait;
}

void Worker::run(Pacer& pacer) {
  for (;;) {
    auto command = pacer.next(next_wait());
    if (command) {
      on_command(*command, pacer);
    } else if (command.error() == base::channel::RecvTimeoutError::Timeout) {
      on_timeout();
    } else {
      return;
    }
  }
}

// A `Check` comes from `check_now`, which has already put the machine into `checking`; the
// automatic path does that itself in `on_timeout`.
void Worker::on_command(const Command& command, Pacer& pacer) {
  std::visit(base::Overloaded{
                 [&](const Command::Check&) { check(true); },
                 [&](const Command::Install&) { install(pacer); },
                 [&](const Command::Settings& settings) { settings_changed(settings.auto_check); },
                 [&](const Command::Dismissed& snooze) { dismissed(snooze.seconds); },
             },
             command.value);
}

void Worker::settings_changed(bool auto_check) {
  auto_check_ = auto_check;
  if (!auto_check_) {
    due_.reset();
    return;
  }
  const auto now = parts_.steady.now();
  const auto after_last = last_check_ ? later_by(*last_check_, CHECK_INTERVAL) : now;
  // The latest of three times wins. Started at 0 s and switched on at 10 s with no check yet: 30
  // s. Last checked at 1000 s and switched on at 2000 s: 87400 s.
  due_ = std::max({after_last, now, later_by(started_, FIRST_CHECK_DELAY)});
}

void Worker::dismissed(std::uint64_t seconds) {
  if (!auto_check_) return;
  const auto snoozed_until = later_by(parts_.steady.now(), seconds);
  // A snooze can bring the next check forward but not put it off: with a check due in 86400 s, a
  // snooze of 3600 s moves it, one of 259200 s does not.
  due_ = due_ ? std::min(*due_, snoozed_until) : snoozed_until;
}

bool Worker::user_busy() const {
  auto state = parts_.app.try_state<AppState>();
  const bool firmware_busy = state && state->firmware_busy();
  return firmware_busy || parts_.updates->input_active->load();
}

std::uint64_t Worker::unix_now() const {
  const auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(parts_.wall.now().time_since_epoch());
  // A wall clock set before 1970 counts as 0 instead of wrapping to a huge number.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

void Worker::on_timeout() {
  // A release held back while the user was busy is offered once nobody is.
  const bool busy = user_busy();
  // The state must be `idle`, or the held release would overwrite a check, an offer or an install
  // under way.
  const bool promoted = parts_.updates->machine.with_locked([&](policy::Machine& machine) {
    if (busy || machine.state != UpdateState::Idle{} || !machine.held) return false;
    machine.state = UpdateState::Available{std::move(*machine.held)};
    // Moving the value out leaves the optional engaged; without the reset the release would still
    // count as held and keep the loop waking each second.
    machine.held.reset();
    return true;
  });
  if (promoted) {
    record_activity(parts_.app, activity::ActivityKind::AppUpdateAvailable);
    publish(parts_.app);
  }

  const auto now = parts_.steady.now();
  if (!due_ || now < *due_) return;
  // Test and change share one lock, so a check asked for by the user cannot slip in between and be
  // started twice.
  const bool began = parts_.updates->machine.with_locked([](policy::Machine& machine) {
    if (machine.state != UpdateState::Idle{}) return false;
    machine.state = UpdateState::Checking{};
    return true;
  });
  if (!began) {
    // Something is offered or being installed: no need to look again for a
    // day.
    last_check_ = now;
    if (auto_check_) due_ = later_by(now, CHECK_INTERVAL);
    return;
  }
  publish(parts_.app);
  check(false);
}

policy::CheckOutcome Worker::ask_manifest() {
  auto checker = parts_.plugin->build(plugin::REQUEST_TIMEOUT);
  if (!checker) {
    base::logging::info(LOG_TARGET, "app update check could not start", {{"error", checker.error().message()}});
    return policy::CheckFailed{};
  }
  auto found = (*checker)->check();
  if (!found) {
    base::logging::info(LOG_TARGET, "app update check failed", {{"error", found.error().message()}});
    return policy::CheckFailed{};
  }
  // An empty pointer is a successful answer: the plug-in found no update.
  if (!*found) return policy::NoUpdate{};
  auto& update = **found;
  const auto version_text = update.version();
  auto version = semver::parse(version_text);
  if (!version) {
    base::logging::info(LOG_TARGET, "app update check failed",
                        {{"error", "the manifest's version is not a semantic version"}, {"version", version_text}});
    return policy::CheckFailed{};
  }
  std::optional<std::string> date;
  // The date is optional: a missing or non-text field leaves it empty and does not fail the check.
  if (const auto& raw = update.raw(); raw.is_object()) {
    if (auto field = raw.find("pub_date"); field != raw.end() && field->is_string()) {
      date = field->get<std::string>();
    }
  }
  auto release = policy::Release::make(std::move(*version), update.notes(), date);
  update.set_download_timeout(plugin::DOWNLOAD_TIMEOUT);
  found_ = std::move(*found);
  return release;
}

void Worker::check(bool manual) {
  found_.reset();
  auto outcome = ask_manifest();

  // Read after the plug-in has answered, so the day counts from the check's end. Failed checks
  // count too and are not retried sooner.
  const auto now = parts_.steady.now();
  last_check_ = now;
  due_ = auto_check_ ? std::optional(later_by(now, CHECK_INTERVAL)) : std::nullopt;

  // Everything the decision needs is read before the machine is locked.
  const auto settings = updater::settings(parts_.app);
  auto state = parts_.app.try_state<AppState>();
  const bool firmware_busy = state && state->firmware_busy();
  const bool input_active = parts_.updates->input_active->load();
  const policy::CheckContext context{parts_.current, settings, unix_now(), manual, firmware_busy, input_active};
  const auto result = parts_.updates->machine.with_locked(
      [&](policy::Machine& machine) { return machine.check_finished(std::move(outcome), context); });

  switch (result) {
    case policy::CheckResult::Available:
      kept_ = std::move(found_);
      record_activity(parts_.app, activity::ActivityKind::AppUpdateAvailable);
      break;
    // The object is kept here as well, because `on_timeout` later offers the release without a new
    // check. The activity is recorded then, not now.
    case policy::CheckResult::Held:
      kept_ = std::move(found_);
      break;
    case policy::CheckResult::NothingToShow:
      kept_.reset();
      found_.reset();
      break;
    // `kept_` stays untouched, so an object from an earlier check is not lost to a failed one.
    case policy::CheckResult::Failed:
      record_activity(parts_.app, activity::ActivityKind::AppUpdateCheckFailed);
      break;
  }
  publish(parts_.app);
}

void Worker::install(Pacer& pacer) {
  if (!kept_) return fail(parts_.app);
  record_activity(parts_.app, activity::ActivityKind::AppUpdateInstallStarted);

  std::optional<SteadyTime> last_publish;
  auto on_chunk = [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
    parts_.updates->machine.with_locked([&](policy::Machine& machine) {
      if (auto* downloading = std::get_if<UpdateState::Downloading>(&machine.state.value)) {
        // The counter stops at its maximum: with room for 10 more, a chunk of 50 adds 10 instead
        // of wrapping to a small number.
        const auto room = std::numeric_limits<std::uint64_t>::max() - downloading->downloaded;
        downloading->downloaded += std::min(chunk, room);
        downloading->total = total;
      }
    });
    const auto now = parts_.steady.now();
    // Skipped chunks are still counted above. Chunks at 0, 100 and 160 ms publish at 0 and 160.
    if (last_publish && now - *last_publish < PROGRESS_INTERVAL) return;
    last_publish = now;
    publish(parts_.app);
  };
  auto bytes = kept_->download(on_chunk);
  // `kept_` survives a failure, so the failed release can be installed again without a new check.
  if (!bytes) return fail(parts_.app, bytes.error().message());

  parts_.updates->machine.with_locked([](policy::Machine& machine) {
    if (auto* downloading = std::get_if<UpdateState::Downloading>(&machine.state.value)) {
      machine.state = UpdateState::ReadyToRestart{std::move(downloading->release)};
    }
  });
  publish(parts_.app);

  auto state = parts_.app.try_state<AppState>();
  if (!state) return fail(parts_.app);
  // A firmware job holds the slot until the device is back; the install
  // also waits for the user to let go of the device.
  std::optional<runtime::state::AppInstallGuard> slot;
  for (;;) {
    // The device is looked at before the slot is reserved, so the slot is not occupied while the
    // user's gesture lasts.
    if (!parts_.updates->input_active->load()) {
      if (auto reserved = state->try_reserve_app_install()) {
        slot.emplace(std::move(*reserved));
        break;
      }
    }
    // The program is ending: the release stays downloaded, uninstalled.
    if (!pacer.sleep(BUSY_RETRY)) return;
  }

  auto installed = kept_->verify_signature(*bytes);
  // Both steps share one result, so a failed signature check skips the install and ends in the
  // same failure branch.
  if (installed) installed = kept_->install(*bytes);
  if (!installed) {
    fail(parts_.app, installed.error().message());
    return;  // the slot is released here
  }
  // The slot is still held at this point; its guard lives until the function returns.
  parts_.plugin->restart();
}

}  // namespace updater
