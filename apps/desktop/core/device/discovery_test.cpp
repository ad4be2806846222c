/*
 * Checks port discovery from the id filter to the merged port list. The rotator is driven mostly
 * by scripts of timed steps, each script on a fresh rotator, with time passed in as plain numbers
 * so nothing waits. The lister gets its ports and its variable text from lambdas, and its warnings
 * are read from a log capture.
 */
#include "device/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/logging.hpp"

namespace {

using device::discovery::CandidateRotator;
using device::discovery::Instant;
using device::discovery::PortCandidate;
using device::discovery::PortHistory;
using device::discovery::UsbId;

constexpr UsbId BOARD{0x303A, 0x1001};
constexpr UsbId OTHER_BOARD{0x1A86, 0x55D3};
const std::vector<UsbId> ALLOW{BOARD, OTHER_BOARD};

PortCandidate usb(std::string path, UsbId id = BOARD) {
  return PortCandidate{std::move(path), id.vendor, id.product};
}

// The mixed port joins the vendor of one allowed board to the product of the other: each id is
// known, but the pair is not, so it must be dropped. The two kept ports also show that the input
// order survives.
TEST(FilterCandidates, KeepsOnlyPortsWhoseIdPairIsAllowed) {
  const std::vector<PortCandidate> ports{
      usb("/dev/a"),
      PortCandidate{"/dev/bluetooth", std::nullopt, std::nullopt},
      usb("/dev/mixed", UsbId{BOARD.vendor, OTHER_BOARD.product}),
      PortCandidate{"/dev/vendor-only", BOARD.vendor, std::nullopt},
      usb("/dev/b", OTHER_BOARD),
      usb("/dev/unknown", UsbId{0x0403, 0x6001}),
  };
  const auto kept = device::discovery::filter_candidates(ports, ALLOW);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "/dev/a");
  EXPECT_EQ(kept[1].path, "/dev/b");

  // A port without USB ids never passes, whatever the allow-list holds.
  EXPECT_TRUE(device::discovery::filter_candidates(ports, {}).empty());
  // Pairs an allow-list entry of 0:0 with a port that has no ids, which would match if absent ids
  // were read as zero.
  const std::vector<UsbId> zero{{0, 0}};
  const std::vector<PortCandidate> bare{{"/dev/ttyS0", std::nullopt, std::nullopt}};
  EXPECT_TRUE(device::discovery::filter_candidates(bare, zero).empty());
}

TEST(DefaultAllowlist, HoldsTheUsbIdsOfTheBuiltInCatalog) {
  const auto& allowlist = device::discovery::default_allowlist();
  EXPECT_EQ(allowlist, catalog::Catalog::embedded().usb_ids());
  EXPECT_NE(std::find(allowlist.begin(), allowlist.end(), UsbId{0x303A, 0x1001}), allowlist.end());
  // Compares addresses, not contents: both calls must return the same vector.
  EXPECT_EQ(&allowlist, &device::discovery::default_allowlist());
}

TEST(RetryBackoff, DoublesFromQuarterSecondAndCapsAtFiveSeconds) {
  const int expected[] = {250, 500, 1000, 2000, 4000, 5000, 5000};
  for (std::uint32_t n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(device::discovery::retry_backoff(n).count(), expected[n]) << n;
  }
  // The highest possible count must hit the cap and never reach the shift.
  EXPECT_EQ(device::discovery::retry_backoff(0xFFFFFFFF).count(), 5000);
}

// One step of a rotator script: at a time, either ask for the next port among
// the listed ports (expecting a path, or "" for none) or record something about
// a port.
struct RotatorStep {
  enum Op { Next, Timeout, Backoff, Established, Incompatible } op;
  // Becomes the time passed to the rotator; Established and Incompatible steps ignore it.
  std::int64_t at_ms;
  const char* path;  // Next: the expected choice ("" for none)
  std::vector<const char*> ports = {};
};

// Steps run in order against one rotator, so a step's expected choice depends on all steps before
// it.
struct Script {
  const char* name;
  std::vector<RotatorStep> steps;
};

