/*
 * Compares configuration records with exact JSON text, so key order, nulls and spelling all count.
 * Records are built by hand or from settings values, turned into JSON by to_json and compared as
 * dumped strings. The last two tests go the other way, from words to view values, and pin which
 * wrong word is reported first. The tests share no state.
 */
#include "ipc/dto/config.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using config::schema::ActionSpec;
using config::schema::RotateSpec;
using config::schema::SecondaryView;
using config::schema::View;
using ipc::dto::SlotDto;

TEST(ConfigDto, TheWholeRecordWithKeysInOrderNullsAndTheBarePin) {
  // The four values are action, label, deviceLabel and overridden. An absent label is written as
  // null, while the empty deviceLabel stays an empty string, so the two slots together show a
  // mix-up of null and empty text.
  SlotDto unbound{std::nullopt, "Spare", "", false};
  SlotDto play{ActionSpec{ActionSpec::PlayPause{}}, std::nullopt, "Play/Pause", false};
  ipc::dto::ProfileConfigDto profile{
      .id = "browser",
      .name = "Browser",
      .custom = false,
      .in_pin_cycle = true,
      .apps = {"com.apple.safari", "org.mozilla.firefox"},
      .rotate = {RotateSpec{RotateSpec::SystemVolume{}}, "Volume", false},
      .held_rotate = RotateSpec{RotateSpec::Shortcuts{"Ctrl+Tab", "Ctrl+Shift+Tab", "Tabs"}},
      .held_rotate_overridden = true,
      .press = play,
      .hold = {ActionSpec{ActionSpec::Shortcut{"Meta+W"}}, "Close", "Close", true},
      .buttons = {ipc::dto::ButtonDto{play, unbound}, ipc::dto::ButtonDto{play, ipc::dto::PinHold{}},
                  ipc::dto::ButtonDto{unbound, SlotDto{ActionSpec{ActionSpec::Macro{"m1"}}, std::nullopt, "Morning",
                                                       true}}},
  };
  config::schema::MacroSpec macro{"m1", "Morning", {{config::schema::StepSpec::Delay{50}}}};
  ipc::dto::ConfigDto record{
      .version = 2,
      .revision = 7,
      .notice = ipc::dto::ConfigNoticeDto::RecoveredNewerVersion,
      .profiles = {profile},
      .macros = {macro},
      .display = ipc::dto::display_settings_dto({View::Clock, SecondaryView::cycle(), 3}),
      .buddy = {false, config::schema::Intensity::High},
  };
  const std::string play_json =
      R"({"action":{"kind":"playPause"},"label":null,"deviceLabel":"Play/Pause","overridden":false})";
  const std::string unbound_json = R"({"action":null,"label":"Spare","deviceLabel":"","overridden":false})";
  // The second button's hold is the bare string "pin" where the other two have an object, so
  // whatever reads this JSON must accept both shapes under hold.
  EXPECT_EQ(ipc::dto::to_json(record).dump(),
            R"({"version":2,"revision":7,"notice":"recoveredNewerVersion","profiles":[{"id":"browser",)"
            R"("name":"Browser","custom":false,"inPinCycle":true,"apps":["com.apple.safari","org.mozilla.firefox"],)"
            R"("rotate":{"spec":{"kind":"systemVolume"},"deviceLabel":"Volume","overridden":false},)"
            R"("heldRotate":{"kind":"shortcuts","cw":"Ctrl+Tab","ccw":"Ctrl+Shift+Tab","label":"Tabs"},)"
            R"("heldRotateOverridden":true,"press":)" +
                play_json +
                R"(,"hold":{"action":{"kind":"shortcut","keys":"Meta+W"},"label":"Close","deviceLabel":"Close",)"
                R"("overridden":true},"buttons":[{"press":)" +
                play_json + R"(,"hold":)" + unbound_json + R"(},{"press":)" + play_json +
                R"(,"hold":"pin"},{"press":)" + unbound_json +
                R"(,"hold":{"action":{"kind":"macro","id":"m1"},"label":null,"deviceLabel":"Morning",)"
                R"("overridden":true}}]}],"macros":[{"id":"m1","name":"Morning","steps":[{"kind":"delay","ms":50}]}],)"
                R"("display":{"defaultView":"clock","secondaryView":"cycle","brightness":3},)"
                R"("buddy":{"reactions":false,"intensity":"high"}})");

  // Cleared values must keep their keys and be written as null. heldRotateOverridden stays true
  // with no heldRotate, so the flag is not worked out from the value being there.
  record.notice.reset();
  record.profiles.front().held_rotate.reset();
  auto json = ipc::dto::to_json(record).dump();
  EXPECT_NE(json.find(R"("revision":7,"notice":null,"profiles")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("heldRotate":null,"heldRotateOverridden":true)"), std::string::npos) << json;
}

