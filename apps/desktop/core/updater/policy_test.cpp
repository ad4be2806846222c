/*
 * Checks the updater's rules without threads, a real clock or the network: time is a number passed
 * in, and states are set directly on a Machine. The tests go from the skip and snooze decisions,
 * through the tidying of notes and dates, to the transitions of Machine and the equality of its
 * states. Small helpers build versions, releases and machines with a check pending, and finish
 * such a check with 0.3.1 as the running version and T as the present.
 */
#include "updater/policy.hpp"

#include <gtest/gtest.h>

namespace {

using config::schema::UpdateSettings;
using config::schema::UpdateSnooze;
using namespace updater::policy;

// A text that does not parse fails the test by name, and the test then goes on with a default
// version instead of reading an empty result.
updater::semver::Version v(std::string_view text) {
  auto version = updater::semver::parse(text);
  EXPECT_TRUE(version) << text;
  return version.value_or(updater::semver::Version{});
}

// Notes and date are the same each time, so two releases built here are equal exactly when their
// versions are.
Release release(std::string_view version) { return Release::make(v(version), "Fixes.", std::nullopt); }

// Unix seconds, far enough from 0 and from the 64-bit maximum that T - 10 and T + 259200 do not
// wrap.
constexpr std::uint64_t T = 1'800'000'000;

TEST(UpdateDecision, NewerSkippedAndSnoozedReleases) {
  struct Case {
    const char* name;
    const char* candidate;
    UpdateSettings settings;
    std::uint64_t now;
    bool manual;
    Decision expected;
  };
  const UpdateSettings plain{};
  // decide reads only the skipped version and the snooze, so the value of auto_check has no effect
  // on these cases.
  const UpdateSettings skip_040{.auto_check = true, .skipped_version = "0.4.0", .snoozed = std::nullopt};
  const UpdateSettings skip_garbage{.auto_check = true, .skipped_version = "latest", .snoozed = std::nullopt};
  const UpdateSettings snooze_040{.auto_check = true, .skipped_version = std::nullopt,
                                  .snoozed = UpdateSnooze{"0.4.0", T}};
  // "0.4" has no patch part and does not parse, so the snooze counts as absent although T + 1 is
  // well within its three days.
  const UpdateSettings snooze_garbage{.auto_check = true, .skipped_version = std::nullopt,
                                      .snoozed = UpdateSnooze{"0.4", T}};
  // Each row is one call of decide with 0.3.1 running. For a snooze stamped T, T + 259199 is the
  // last quiet second and T + 259200 the first that offers. The build rows rely on build metadata
  // taking part in both order and equality: 0.3.1+2 ranks above 0.3.1, and 0.4.0+b is not the
  // 0.4.0 that was put off.
  const Case cases[] = {
      {"same version", "0.3.1", plain, T, true, Decision::NotNewer},
      {"older", "0.3.0", plain, T, true, Decision::NotNewer},
      {"pre-release of the current", "0.3.1-beta.1", plain, T, true, Decision::NotNewer},
      {"pre-release of a higher patch", "0.3.2-beta.1", plain, T, false, Decision::Offer},
      {"newer build of the current", "0.3.1+2", plain, T, false, Decision::Offer},
      {"skipped, manual", "0.4.0", skip_040, T, true, Decision::Skipped},
      {"skipped, automatic", "0.4.0", skip_040, T, false, Decision::Skipped},
      {"skipped another", "0.4.1", skip_040, T, true, Decision::Offer},
      {"skip text that is not a version", "0.4.0", skip_garbage, T, false, Decision::Offer},
      {"snoozed, automatic, at once", "0.4.0", snooze_040, T, false, Decision::Snoozed},
      {"snoozed, one second before it ends", "0.4.0", snooze_040, T + 259199, false, Decision::Snoozed},
      {"snooze ends", "0.4.0", snooze_040, T + 259200, false, Decision::Offer},
      {"snoozed, manual", "0.4.0", snooze_040, T + 1, true, Decision::Offer},
      {"snoozed another", "0.4.1", snooze_040, T + 1, false, Decision::Offer},
      {"snoozed build differs", "0.4.0+b", snooze_040, T + 1, false, Decision::Offer},
      {"snooze text that is not a version", "0.4.0", snooze_garbage, T + 1, false, Decision::Offer},
      {"not newer wins over skipped", "0.3.1", UpdateSettings{true, "0.3.1", std::nullopt}, T, true,
       Decision::NotNewer},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(v("0.3.1"), v(c.candidate), c.settings, c.now, c.manual), c.expected) << c.name;
  }
}

