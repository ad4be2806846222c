/*
 * Plays scripted timelines against OfferTracker: a step hands evaluate a time and the facts of one
 * turn, then compares the decision and the two result flags with the expected ones. One tracker
 * lives through a whole timeline, so a step's outcome depends on the steps before it. The Facts
 * builders make the inputs, and offer, required_capabilities and required_protocol build the
 * expected decisions from the same hash and versions, so both sides must be edited together.
 * Further tests cover postponing and accepting, the equality and text of keys, and the words of
 * the decisions.
 */
#include "firmware/offer.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace firmware_offer {
namespace {

using namespace std::chrono_literals;

// The static keeps the image at one address for the whole run, which is needed because OfferDevice
// holds a bare pointer to it. Its version 0.1.4 is one patch above the 0.1.3 that connected()
// defaults to, so a default device is due an update.
const firmware_bundle::FirmwareImage& image_for_1_1() {
  static const firmware_bundle::FirmwareImage image{{}, "0.1.4", {0, 1}, 1, 1};
  return image;
}

constexpr const char* HASH = "a1b2c3d4";

// The facts of one turn, built up step by step in the tables below.
struct Facts {
  OfferDevice device;

  // The comma operator sets the flag first and then yields *this, so calls chain. Called on a
  // temporary, the reference is good until the end of the full expression, within which the step
  // copies it.
  Facts& gesture() { return device.input_active = true, *this; }
  Facts& flashing() { return device.flashing = true, *this; }
  Facts& app_update() { return device.app_update_pending = true, *this; }
  // Clears the flag as well as the pointer. Facts from incompatible() have no pointer to begin
  // with, so for them the flag is what makes the difference.
  Facts& no_images() { return device.firmware_available = false, device.image = nullptr, *this; }
  // Chain this and identity() only after connected(): std::get throws std::bad_variant_access when
  // the link holds another alternative.
  Facts& missing_capabilities() {
    std::get<ConnectedDevice>(device.link).missing_required_capabilities = true;
    return *this;
  }
  // Leaves the image pointer set, so the timeline expecting no offer without numbers, or with
  // board 2 against an image for board 1, rests on the identity alone.
  Facts& identity(std::optional<DeviceNumbers> numbers) {
    std::get<ConnectedDevice>(device.link).identity = numbers;
    return *this;
  }
  Facts& image(const firmware_bundle::FirmwareImage* image) { return device.image = image, *this; }
};

// Product 1 and board 1 match image_for_1_1(), and the capabilities are complete, so once 5 s have
// passed these facts lead to an optional offer.
Facts connected(std::uint32_t generation, std::string version = "0.1.3") {
  Facts f;
  f.device.image = &image_for_1_1();
  f.device.link = ConnectedDevice{HASH, std::move(version), DeviceNumbers{1, 1}, false};
  f.device.generation = generation;
  f.device.firmware_available = true;
  return f;
}

// The host's protocol major stays at its default 0, so a device answering 1 is newer than the
// host, while one answering 0 or nothing is not. The image pointer stays null, yet a requirement
// is still expected, since firmware_available is true.
Facts incompatible(std::uint32_t generation, std::optional<std::uint16_t> major) {
  Facts f;
  f.device.link = IncompatibleDevice{major};
  f.device.generation = generation;
  f.device.firmware_available = true;
  return f;
}

// The link stays NoDevice and the generation 0; a build with images keeps its flag when the device
// leaves.
Facts gone() {
  Facts f;
  f.device.firmware_available = true;
  return f;
}

// The generation is part of the key, so offer(1) and offer(2) are unequal although their texts
// match.
Decision offer(std::uint32_t generation) { return OfferOptional{{HASH, "0.1.4", generation}, "0.1.3", "0.1.4"}; }
Decision required_capabilities(std::uint32_t generation) {
  return Required{RequiredReason::MissingCapabilities, {HASH, "0.1.4", generation}};
}
// The texts are absent, not empty: a key with two empty strings would not equal this one.
Decision required_protocol(std::uint32_t generation) {
  return Required{RequiredReason::ProtocolTooOld, {std::nullopt, std::nullopt, generation}};
}

// Both flags default to false, so a step written with three values also asserts that nothing
// changed and nothing was newly shown.
struct Step {
  std::chrono::milliseconds at;
  Facts facts;
  Decision decision;
  bool changed = false;
  bool shown = false;
  bool postpone_after = false;  // the user puts the offer off after this turn
};

struct Timeline {
  const char* name;
  std::vector<Step> steps;
};

// Steps sit 1 ms on either side of the limit: a gesture last seen at 3000 ms and gone at 3400 ms
// gives 3400 + 5000 = 8400, so 8399 still expects none. Readiness, once reached, outlasts a
// firmware job: the offer is back at 11000 ms, one second after the flashing turn, with shown
// false because its key was shown before. The count also runs while no image matches or an
// application update is pending, hence the immediate offers at 6300 and 6100 ms. In the last
// timeline the start stays at 5000 when time steps back to 4000, so the offer comes at 10000, not
// 9000.
TEST(OfferTracker, Timelines) {
  const NoOffer none;
  const Timeline timelines[] = {
      {"an update is offered once the connection has lasted 5 s, and only once",
       {{0ms, connected(1), none},
        {4999ms, connected(1), none},
        {5000ms, connected(1), offer(1), true, true},
        {5050ms, connected(1), offer(1)},
        {60s, connected(1), offer(1)}}},
      {"a gesture restarts the count once it ends",
       {{0ms, connected(1), none},
        {3000ms, connected(1).gesture(), none},
        {3400ms, connected(1), none},
        {8399ms, connected(1), none},
        {8400ms, connected(1), offer(1), true, true}}},
      {"once ready, a gesture no longer hides the offer",
       {{0ms, connected(1), none},
        {5000ms, connected(1), offer(1), true, true},
        {6000ms, connected(1).gesture(), offer(1)}}},
      {"a postponed offer stays off for the connection and returns with the next",
       {{0ms, connected(1), none},
        {5000ms, connected(1), offer(1), true, true, true},
        {5050ms, connected(1), none},
        {30s, connected(1), none},
        {31s, gone(), none},
        {32s, connected(2), none},
        {36999ms, connected(2), none},
        {37s, connected(2), offer(2), true, true}}},
      {"a new connection without a gap starts the count over",
       {{0ms, connected(1), none},
        {3000ms, connected(2), none},
        {7999ms, connected(2), none},
        {8000ms, connected(2), offer(2), true, true},
        {8100ms, connected(3), none, true},
        {13100ms, connected(3), offer(3), true, true}}},
      {"a firmware job says nothing and restarts the count; the same offer is not shown twice",
       {{0ms, connected(1), none},
        {4000ms, connected(1).flashing(), none},
        {4500ms, connected(1), none},
        {9499ms, connected(1), none},
        {9500ms, connected(1), offer(1), true, true},
        {10000ms, connected(1).flashing(), none, true},
        {11000ms, connected(1), offer(1), true, false}}},
      {"a device lacking a required capability must update",
       {{0ms, connected(1).missing_capabilities(), none},
        {5000ms, connected(1).missing_capabilities(), required_capabilities(1), true, true},
        {5100ms, connected(1).missing_capabilities(), required_capabilities(1)}}},
      {"a device newer than the application asks for an application update at once",
       {{0ms, connected(1, "0.2.0"), UpdateApp{}, true},
        {100ms, connected(1, "0.2.0"), UpdateApp{}},
        {200ms, gone(), none, true}}},
      {"a device already up to date, or with a version that does not parse, gets nothing",
       {{0ms, connected(1, "0.1.4"), none}, {6000ms, connected(1, "0.1.4"), none}, {7000ms, connected(2, "0.1"), none},
        {13000ms, connected(2, "0.1"), none}}},
      {"without a matching image nothing is offered",
       {{0ms, connected(1).identity(std::nullopt), none},
        {6000ms, connected(1).identity(std::nullopt), none},
        {6100ms, connected(1).identity(DeviceNumbers{1, 2}), none},
        {6200ms, connected(1).image(nullptr), none},
        {6300ms, connected(1), offer(1), true, true}}},
      {"an incompatible device speaking a newer protocol needs the application updated",
       {{0ms, incompatible(1, 1), UpdateApp{}, true}, {10s, incompatible(1, 1).app_update(), UpdateApp{}}}},
      {"an incompatible device that did not say, or speaks an older major, must be restored",
       {{0ms, incompatible(1, std::nullopt), none},
        {5000ms, incompatible(1, std::nullopt), required_protocol(1), true, true},
        {5100ms, incompatible(1, std::nullopt), required_protocol(1)},
        {6000ms, gone(), none, true},
        {7000ms, incompatible(2, 0), none},
        {12000ms, incompatible(2, 0), required_protocol(2), true, true}}},
      {"without built-in images an incompatible device gets nothing",
       {{0ms, incompatible(1, std::nullopt).no_images(), none},
        {6000ms, incompatible(1, std::nullopt).no_images(), none}}},
      {"a pending application update holds firmware offers back, at once",
       {{0ms, connected(1).app_update(), DeferredForAppUpdate{}, true},
        {6000ms, connected(1).app_update(), DeferredForAppUpdate{}},
        {6100ms, connected(1), offer(1), true, true},
        {7000ms, gone(), none, true},
        {7100ms, incompatible(2, std::nullopt).app_update(), DeferredForAppUpdate{}, true}}},
      {"a start later than now is not yet 5 s ago",
       {{5000ms, connected(1), none}, {4000ms, connected(1), none}, {9999ms, connected(1), none},
        {10000ms, connected(1), offer(1), true, true}}},
  };

  for (const Timeline& timeline : timelines) {
    // A fresh tracker per timeline keeps dismissed and shown keys from leaking into the next one,
    // where the same generation numbers recur.
    OfferTracker tracker;
    for (const Step& step : timeline.steps) {
      auto result = tracker.evaluate(step.at, step.facts.device);
      // The loop shares its expectations among the timelines, so the name and time are what tell
      // which step failed.
      const std::string where = std::string(timeline.name) + " at " + std::to_string(step.at.count()) + " ms";
      EXPECT_EQ(tracker.decision(), step.decision) << where << ": got " << kind_word(tracker.decision());
      EXPECT_EQ(result.changed, step.changed) << where;
      EXPECT_EQ(result.shown, step.shown) << where;
      // Postponing comes after the checks and so bears on the next step. That step expects changed
      // to be false, because postpone itself has already set the decision to none.
      if (step.postpone_after) {
        EXPECT_TRUE(tracker.postpone()) << where;
      }
    }
  }
}

TEST(OfferTracker, OnlyAnOptionalOfferCanBePostponed) {
  OfferTracker tracker;
  // Before the first turn the decision is NoOffer, so both calls are refused with the same
  // sentence.
  EXPECT_EQ(tracker.postpone(), std::unexpected(std::string("There is no firmware update to install.")));
  EXPECT_EQ(tracker.check_accept(), std::unexpected(std::string("There is no firmware update to install.")));

  // Two turns are needed: the first starts the count at 0 and the second finds 5000 ms gone. A
  // lone turn at 5000 ms would merely start it.
  tracker.evaluate(0ms, connected(1).missing_capabilities().device);
  tracker.evaluate(5000ms, connected(1).missing_capabilities().device);
  ASSERT_EQ(tracker.decision(), required_capabilities(1));
  // A requirement can be accepted but not postponed, so the two calls differ here.
  EXPECT_TRUE(tracker.check_accept());
  EXPECT_EQ(tracker.postpone(), std::unexpected(std::string("There is no firmware update to install.")));
  EXPECT_EQ(tracker.decision(), required_capabilities(1));  // the refusal changed nothing
  EXPECT_EQ(tracker.dismissed(), std::nullopt);

  OfferTracker optional;
  optional.evaluate(0ms, connected(7).device);
  optional.evaluate(5000ms, connected(7).device);
  EXPECT_TRUE(optional.check_accept());
  EXPECT_EQ(optional.decision(), offer(7));  // accepting leaves the tracker as it was
  EXPECT_TRUE(optional.postpone());
  EXPECT_EQ(optional.decision(), Decision{NoOffer{}});
  // The dismissed key keeps generation 7, so the offer of a later connection has a different key
  // and is not held back by it.
  EXPECT_EQ(optional.dismissed(), (OfferKey{HASH, "0.1.4", 7}));
  EXPECT_FALSE(optional.check_accept());
}

// The text form loses the difference between absent and empty, as both give "3::", so keys must be
// compared as keys. Comparison is exact: the generation counts, and so does the letter case of the
// hash.
TEST(OfferKey, TextAndEquality) {
  EXPECT_EQ(text(OfferKey{HASH, "0.1.4", 12}), "12:a1b2c3d4:0.1.4");
  EXPECT_EQ(text(OfferKey{std::nullopt, std::nullopt, 3}), "3::");
  EXPECT_EQ(text(OfferKey{"", "", 3}), "3::");
  // Text forms may coincide; the keys do not: absent equals only absent.
  EXPECT_NE((OfferKey{"", "", 3}), (OfferKey{std::nullopt, std::nullopt, 3}));
  EXPECT_NE((OfferKey{HASH, "0.1.4", 3}), (OfferKey{HASH, "0.1.4", 4}));
  EXPECT_NE((OfferKey{HASH, "0.1.4", 3}), (OfferKey{"A1B2C3D4", "0.1.4", 3}));
  EXPECT_EQ((OfferKey{HASH, "0.1.4", 3}), (OfferKey{HASH, "0.1.4", 3}));
}

TEST(OfferDecision, Words) {
  // kind_word takes a Decision, so the bare alternatives here convert to a temporary variant.
  EXPECT_EQ(kind_word(NoOffer{}), "none");
  EXPECT_EQ(kind_word(offer(1)), "offerOptional");
  EXPECT_EQ(kind_word(required_protocol(1)), "required");
  EXPECT_EQ(kind_word(UpdateApp{}), "updateApp");
  EXPECT_EQ(kind_word(DeferredForAppUpdate{}), "deferredForAppUpdate");
  EXPECT_EQ(word(RequiredReason::ProtocolTooOld), "protocolTooOld");
  EXPECT_EQ(word(RequiredReason::MissingCapabilities), "missingCapabilities");
  EXPECT_EQ(key_of(NoOffer{}), nullptr);
  // ASSERT rather than EXPECT, so that a null key ends the test before the next line dereferences
  // it.
  ASSERT_NE(key_of(required_capabilities(2)), nullptr);
  // The key is read in the same expression that makes the temporary decision, while that decision
  // still exists.
  EXPECT_EQ(key_of(required_capabilities(2))->generation, 2u);
}

}  // namespace
}  // namespace firmware_offer
