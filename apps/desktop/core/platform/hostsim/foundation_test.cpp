/*
 * Checks the simulated Core Foundation calls for strings, the main bundle, the session dictionary
 * and object ownership. The tests put a value into the scenario through sim(), read it back
 * through the macsys functions, then ask the simulator about leaks and misuse. Objects from Create
 * and Copy calls are released by the test, while those from Get calls are left alone. Tests that
 * break these rules on purpose reset the simulator at the end.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/hostsim/testing.hpp"
#include "platform/macsys/core_foundation.hpp"
#include "platform/macsys/workspace.hpp"

namespace {

using namespace platform::macsys;
using platform::hostsim::Call;
using platform::hostsim::SessionEntry;
using platform::hostsim::sim;

using HostSimFoundation = platform::hostsim::SimulatedMacTest;

TEST_F(HostSimFoundation, CStringConversionNeedsRoomForTheTerminatorAndValidText) {
  struct Case {
    std::string text;
    CFIndex room;
    bool converts;
  };
  // The sizes sit on both sides of the limit. 255 bytes plus the terminator just fill 256, while
  // 256 bytes would need 257. "Musik ä" is 8 bytes in UTF-8, since the last letter takes two, so
  // it needs 9. Even empty text needs one byte.
  const Case cases[] = {
      {std::string(255, 'a'), 256, true},
      {std::string(256, 'a'), 256, false},
      {"", 1, true},
      {"", 0, false},
      {"Musik \xc3\xa4", 9, true},
      // Text with no UTF-8 form, such as a lone surrogate.
      {"\xed\xa0\x80", 256, false},
  };
  for (const auto& c : cases) {
    // Strings are made as the system would hold them, valid or not.
    sim().set_bundle_identifier(true, c.text);
    // Goes through the bundle identifier because CFStringCreateWithCString would refuse the
    // invalid case. The string is the system's, so the loop does not release it.
    CFStringRef string = CFBundleGetIdentifier(CFBundleGetMainBundle());
    ASSERT_NE(string, nullptr);
    std::string buffer(static_cast<std::size_t>(c.room) + 1, 'x');
    EXPECT_EQ(CFStringGetCString(string, buffer.data(), c.room, kCFStringEncodingUTF8), c.converts)
        << c.text.size() << " bytes into " << c.room;
    if (c.converts) {
      // Reading through c_str stops at the first zero byte, so this also proves that the
      // terminator was written right after the text.
      EXPECT_EQ(std::string(buffer.c_str()), c.text);
    }
  }
  CFStringRef made = CFStringCreateWithCString("com.apple.finder", kCFStringEncodingUTF8);
  char out[64];
  EXPECT_FALSE(CFStringGetCString(made, out, sizeof out, 0x0600 /* another encoding */));
  // The failure is set for one call: the next conversion fails and the one after it works again.
  sim().inject({.call = Call::StringGetCString, .object = {}, .selector = {}, .scope = {}, .status = -1, .size = {},
                .times = 1});
  EXPECT_FALSE(CFStringGetCString(made, out, sizeof out, kCFStringEncodingUTF8));
  EXPECT_TRUE(CFStringGetCString(made, out, sizeof out, kCFStringEncodingUTF8));
  CFRelease(made);
  // The byte 0xff never occurs in valid UTF-8, so no string is made and there is nothing to
  // release.
  EXPECT_EQ(CFStringCreateWithCString("\xff", kCFStringEncodingUTF8), nullptr);
  EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();
}

TEST_F(HostSimFoundation, MainBundleAndIdentifierMayBeMissing) {
  ASSERT_NE(CFBundleGetMainBundle(), nullptr);
  char text[256];
  ASSERT_TRUE(CFStringGetCString(CFBundleGetIdentifier(CFBundleGetMainBundle()), text, sizeof text,
                                 kCFStringEncodingUTF8));
  EXPECT_STREQ(text, "id.harvelt.morvel");
  // Two ways to have no identifier: first the bundle exists without one, then there is no bundle
  // at all, whatever identifier is given.
  sim().set_bundle_identifier(true, std::nullopt);
  EXPECT_EQ(CFBundleGetIdentifier(CFBundleGetMainBundle()), nullptr);
  sim().set_bundle_identifier(false, "id.harvelt.morvel");
  EXPECT_EQ(CFBundleGetMainBundle(), nullptr);
}