TEST(UpdateSnooze, HoldsForThreeDaysAndSaturatesAtTheEndOfTime) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(snooze_remaining(std::nullopt, v("0.4.0"), 0));
  EXPECT_TRUE(snooze_remaining(UpdateSnooze{"0.4.0", T}, v("0.4.0"), T + 259199));
  EXPECT_FALSE(snooze_remaining(UpdateSnooze{"0.4.0", T}, v("0.4.0"), T + 259200));
  // Put off at a time later than now (the clock went back): still put off.
  EXPECT_TRUE(snooze_remaining(UpdateSnooze{"0.4.0", T}, v("0.4.0"), T - 10));
  // A snooze stamped near the end of time never wraps into the past.
  EXPECT_TRUE(snooze_remaining(UpdateSnooze{"0.4.0", MAX - 5}, v("0.4.0"), MAX - 1));
  // The end saturates to MAX and the comparison is strict, so at MAX itself the snooze is over.
  // Without saturation MAX - 5 + 259200 would wrap to 259194, and the check at MAX - 1 above would
  // find the snooze long past.
  EXPECT_FALSE(snooze_remaining(UpdateSnooze{"0.4.0", MAX - 5}, v("0.4.0"), MAX));
}

TEST(UpdateRelease, NotesAreTrimmedAndCutAtACharacterBoundary) {
  EXPECT_EQ(Release::make(v("1.0.0"), "  \n\tFixes. \r\n", std::nullopt).notes, "Fixes.");
  // Missing notes become an empty string, since Release::notes has no absent value.
  EXPECT_EQ(Release::make(v("1.0.0"), std::nullopt, std::nullopt).notes, "");
  // White space is Unicode's: no-break, ideographic and line-separator spaces go too.
  EXPECT_EQ(Release::make(v("1.0.0"), "\u00a0\u3000Fixes.\u2028\u0085", std::nullopt).notes, "Fixes.");

  // 10,000 bytes of "é" (two bytes each): byte 8192 starts a character, so
  // exactly 8192 bytes stay.
  std::string accents;
  for (int i = 0; i < 5000; ++i) accents += "\u00e9";
  auto cut = Release::make(v("1.0.0"), accents, std::nullopt).notes;
  // The mark is added after the cut, so the result is longer than NOTES_LIMIT by the three UTF-8
  // bytes of "…".
  EXPECT_EQ(cut, accents.substr(0, 8192) + "\u2026");

  // Shifted by one byte, 8192 would split a character: it steps back to 8191.
  auto shifted = Release::make(v("1.0.0"), "x" + accents, std::nullopt).notes;
  // With "x" in front, characters start at the odd offsets 1, 3, up to 8191. The one at 8191 fills
  // bytes 8191 and 8192, so keeping 8192 bytes would keep half of it.
  EXPECT_EQ(shifted, ("x" + accents).substr(0, 8191) + "\u2026");

  // Exactly the limit stays whole, without the mark.
  std::string limit(8192, 'a');
  EXPECT_EQ(Release::make(v("1.0.0"), limit, std::nullopt).notes, limit);
  // Surrounding white space does not count towards the limit.
  EXPECT_EQ(Release::make(v("1.0.0"), "  " + limit + "  ", std::nullopt).notes, limit);
}