// Feeds each step to the matching rotator call. Only Next steps check anything; the others prepare
// the state that a later Next step reveals.
void play(const Script& script) {
  CandidateRotator rotator;
  int index = 0;
  for (const auto& step : script.steps) {
    const Instant now{step.at_ms};
    // A failed check names the script and the zero-based step, which the line number alone would
    // not tell, since all scripts share this code.
    SCOPED_TRACE(testing::Message() << script.name << ", step " << index++);
    switch (step.op) {
      case RotatorStep::Next: {
        std::vector<PortCandidate> ports;
        // Gives each port an allowed id, so the filter passes them all and the choice depends on
        // the history alone.
        for (const char* p : step.ports) ports.push_back(usb(p));
        const auto chosen = rotator.next(ports, ALLOW, now);
        // Turns "no port" into the empty string the scripts use for it.
        EXPECT_EQ(chosen.value_or(""), step.path);
        break;
      }
      case RotatorStep::Timeout: rotator.record_handshake_timeout(step.path, now); break;
      case RotatorStep::Backoff: rotator.record_backoff(step.path, now); break;
      case RotatorStep::Established: rotator.record_established(step.path); break;
      case RotatorStep::Incompatible: rotator.mark_incompatible(step.path); break;
    }
  }
}

// Next steps come before most reports because a port enters the history only when a list
// containing it is passed in; a report made earlier is dropped. One script opens with such a
// time-out for A and then needs three more to reach the limit.
TEST(CandidateRotator, EventSequences) {
  const std::vector<const char*> AB{"A", "B"};
  const std::vector<const char*> A{"A"};
  const std::vector<const char*> B{"B"};
  // Deadlines follow from the doubling delays. For a lone port that times out at 0, 250 and 750
  // ms, the third delay is 1000 ms, so it is refused at 1749 and taken at 1750. Three time-outs at
  // 0 leave the deadline at 1000, as each replaces the one before; a fourth at 1000 adds 2000 and
  // gives 3000. Where B backs off at 4900, its deadline is 5150: at 5000 neither port is chosen,
  // because B is still waiting and A, past the limit, yields to it.
  const Script scripts[] = {
      {"turns go round the available ports",
       {{RotatorStep::Next, 0, "A", AB}, {RotatorStep::Next, 0, "B", AB}, {RotatorStep::Next, 0, "A", AB}}},
      {"the port after the last one comes next, the first when the last vanished",
       {{RotatorStep::Next, 0, "A", {"A", "B", "C"}},
        {RotatorStep::Next, 0, "B", {"A", "B", "C"}},
        {RotatorStep::Next, 0, "A", {"A", "C"}},
        {RotatorStep::Next, 0, "C", {"A", "C"}}}},
      {"no ports, no choice, and the last choice is kept",
       {{RotatorStep::Next, 0, "A", AB}, {RotatorStep::Next, 0, "", {}}, {RotatorStep::Next, 0, "B", AB}}},
      {"a port in back-off waits until the back-off has passed",
       {{RotatorStep::Next, 0, "A", A},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Next, 249, "", A},
        {RotatorStep::Next, 250, "A", A},
        {RotatorStep::Timeout, 1000, "A"},
        {RotatorStep::Next, 1499, "", A},
        {RotatorStep::Next, 1500, "A", A}}},
      {"a port in back-off is passed over for one that is not",
       {{RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Backoff, 0, "A"},
        {RotatorStep::Next, 10, "B", AB},
        {RotatorStep::Next, 20, "B", AB},
        {RotatorStep::Next, 250, "A", AB}}},
      {"three time-outs yield to a port that may answer, even one in back-off",
       {{RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Backoff, 4900, "B"},
        {RotatorStep::Next, 5000, "", AB},
        {RotatorStep::Next, 5000, "", AB},
        {RotatorStep::Next, 10000, "B", AB},
        {RotatorStep::Next, 10000, "B", AB}}},
      {"three time-outs: taken again once the other port is incompatible",
       {{RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Next, 10000, "B", AB},
        {RotatorStep::Incompatible, 10000, "B"},
        {RotatorStep::Next, 10000, "A", AB},
        {RotatorStep::Next, 10000, "A", AB}}},
      {"three time-outs on the only port: retried, paced by the back-off",
       {{RotatorStep::Next, 0, "A", A},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 250, "A"},
        {RotatorStep::Timeout, 750, "A"},
        {RotatorStep::Next, 1749, "", A},
        {RotatorStep::Next, 1750, "A", A}}},
      {"every port timed out three times: each is still retried after its back-off",
       {{RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "B"},
        {RotatorStep::Timeout, 0, "B"},
        {RotatorStep::Timeout, 0, "B"},
        {RotatorStep::Next, 999, "", AB},
        {RotatorStep::Next, 1000, "B", AB},
        {RotatorStep::Timeout, 1000, "B"},
        {RotatorStep::Next, 1000, "A", AB},
        {RotatorStep::Timeout, 1000, "A"},
        {RotatorStep::Next, 2999, "", AB},
        {RotatorStep::Next, 3000, "B", AB}}},
      {"timed-out ports with an incompatible third: the timed-out ones are retried",
       {{RotatorStep::Next, 0, "A", {"A", "B", "C"}},
        {RotatorStep::Incompatible, 0, "C"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "B"},
        {RotatorStep::Timeout, 0, "B"},
        {RotatorStep::Timeout, 0, "B"},
        {RotatorStep::Next, 1000, "B", {"A", "B", "C"}},
        {RotatorStep::Next, 1000, "A", {"A", "B", "C"}}}},
      {"an incompatible port is never chosen while it stays plugged in",
       {{RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Incompatible, 0, "A"},
        {RotatorStep::Next, 0, "B", AB},
        {RotatorStep::Next, 0, "B", AB},
        {RotatorStep::Next, 0, "", A}}},
      {"unplugging forgets time-outs, back-off and incompatible marks",
       {{RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Incompatible, 0, "B"},
        {RotatorStep::Next, 0, "", AB},
        {RotatorStep::Next, 0, "", {}},
        {RotatorStep::Next, 0, "A", A},
        {RotatorStep::Next, 0, "B", AB}}},
      {"an established session clears the port's back-off and counts",
       {{RotatorStep::Next, 0, "A", AB},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Established, 0, "A"},
        {RotatorStep::Next, 0, "B", AB},
        {RotatorStep::Backoff, 0, "B"},
        {RotatorStep::Next, 0, "A", AB}}},
      {"records about unknown ports change nothing",
       {{RotatorStep::Timeout, 0, "A"},
        {RotatorStep::Incompatible, 0, "A"},
        {RotatorStep::Backoff, 0, "A"},
        {RotatorStep::Next, 0, "A", A}}},
  };
  for (const auto& script : scripts) play(script);
}