TEST_F(HostSimFoundation, SessionDictionaryCarriesTheLockEntryInTheScenariosForm) {
  CFStringRef key = CFStringCreateWithCString(kCGSSessionScreenIsLockedKey, kCFStringEncodingUTF8);
  struct Case {
    SessionEntry entry;
    CFTypeID type;  // 0: no entry
    std::int64_t value;
  };
  // The type of each entry decides which kind of object the dictionary holds, so a boolean true
  // and a number 7 must stay apart. Type 0 can stand for a missing entry because real type IDs
  // start at 1. The value for the string case is not compared.
  const Case cases[] = {
      {false, CFBooleanGetTypeID(), 0},
      {true, CFBooleanGetTypeID(), 1},
      {std::int64_t{7}, CFNumberGetTypeID(), 7},
      {std::int64_t{0}, CFNumberGetTypeID(), 0},
      {std::string("yes"), CFStringGetTypeID(), 0},
      {std::monostate{}, 0, 0},
  };
  for (const auto& c : cases) {
    sim().set_session_entry(c.entry);
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(CFGetTypeID(session), CFDictionaryGetTypeID());
    // Borrowed from the dictionary, so it is read before the session is released below and is not
    // released itself.
    CFTypeRef value = CFDictionaryGetValue(session, key);
    if (c.type == 0) {
      EXPECT_EQ(value, nullptr);
    } else {
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(CFGetTypeID(value), c.type);
      if (c.type == CFBooleanGetTypeID()) {
        EXPECT_EQ(CFBooleanGetValue(static_cast<CFBooleanRef>(value)), c.value != 0);
      }
      if (c.type == CFNumberGetTypeID()) {
        std::int64_t number = -1;
        EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number));
        EXPECT_EQ(number, c.value);
      }
    }
    CFRelease(session);
  }
  sim().set_screen_locked(true);
  // Without a session the copy gives null, even though the screen has just been marked as locked.
  sim().set_session_available(false);
  EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr);
  CFRelease(key);
  EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();
  EXPECT_TRUE(sim().misuse().empty());
}

TEST_F(HostSimFoundation, ReleasingWhatWasNotOwnedIsReported) {
  CFStringRef made = CFStringCreateWithCString("x", kCFStringEncodingUTF8);
  CFRelease(made);
  // The first release ended the string's life, so this one finds no live object. The release after
  // it hits a live object the system owns, which is why the two messages differ.
  CFRelease(made);
  CFRelease(CFBundleGetIdentifier(CFBundleGetMainBundle()));
  const auto misuse = sim().misuse();
  ASSERT_EQ(misuse.size(), 2u);
  EXPECT_EQ(misuse[0], "CFRelease: not a live object");
  EXPECT_EQ(misuse[1], "CFRelease: released an object owned by the system");
  // What the system owns survives a wrong release.
  char text[64];
  EXPECT_TRUE(CFStringGetCString(CFBundleGetIdentifier(CFBundleGetMainBundle()), text, sizeof text,
                                 kCFStringEncodingUTF8));
  // The misuse was caused on purpose, so the test leaves a fresh simulator behind.
  sim().reset();
}

TEST_F(HostSimFoundation, AutoreleasedObjectsLiveUntilTheirPoolIsPopped) {
  {
    AutoreleasePool outer;
    {
      AutoreleasePool inner;
      // The application and its identifier string are both autoreleased into the innermost pool.
      // The string counts as live until inner closes, and the check after that finds nothing left
      // although outer is still open.
      ASSERT_NE(NSRunningApplication_bundleIdentifier(NSWorkspace_frontmostApplication(NSWorkspace_sharedWorkspace())),
                nullptr);
      EXPECT_EQ(sim().leaks().strings, 1u);
    }
    EXPECT_TRUE(sim().leaks().none()) << sim().leaks().describe();
  }
  // Without a pool nothing is ever released.
  NSWorkspace_frontmostApplication(NSWorkspace_sharedWorkspace());
  // Counts the application object, which no pool took. The shared workspace does not add to the
  // number.
  EXPECT_EQ(sim().leaks().other_objects, 1u);
  // The value 3 did not come from a pool push, so the pop is reported as misuse.
  objc_autoreleasePoolPop(reinterpret_cast<void*>(3));
  EXPECT_EQ(sim().misuse().size(), 1u);
  sim().reset();
}

}  // namespace