TEST(UpdateRelease, OnlyADateTimeLookingDateIsKept) {
  struct Case {
    std::optional<std::string_view> given;
    std::optional<std::string> kept;
  };
  // Digits throughout, so only the length can decide between 40 and 41. The table's `given` is a
  // view into these strings, which therefore have to outlive it.
  const std::string forty(40, '1');
  const std::string forty_one(41, '1');
  // The date is filtered by character, not parsed: forty digits stay, and so does an empty text.
  // One character outside the set, such as "/", a line feed or a no-break space, drops the whole
  // date; nothing is repaired or cut out.
  const Case cases[] = {
      {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00Z"},
      {"2026-03-01 12:00:00.123 +01:00", "2026-03-01 12:00:00.123 +01:00"},
      {"", ""},
      {forty, forty},
      {forty_one, std::nullopt},
      {"2026/03/01", std::nullopt},
      {"2026-03-01T12:00:00\u00a0Z", std::nullopt},
      {"2026-03-01\n", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Release::make(v("1.0.0"), "", c.given).date, c.kept) << c.given.value_or("(none)");
  }
}

// What a test may vary in a CheckContext. The defaults stand for an automatic check with nobody
// busy, so a case names only what differs.
struct CheckCase {
  UpdateSettings settings{};
  bool manual = false;
  bool firmware_busy = false;
  bool input_active = false;
};

CheckResult finish(Machine& machine, CheckOutcome outcome, CheckCase c = {}) {
  // A named local because CheckContext holds references: both this version and the settings in `c`
  // live until check_finished has returned.
  const auto current = v("0.3.1");
  return machine.check_finished(std::move(outcome),
                                CheckContext{current, c.settings, T, c.manual, c.firmware_busy, c.input_active});
}

Machine checking(std::optional<Release> held = std::nullopt, std::optional<std::uint64_t> last = std::nullopt) {
  Machine machine = Machine::start(Availability{Availability::Enabled{}});
  // Set by hand, since start gives Idle and no method of Machine enters Checking; in another state
  // check_finished would drop the outcome.
  machine.state = UpdateState::Checking{};
  machine.held = std::move(held);
  machine.last_checked = last;
  return machine;
}

TEST(UpdateMachine, StartsInTheStateTheBuildAllows) {
  EXPECT_EQ(Machine::start({Availability::Enabled{}}).state, UpdateState(UpdateState::Idle{}));
  EXPECT_EQ(Machine::start({Availability::Unsupported{}}).state, UpdateState(UpdateState::Unsupported{}));
  // NoKey rather than the default DevBuild, so a reason lost on the way would show.
  EXPECT_EQ(Machine::start({Availability::Disabled{DisabledReason::NoKey}}).state,
            UpdateState(UpdateState::Disabled{DisabledReason::NoKey}));
  auto machine = Machine::start({Availability::Enabled{}});
  EXPECT_EQ(machine.last_checked, std::nullopt);
  EXPECT_EQ(machine.held, std::nullopt);
}

TEST(UpdateMachine, AFinishedCheckLeadsToIdleAvailableOrHeld) {
  {
    // Begins with an old check time and a held release so that both effects show: 5 becomes T, and
    // the held release goes because the manifest offers nothing now.
    auto machine = checking(release("0.4.0"), 5);
    EXPECT_EQ(finish(machine, NoUpdate{}), CheckResult::NothingToShow);
    EXPECT_EQ(machine.state, UpdateState(UpdateState::Idle{}));
    EXPECT_EQ(machine.last_checked, T);
    EXPECT_EQ(machine.held, std::nullopt);
  }
  {
    // A failure keeps what was known: the last check and the held release.
    auto machine = checking(release("0.4.0"), 5);
    EXPECT_EQ(finish(machine, CheckFailed{}), CheckResult::Failed);
    EXPECT_EQ(machine.state, UpdateState(UpdateState::Idle{}));
    EXPECT_EQ(machine.last_checked, 5u);
    EXPECT_EQ(machine.held, release("0.4.0"));
  }
  {
    // The held 0.3.9 has to give way to the 0.4.0 found now, or an older release would still be
    // waiting behind the offer.
    auto machine = checking(release("0.3.9"));
    EXPECT_EQ(finish(machine, release("0.4.0")), CheckResult::Available);
    EXPECT_EQ(machine.state, UpdateState(UpdateState::Available{release("0.4.0")}));
    EXPECT_EQ(machine.held, std::nullopt);
    EXPECT_EQ(machine.last_checked, T);
  }
  // Either flag alone is enough to hold the release back. The state still leaves Checking for
  // Idle, and only `held` remembers what was found.
  for (auto busy : {CheckCase{.firmware_busy = true}, CheckCase{.input_active = true}}) {
    auto machine = checking();
    EXPECT_EQ(finish(machine, release("0.4.0"), busy), CheckResult::Held);
    EXPECT_EQ(machine.state, UpdateState(UpdateState::Idle{}));
    EXPECT_EQ(machine.held, release("0.4.0"));
  }
  {
    // Skipped, snoozed and not newer all drop a held release.
    const CheckCase skip{.settings = {true, "0.4.0", std::nullopt}};
    // Stamped T, and finish also checks at T, so the three days have only just begun.
    const CheckCase snooze{.settings = {true, std::nullopt, UpdateSnooze{"0.4.0", T}}};
    // The held 0.3.5 is itself newer than the running 0.3.1, yet it goes in each row: the latest
    // answer decides. The manifest was reached, so last_checked moves to T even though nothing is
    // shown.
    for (auto [candidate, c] : {std::pair{"0.4.0", skip}, {"0.4.0", snooze}, {"0.3.1", CheckCase{}}}) {
      auto machine = checking(release("0.3.5"));
      EXPECT_EQ(finish(machine, release(candidate), c), CheckResult::NothingToShow) << candidate;
      EXPECT_EQ(machine.state, UpdateState(UpdateState::Idle{}));
      EXPECT_EQ(machine.held, std::nullopt);
      EXPECT_EQ(machine.last_checked, T);
    }
  }
  {
    // A snoozed release still comes when the user asks.
    auto machine = checking();
    // The same snooze as above; with `manual` set, decide returns Offer before it looks at the
    // snooze.
    const CheckCase manual_snoozed{.settings = {true, std::nullopt, UpdateSnooze{"0.4.0", T}}, .manual = true};
    EXPECT_EQ(finish(machine, release("0.4.0"), manual_snoozed), CheckResult::Available);
  }
}

TEST(UpdateMachine, AnOutcomeWithoutAPendingCheckIsDropped) {
  // Without the test for Checking in check_finished, a late 0.4.0 would replace the running
  // download here, and a late NoUpdate would turn it into Idle.
  const UpdateState states[] = {UpdateState::Idle{}, UpdateState::Unsupported{},
                                UpdateState::Available{release("0.3.5")},
                                UpdateState::Downloading{release("0.3.5"), 10, 20}};
  for (const auto& state : states) {
    Machine machine;
    machine.state = state;
    machine.last_checked = 5;
    // Machine's equality takes in last_checked, state and held, so comparing with this copy
    // catches a change to any of them by any of the three outcomes.
    const Machine before = machine;
    EXPECT_EQ(finish(machine, release("0.4.0")), CheckResult::NothingToShow);
    EXPECT_EQ(finish(machine, NoUpdate{}), CheckResult::NothingToShow);
    EXPECT_EQ(finish(machine, CheckFailed{}), CheckResult::NothingToShow);
    EXPECT_EQ(machine, before);
  }
}

TEST(UpdateMachine, InstallAndDismissFollowTheStateTable) {
  const auto r = release("0.4.0");
  struct Case {
    const char* name;
    UpdateState state;
    // A value means the call must be refused with it; nullopt means it must go through.
    std::optional<InstallRefusal> install_refusal;
    std::optional<DismissRefusal> dismiss_refusal;
  };
  const Case cases[] = {
      {"disabled", UpdateState::Disabled{DisabledReason::DevBuild}, InstallRefusal::NothingToInstall,
       DismissRefusal::NothingOffered},
      {"unsupported", UpdateState::Unsupported{}, InstallRefusal::NothingToInstall, DismissRefusal::NothingOffered},
      {"idle", UpdateState::Idle{}, InstallRefusal::NothingToInstall, DismissRefusal::NothingOffered},
      {"checking", UpdateState::Checking{}, InstallRefusal::NothingToInstall, DismissRefusal::NothingOffered},
      {"available", UpdateState::Available{r}, std::nullopt, std::nullopt},
      {"failed", UpdateState::Failed{r}, std::nullopt, std::nullopt},
      {"downloading", UpdateState::Downloading{r, 5, std::nullopt}, InstallRefusal::AlreadyInstalling,
       DismissRefusal::InstallUnderWay},
      {"ready", UpdateState::ReadyToRestart{r}, InstallRefusal::AlreadyInstalling,
       DismissRefusal::InstallUnderWay},
  };
  for (const auto& c : cases) {
    Machine machine;
    machine.state = c.state;
    // Present in each row, so that a refusal can be seen to keep it and a dismissal to clear it.
    machine.held = release("0.3.9");
    // Install and dismiss each get their own copy: after a successful begin_install the state is
    // Downloading, and dismiss would refuse.
    auto installing = machine;
    auto install = installing.begin_install();
    if (c.install_refusal) {
      EXPECT_EQ(install, std::unexpected(*c.install_refusal)) << c.name;
      // A refusal changes nothing, the held release included.
      EXPECT_EQ(installing, machine) << c.name;
    } else {
      EXPECT_EQ(install, r) << c.name;
      // Holds for a retry after Failed as well: the count starts again at 0 and the total is
      // unknown until the download reports it.
      EXPECT_EQ(installing.state, UpdateState(UpdateState::Downloading{r, 0, std::nullopt})) << c.name;
    }

    auto dismissing = machine;
    auto dismissed = dismissing.dismiss();
    if (c.dismiss_refusal) {
      EXPECT_EQ(dismissed, std::unexpected(*c.dismiss_refusal)) << c.name;
      EXPECT_EQ(dismissing, machine) << c.name;
    } else {
      EXPECT_EQ(dismissed, v("0.4.0")) << c.name;
      EXPECT_EQ(dismissing.state, UpdateState(UpdateState::Idle{})) << c.name;
      EXPECT_EQ(dismissing.held, std::nullopt) << c.name;
    }
  }
  EXPECT_EQ(text(InstallRefusal::NothingToInstall), "There is no update to install.");
  EXPECT_EQ(text(InstallRefusal::AlreadyInstalling), "An update is already being installed.");
}

TEST(UpdateMachine, StatesEqualOnlyWithEqualPayloads) {
  const auto r = release("0.4.0");
  // The copies keep the version, so only the notes or the date can make them differ from `r`.
  auto other_notes = r;
  other_notes.notes = "Other.";
  auto dated = r;
  dated.date = "2026-03-01";
  EXPECT_EQ(UpdateState(UpdateState::Available{r}), UpdateState(UpdateState::Available{r}));
  // The same release under two alternatives: a variant compares which alternative it holds before
  // the payload.
  EXPECT_NE(UpdateState(UpdateState::Available{r}), UpdateState(UpdateState::Failed{r}));
  EXPECT_NE(UpdateState(UpdateState::Available{r}), UpdateState(UpdateState::Available{other_notes}));
  EXPECT_NE(UpdateState(UpdateState::Available{r}), UpdateState(UpdateState::Available{dated}));
  EXPECT_NE(UpdateState(UpdateState::Downloading{r, 1, 9}), UpdateState(UpdateState::Downloading{r, 2, 9}));
  // `{}` is an absent total, which differs from a known one even when the downloaded counts agree.
  EXPECT_NE(UpdateState(UpdateState::Downloading{r, 1, 9}), UpdateState(UpdateState::Downloading{r, 1, {}}));
  EXPECT_NE(UpdateState(UpdateState::Disabled{DisabledReason::NoKey}),
            UpdateState(UpdateState::Disabled{DisabledReason::BadEndpoint}));
}

}  // namespace