// Follows one port through eight time-outs and checks the stored history directly, including that
// both counters keep rising after the delay has reached its cap.
TEST(CandidateRotator, BackoffAndCountersOfRepeatedTimeouts) {
  CandidateRotator rotator;
  const std::vector<PortCandidate> ports{usb("A")};
  ASSERT_EQ(rotator.next(ports, ALLOW, Instant{0}), "A");
  const std::int64_t delays[] = {250, 500, 1000, 2000, 4000, 5000, 5000, 5000};
  std::int64_t now = 0;
  for (std::size_t i = 0; i < std::size(delays); ++i) {
    rotator.record_handshake_timeout("A", Instant{now});
    const PortHistory& entry = rotator.history().at(0);
    // The expected deadline is the time of this failure plus its delay: the third time-out, at
    // 20000 ms, gives 21000.
    EXPECT_EQ(entry.backoff_until, Instant{now + delays[i]}) << i;
    EXPECT_EQ(entry.backoff_steps, i + 1);
    EXPECT_EQ(entry.handshake_timeouts, i + 1);
    now += 10000;
  }

  // Other failures step the same back-off without counting a time-out.
  rotator.record_established("A");
  // Both reports carry the same time. The second overwrites the first deadline of 250 ms with one
  // of 500 ms; the delays do not add up to 750. That the steps start from 250 again shows that the
  // established session cleared them.
  rotator.record_backoff("A", Instant{now});
  rotator.record_backoff("A", Instant{now});
  const PortHistory& entry = rotator.history().at(0);
  EXPECT_EQ(entry.backoff_until, Instant{now + 500});
  EXPECT_EQ(entry.backoff_steps, 2u);
  EXPECT_EQ(entry.handshake_timeouts, 0u);
}

// B is listed before A, so the history must keep the order of the list and not sort by path. The
// port without ids is filtered out first and gets no entry.
TEST(CandidateRotator, HistoryFollowsEnumerationOrderAndIncompatibleMarks) {
  CandidateRotator rotator;
  const std::vector<PortCandidate> ports{usb("B"), usb("A"),
                                         PortCandidate{"bt", std::nullopt, std::nullopt}};
  ASSERT_EQ(rotator.next(ports, ALLOW, Instant{0}), "B");
  ASSERT_EQ(rotator.history().size(), 2u);
  // A default entry with just a path is what a newly seen port must look like, so comparing whole
  // entries checks that no mark or count is set, even for B, which was just chosen.
  PortHistory fresh;
  fresh.path = "B";
  EXPECT_EQ(rotator.history()[0], fresh);
  fresh.path = "A";
  EXPECT_EQ(rotator.history()[1], fresh);
  EXPECT_EQ(rotator.last(), "B");

  EXPECT_FALSE(rotator.any_incompatible());
  rotator.mark_incompatible("A");
  EXPECT_TRUE(rotator.any_incompatible());
  // The incompatible device's port vanishes: nothing is marked any longer.
  const std::vector<PortCandidate> only_b{usb("B")};
  // The call is needed for more than its result: the history drops vanished ports only while
  // choosing, so the mark on A would otherwise remain.
  EXPECT_EQ(rotator.next(only_b, ALLOW, Instant{0}), "B");
  EXPECT_FALSE(rotator.any_incompatible());
}

