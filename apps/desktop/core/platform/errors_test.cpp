/*
 * Pins the exact wording of availability and error values, and the rule by which an input request
 * stays current. The texts are compared whole, so a change of wording must be made here as well.
 */
#include "platform/errors.hpp"

#include <gtest/gtest.h>

#include "platform/services.hpp"

namespace {

using platform::ActionAvailability;
using platform::ActionError;
using platform::BackendError;

TEST(ActionAvailability, ConsumersGetTheirOwnTextPerVariant) {
  struct Case {
    ActionAvailability availability;
    const char* catalog;
    const char* volume_write;
  };
  // One row per kind. Planned and Unknown read differently for the two consumers, Unsupported and
  // Unavailable pass their reason through unchanged, and Available is empty for both.
  const Case cases[] = {
      {ActionAvailability::available(ActionAvailability::CONFIRMED), "", ""},
      {ActionAvailability::planned("macos"), "Not available on macos yet",
       "no volume backend implemented for macos"},
      {ActionAvailability::unsupported("Per-app volume isn't available on macOS"),
       "Per-app volume isn't available on macOS", "Per-app volume isn't available on macOS"},
      {ActionAvailability::unavailable("no default output device"), "no default output device",
       "no default output device"},
      {ActionAvailability::unknown(), "Not available right now", "backend availability unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.availability.catalog_reason(), c.catalog);
    EXPECT_EQ(c.availability.volume_write_reason(), c.volume_write);
  }
  EXPECT_TRUE(ActionAvailability::available(2).is_available());
  EXPECT_EQ(ActionAvailability::available(2).verification(), 2);
  EXPECT_FALSE(ActionAvailability::unknown().is_available());
  // Both produce the same text, yet equality also compares the kind.
  EXPECT_NE(ActionAvailability::unsupported("a"), ActionAvailability::unavailable("a"));
}

TEST(ServiceErrors, TextsOfTheVariants) {
  EXPECT_EQ(BackendError::no_output_device().message(), "no default render endpoint");
  EXPECT_EQ(BackendError::failed("reading volume failed (OSStatus -50)").message(),
            "reading volume failed (OSStatus -50)");
  EXPECT_EQ(BackendError::unconfirmed().kind(), BackendError::Kind::Unconfirmed);
  EXPECT_EQ(ActionError::failed("application not found").message(), "application not found");
  EXPECT_EQ(ActionError::permission_required().kind(), ActionError::Kind::PermissionRequired);
}

TEST(ServiceErrors, StatusCodesAreWrittenSigned) {
  EXPECT_EQ(platform::os_status_text("reading volume", -50), "reading volume failed (OSStatus -50)");
  EXPECT_EQ(platform::os_status_text("listing audio devices", 560947818),
            "listing audio devices failed (OSStatus 560947818)");
  // The lowest 32-bit value has no positive counterpart of that width, so it shows that the sign
  // is written without negating the number.
  EXPECT_EQ(platform::os_status_text("setting mute", INT32_MIN),
            "setting mute failed (OSStatus -2147483648)");
}

TEST(InputContext, CurrentWhilePredicateHoldsAndBeforeDeadline) {
  using Clock = std::chrono::steady_clock;
  const auto now = Clock::now();
  bool wanted = true;
  // The predicate captures the flag by reference, so changing the flag later changes the answer.
  // Without a deadline the predicate alone decides.
  platform::InputContext context{[&] { return wanted; }, std::nullopt};
  EXPECT_TRUE(context.current(now));
  context.deadline = now + std::chrono::milliseconds(1);
  EXPECT_TRUE(context.current(now));
  EXPECT_FALSE(context.current(now + std::chrono::milliseconds(1)));  // at the deadline: too late
  wanted = false;
  // The time is again before the deadline, so only the predicate can make this false: both
  // conditions must hold.
  EXPECT_FALSE(context.current(now));
}

}  // namespace