TEST(ConfigDto, NoticeWordsAndDisplayFromTheSettings) {
  EXPECT_EQ(ipc::dto::word(ipc::dto::ConfigNoticeDto::RecoveredCorrupt), "recoveredCorrupt");
  EXPECT_EQ(ipc::dto::word(ipc::dto::ConfigNoticeDto::Migrated), "migrated");
  EXPECT_EQ(ipc::dto::word(ipc::dto::ConfigNoticeDto::BackupFailed), "backupFailed");
  EXPECT_EQ(ipc::dto::word(ipc::dto::ConfigNoticeDto::SettingsSetAside), "settingsSetAside");
  // A secondary view that holds one fixed view is written as that view's own word, here system,
  // while the cycling choice in the whole-record test is written as cycle.
  config::schema::DisplaySettings display{View::Media, SecondaryView::of(View::System), 1};
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::display_settings_dto(display)).dump(),
            R"({"defaultView":"media","secondaryView":"system","brightness":1})");
  EXPECT_EQ(ipc::dto::to_json(ipc::dto::buddy_settings_dto({true, config::schema::Intensity::Low})).dump(),
            R"({"reactions":true,"intensity":"low"})");
}

TEST(ConfigDto, ItsDisplayDefaultsAreTheSettingsOwn) {
  // A display record cannot be made without stating its values, so ConfigDto has to supply them
  // itself. The checks below compare them with literals and with a default DisplaySettings, so a
  // change on one side alone fails.
  static_assert(!std::is_default_constructible_v<ipc::dto::DisplaySettingsDto>);
  const ipc::dto::ConfigDto record;
  EXPECT_EQ(record.display.default_view, View::Buddy);
  EXPECT_EQ(record.display.secondary_view, SecondaryView::of(View::System));
  EXPECT_EQ(record.display.brightness, 5);
  EXPECT_EQ(record.display, ipc::dto::display_settings_dto(config::schema::DisplaySettings{}));
}

TEST(DisplayTokens, ViewWordsExactly) {
  EXPECT_EQ(ipc::dto::display_mode_from_token("buddy"), View::Buddy);
  EXPECT_EQ(ipc::dto::display_mode_from_token("clock"), View::Clock);
  EXPECT_EQ(ipc::dto::display_mode_from_token("volume"), View::Volume);
  EXPECT_EQ(ipc::dto::display_mode_from_token("media"), View::Media);
  EXPECT_EQ(ipc::dto::display_mode_from_token("system"), View::System);
  // Near misses give no value: case counts and nothing is trimmed. The word cycle is refused
  // because it is a secondary choice and not a view.
  for (const char* word : {"Clock", "cycle", "", " clock", "clock\n"}) {
    EXPECT_EQ(ipc::dto::display_mode_from_token(word), std::nullopt) << word;
  }
}

TEST(DisplayTokens, SettingsFromTheTwoWordsInTheirOrderOfChecks) {
  struct Case {
    const char* default_view;
    const char* double_press;
    std::expected<ipc::dto::DisplayViews, std::string> expected;
  };
  // The rows fix which error wins. The pair nope and nope is unknown twice and equal too, yet the
  // default view is reported. The pair cycle and clock fails on its first word, although cycle is
  // accepted as a double-press word in the first row.
  const Case cases[] = {
      {"clock", "cycle", ipc::dto::DisplayViews{View::Clock, SecondaryView::cycle()}},
      {"buddy", "system", ipc::dto::DisplayViews{View::Buddy, SecondaryView::of(View::System)}},
      {"clock", "clock", std::unexpected("the double-press view must differ from the default view")},
      {"Clock", "cycle", std::unexpected("unknown default view")},
      {"cycle", "clock", std::unexpected("unknown default view")},
      {"nope", "nope", std::unexpected("unknown default view")},
      {"clock", "Cycle", std::unexpected("unknown double-press view")},
      {"clock", "", std::unexpected("unknown double-press view")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ipc::dto::display_settings_from_tokens(c.default_view, c.double_press), c.expected)
        << c.default_view << " / " << c.double_press;
  }
}

}  // namespace