// Mixes valid, blank and malformed entries in one text, so it also shows that a bad entry does not
// stop the ones after it.
TEST(PortEntries, ParsesHexIdsAndSetsMalformedEntriesAside) {
  // The malformed ones fail for different reasons: no '=', a vendor of five digits, an empty
  // product, an empty path, an 'x' among the digits, and no colon. "0x30" is four characters long,
  // so it passes the length check and fails on the 'x'.
  const auto entries = device::discovery::parse_port_entries(
      " /tmp/sim=303a:1001 ,/dev/pts/7=1A86:55D3,,x=y=0:FFFF,"
      "nopair,/tmp/b=12345:1,/tmp/c=12:,=303A:1001,/tmp/d=0x30:1,/tmp/e=303A1001,");
  const std::vector<PortCandidate> expected{
      {"/tmp/sim", 0x303A, 0x1001},
      {"/dev/pts/7", 0x1A86, 0x55D3},
      {"x=y", 0x0000, 0xFFFF},
  };
  // "x=y=0:FFFF" must split at its last '=', leaving "x=y" as the path. The short id "0" and the
  // largest one, "FFFF", are both accepted, as are lower-case digits.
  EXPECT_EQ(entries.ports, expected);
  const std::vector<std::string> malformed{"nopair",       "/tmp/b=12345:1", "/tmp/c=12:",
                                           "=303A:1001",   "/tmp/d=0x30:1",  "/tmp/e=303A1001"};
  EXPECT_EQ(entries.malformed, malformed);
  // An empty text and one of only blanks and commas yield neither ports nor complaints.
  EXPECT_TRUE(device::discovery::parse_port_entries("").ports.empty());
  EXPECT_TRUE(device::discovery::parse_port_entries(" , ").malformed.empty());
}

// The variable is captured by reference, so the test changes the text between calls on the same
// lister.
TEST(PortLister, AddsVariableEntriesBesideSystemPortsAndWarnsOncePerText) {
  std::optional<std::string> variable = "/tmp/sim=303A:1001,bad,/dev/ttyUSB0=1A86:55D3";
  device::discovery::PortLister lister(
      [] {
        return std::vector<PortCandidate>{
            {"/dev/ttyUSB0", std::nullopt, std::nullopt},
            {"/dev/ttyACM0", 0x303A, 0x1001},
        };
      },
      [&] { return variable; });

  base::logging::set_filter(base::logging::Filter::parse("info"));
  base::logging::Capture capture;
  // The first port was listed without ids and receives them in place, keeping its position ahead
  // of the other system port; the simulated one is new and goes last.
  const std::vector<PortCandidate> expected{
      {"/dev/ttyUSB0", 0x1A86, 0x55D3},
      {"/dev/ttyACM0", 0x303A, 0x1001},
      {"/tmp/sim", 0x303A, 0x1001},
  };
  EXPECT_EQ(lister.list(), expected);
  // The second call reads the same text, so the port list repeats but the warning must not.
  EXPECT_EQ(lister.list(), expected);
  auto warnings = capture.with_message("malformed serial port entries skipped");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, base::logging::Level::Warn);
  // Index 1, because the lister logs the variable's name first and the skipped entries second.
  EXPECT_EQ(warnings[0].fields.at(1), (std::pair<std::string, std::string>{"entries", "bad"}));

  variable = "worse";
  // The new text has no valid entry, so just the two system ports remain, and being different from
  // the last text it adds a second warning.
  EXPECT_EQ(lister.list().size(), 2u);
  EXPECT_EQ(capture.with_message("malformed serial port entries skipped").size(), 2u);

  // With the variable unset the lister returns the system ports before any parsing, so the warning
  // count stays at two.
  variable.reset();
  EXPECT_EQ(lister.list().size(), 2u);
  EXPECT_EQ(capture.with_message("malformed serial port entries skipped").size(), 2u);
}

}  // namespace
