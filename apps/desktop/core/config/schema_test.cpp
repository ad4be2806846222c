/*
 * Checks the settings format in both directions: texts are turned into a ConfigFile and compared
 * by value or by exact error message, and records are turned back into text and compared byte for
 * byte or by size. Two helpers carry this traffic: load chains parse_settings_text and
 * load_config_file, and written wraps serialize. Loading does not apply the rules of a usable
 * file, so the test for those calls check on a record that has already loaded. The tests share no
 * mutable state, only the constant CANONICAL, and can run in any order.
 */
#include "config/schema.hpp"

#include <string>

#include <gtest/gtest.h>

#include "config/settings_text.hpp"

namespace {

using config::schema::ActionSpec;
using config::schema::ConfigFile;
using config::schema::Intensity;
using config::schema::MacroSpec;
using config::schema::ProfileId;
using config::schema::ProfileOverride;
using config::schema::SecondaryView;
using config::schema::SerializeError;
using config::schema::SlotSpec;
using config::schema::View;

// Parses and reads a settings text the way loading does.
std::expected<ConfigFile, std::string> load(std::string_view text) {
  // Parsing must come first, because it settles the byte-level rules (size, byte-order mark, NUL,
  // JSON syntax) before the record reader sees a value tree.
  auto value = config::schema::parse_settings_text(text);
  // Both stages report a ReadError; keeping just its message lets the tables below compare plain
  // strings, whichever stage refused the text.
  if (!value) return std::unexpected(value.error().message);
  // Going through load_config_file instead of ConfigFile::from_json matters: a text without the
  // key "onboarding" comes back with completed set to true.
  auto file = config::schema::load_config_file(*value);
  if (!file) return std::unexpected(file.error().message);
  return *file;
}

// If serialize fails, value() throws, so a test using this helper fails right there instead of
// comparing against a missing text.
std::string written(const ConfigFile& file) { return config::schema::serialize(file).value(); }

// Every key and section, with the nested records in several shapes.
constexpr std::string_view CANONICAL = R"({
  "version": 2,
  "profiles": {
    "general": {
      "rotate": {
        "kind": "appVolume",
        "app": "com.spotify.client"
      },
      "press": {
        "action": null,
        "label": "Nothing"
      }
    },
    "code": {
      "heldRotate": {
        "kind": "shortcuts",
        "cw": "Ctrl+Tab",
        "ccw": "Ctrl+Shift+Tab",
        "label": ""
      },
      "buttons": [
        {},
        {
          "press": {
            "action": {
              "kind": "macro",
              "id": "deploy"
            }
          }
        },
        {
          "hold": {
            "action": {
              "kind": "shortcut",
              "keys": "Meta+Shift+4"
            },
            "label": "Shot"
          }
        }
      ],
      "addedApps": [
        "dev.zed.zed"
      ]
    },
    "capcut": {
      "inPinCycle": true
    },
    "opencode": {}
  },
  "customProfiles": [
    {
      "id": "custom-1",
      "name": "Figma ✏️",
      "apps": [
        "com.figma.desktop"
      ],
      "inPinCycle": false,
      "bindings": {
        "rotate": {
          "kind": "systemVolume"
        },
        "removedApps": [
          "x"
        ]
      }
    }
  ],
  "macros": [
    {
      "id": "deploy",
      "name": "Deploy \"now\"",
      "steps": [
        {
          "kind": "action",
          "action": {
            "kind": "launch",
            "target": "com.apple.Terminal"
          }
        },
        {
          "kind": "delay",
          "ms": 65535
        }
      ]
    },
    {
      "id": "empty",
      "name": "",
      "steps": []
    }
  ],
  "display": {
    "defaultView": "media",
    "secondaryView": "cycle",
    "brightness": 3
  },
  "buddy": {
    "reactions": false,
    "intensity": "high"
  },
  "onboarding": {
    "completed": true,
    "accessibilityAsked": true
  },
  "updates": {
    "autoCheck": false,
    "skippedVersion": "1.4.0",
    "snoozed": {
      "version": "1.5.0",
      "at": 18446744073709551615
    }
  }
}
)";

TEST(SettingsText, AValidTextReadsAndIsWrittenBackByteForByte) {
  auto file = load(CANONICAL);
  ASSERT_TRUE(file.has_value()) << file.error();
  // Equality here also proves the profile order. The parsed tree holds its keys in byte order, so
  // "capcut" and "code" come before "general", yet the text must come out as general, code,
  // capcut, opencode. It also proves that the largest 64-bit value of "at" passes through without
  // rounding, that an empty label stays distinct from an absent one, and that the empty "opencode"
  // override is not dropped.
  EXPECT_EQ(written(*file), CANONICAL);

  // A default record has completed set to false. It survives the reload because the writer puts
  // out the "onboarding" key even for defaults; were that key left out, loading would turn the
  // flag to true and the second text would differ.
  const std::string defaults = written(ConfigFile{});
  EXPECT_EQ(written(load(defaults).value()), defaults);
}

TEST(SettingsText, AnyValidShapeIsWrittenInTheCanonicalForm) {
  // Keys out of order, positional sections and records, nulls for absent things.
  auto file = load(R"({"updates":[true,null,null],"onboarding":[true],"buddy":[true,"low"],
    "display":["clock","system"],"macros":[["m","M",[["delay",5]]]],"customProfiles":[["custom-9","N"]],
    "profiles":{"zoom":[null,null,null,{"action":["micMute"]}],"browser":{}},"version":2})");
  ASSERT_TRUE(file.has_value()) << file.error();
  // Absent values are written in two ways. The null positions of "zoom" vanish and only "hold",
  // its fourth position, remains, while "skippedVersion" and "snoozed" are kept as explicit nulls.
  // Positions missing at the end of an array take their defaults: "display" gave two values, so
  // brightness becomes 5, and "onboarding" gave one, so accessibilityAsked becomes false.
  EXPECT_EQ(written(*file), R"({
  "version": 2,
  "profiles": {
    "browser": {},
    "zoom": {
      "hold": {
        "action": {
          "kind": "micMute"
        }
      }
    }
  },
  "customProfiles": [
    {
      "id": "custom-9",
      "name": "N",
      "apps": [],
      "inPinCycle": false,
      "bindings": {}
    }
  ],
  "macros": [
    {
      "id": "m",
      "name": "M",
      "steps": [
        {
          "kind": "delay",
          "ms": 5
        }
      ]
    }
  ],
  "display": {
    "defaultView": "clock",
    "secondaryView": "system",
    "brightness": 5
  },
  "buddy": {
    "reactions": true,
    "intensity": "low"
  },
  "onboarding": {
    "completed": true,
    "accessibilityAsked": false
  },
  "updates": {
    "autoCheck": true,
    "skippedVersion": null,
    "snoozed": null
  }
}
)");
}

TEST(SettingsFile, OnlyAVersionGivesEveryDefaultAndCompletedSetup) {
  auto file = load(R"({"version":2})");
  ASSERT_TRUE(file.has_value());
  ConfigFile expected;
  // Completed setup is the single difference between a loaded version-only file and a default
  // record.
  expected.onboarding.completed = true;
  EXPECT_EQ(*file, expected);
  // The comparison above takes its expected values from the same defaults it tests, so it would
  // still pass if one of them changed. These lines fix the defaults as literal values.
  EXPECT_EQ(file->display.default_view, View::Buddy);
  EXPECT_EQ(file->display.secondary_view, SecondaryView::of(View::System));
  EXPECT_EQ(file->display.brightness, 5);
  EXPECT_TRUE(file->buddy.reactions);
  EXPECT_EQ(file->buddy.intensity, Intensity::Normal);
  EXPECT_FALSE(file->onboarding.accessibility_asked);
  EXPECT_TRUE(file->updates.auto_check);

  // A present onboarding key, even empty, takes the flags as given.
  EXPECT_EQ(load(R"({"version":2,"onboarding":{}})")->onboarding, config::schema::OnboardingState{});
  EXPECT_EQ(load(R"({"version":2,"onboarding":{"accessibilityAsked":true}})")->onboarding,
            (config::schema::OnboardingState{false, true}));
  // Read without the loading rule, a missing key is simply the default.
  auto plain = ConfigFile::from_json(nlohmann::json::parse(R"({"version":2})"));
  // This is the counterpart of the first case: the same text gives false here, which shows that
  // the completed flag comes from load_config_file and not from the record's own default.
  EXPECT_FALSE(plain->onboarding.completed);
  EXPECT_FALSE(config::schema::onboarding_key_present(nlohmann::json::parse(R"({"version":2})")));
  // The number 1 would not read as an onboarding section, but the question is about the key alone,
  // so its value does not matter.
  EXPECT_TRUE(config::schema::onboarding_key_present(nlohmann::json::parse(R"({"onboarding":1})")));
}

TEST(SettingsFile, ReadsSectionsInTheirShapes) {
  // Brightness may be left out of a display object, but the two views may not; the refusal table
  // below has the case with "secondaryView" missing.
  auto display = load(R"({"version":2,"display":{"defaultView":"clock","secondaryView":"cycle"}})");
  EXPECT_EQ(display->display.default_view, View::Clock);
  EXPECT_TRUE(display->display.secondary_view.is_cycle());
  EXPECT_EQ(display->display.brightness, 5);

  auto positional = load(R"({"version":2,"display":["clock","system"]})");
  EXPECT_EQ(positional->display, (config::schema::DisplaySettings{View::Clock, SecondaryView::of(View::System), 5}));

  auto updates = load(R"({"version":2,"updates":{"skippedVersion":null,"snoozed":null}})");
  // An explicit null reads the same as an absent key for both optional values, and the missing
  // "autoCheck" takes its default of true, so the result equals a default section.
  EXPECT_EQ(updates->updates, config::schema::UpdateSettings{});
  // The array form nests: the third position is the snooze record, itself given as version and
  // then time.
  auto snoozed = load(R"({"version":2,"updates":[true,"2.0.0",["2.1.0",1700000000]]})");
  EXPECT_EQ(snoozed->updates.skipped_version, "2.0.0");
  EXPECT_EQ(snoozed->updates.snoozed, (config::schema::UpdateSnooze{"2.1.0", 1700000000}));

  auto browser = load(R"({"version":2,"profiles":{"browser":{}}})");
  // An override without content still counts as an entry, so an empty object in the file is not
  // the same as no key at all.
  ASSERT_EQ(browser->profiles.size(), 1u);
  EXPECT_TRUE(browser->profiles.at(ProfileId::Browser).is_empty());
}

TEST(SettingsFile, RefusesWhatItDoesNotKnow) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  // Each message is compared in full, so the wording is part of the contract: two alternatives are
  // joined by "or", three or more follow "one of". Numbers are refused by form as well as by
  // range: 2.0 is not taken for 2, and 4294967296 is one past the largest 32-bit value. Words are
  // case-sensitive. A display array needs at least its two required views and at most three
  // values, so lengths 1 and 4 both fail, with different messages.
  const Case cases[] = {
      {R"({})", "missing field `version`"},
      {R"({"version":"2"})", "invalid type: string \"2\", expected u32"},
      {R"({"version":2.0})", "invalid type: floating point `2.0`, expected u32"},
      {R"({"version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"([2])", "invalid type: sequence, expected struct ConfigFile"},
      {R"({"version":2,"theme":"dark"})",
       "unknown field `theme`, expected one of `version`, `profiles`, `customProfiles`, `macros`, "
       "`display`, `buddy`, `onboarding`, `updates`"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"cycle","contrast":1}})",
       "unknown field `contrast`, expected one of `defaultView`, `secondaryView`, `brightness`"},
      {R"({"version":2,"buddy":{"reactions":true,"intensity":"low","mood":1}})",
       "unknown field `mood`, expected `reactions` or `intensity`"},
      {R"({"version":2,"onboarding":{"done":true}})",
       "unknown field `done`, expected `completed` or `accessibilityAsked`"},
      {R"({"version":2,"updates":{"channel":"beta"}})",
       "unknown field `channel`, expected one of `autoCheck`, `skippedVersion`, `snoozed`"},
      {R"({"version":2,"updates":{"snoozed":{"version":"1","at":1,"why":0}}})",
       "unknown field `why`, expected `version` or `at`"},
      {R"({"version":2,"updates":{"snoozed":{"version":"1"}}})", "missing field `at`"},
      {R"({"version":2,"updates":{"snoozed":{"version":"1","at":-5}}})",
       "invalid value: integer `-5`, expected u64"},
      {R"({"version":2,"display":{"defaultView":"clock"}})", "missing field `secondaryView`"},
      {R"({"version":2,"display":{"defaultView":"Clock","secondaryView":"cycle"}})",
       "unknown variant `Clock`, expected one of `buddy`, `clock`, `volume`, `media`, `system`"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"off"}})",
       "unknown variant `off`, expected one of `cycle`, `buddy`, `clock`, `volume`, `media`, `system`"},
      {R"({"version":2,"display":{"defaultView":1,"secondaryView":"cycle"}})",
       "invalid type: integer `1`, expected variant identifier"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"cycle","brightness":300}})",
       "invalid value: integer `300`, expected u8"},
      {R"({"version":2,"display":["clock"]})",
       "invalid length 1, expected struct DisplaySettings with 3 elements"},
      {R"({"version":2,"display":["clock","system",5,1]})",
       "invalid length 4, expected fewer elements in array"},
      {R"({"version":2,"display":null})", "invalid type: null, expected struct DisplaySettings"},
      {R"({"version":2,"buddy":{"reactions":"yes","intensity":"low"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"version":2,"buddy":{"reactions":true,"intensity":"max"}})",
       "unknown variant `max`, expected one of `low`, `normal`, `high`"},
      {R"({"version":2,"buddy":{"reactions":true}})", "missing field `intensity`"},
      {R"({"version":2,"profiles":{"Browser":{}}})",
       "unknown variant `Browser`, expected one of `general`, `browser`, `code`, `media`, `zoom`, "
       "`teams`, `capcut`, `photoshop`, `aftereffects`, `premiere`, `blender`, `claudecode`, `codex`, "
       "`opencode`"},
      {R"({"version":2,"profiles":[]})", "invalid type: sequence, expected a map"},
      {R"({"version":2,"profiles":{"code":{"rotation":null}}})",
       "unknown field `rotation`, expected one of `rotate`, `heldRotate`, `press`, `hold`, `buttons`, "
       "`addedApps`, `removedApps`, `inPinCycle`"},
      {R"({"version":2,"customProfiles":[{"id":"custom-1"}]})", "missing field `name`"},
      {R"({"version":2,"macros":[{"id":"m","name":"M","steps":[{"kind":"delay","ms":1.5}]}]})",
       "invalid type: floating point `1.5`, expected u16"},
      {R"({"version":2,"macros":{}})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto file = load(c.text);
    // This has to be an ASSERT, since calling error() on a result that holds a value is undefined.
    // It ends the whole test at the first text that is wrongly accepted, while a wrong message
    // below lets the remaining cases run.
    ASSERT_FALSE(file.has_value()) << c.text;
    EXPECT_EQ(file.error(), c.message) << c.text;
  }
}

TEST(SettingsFile, ChecksTheRulesOfAUsableFile) {
  struct Case {
    std::string_view text;
    std::string_view message;  // empty: usable
  };
  // These values are readable but may still be unusable. Brightness 0 and 6 fit in a byte and lie
  // just outside the steps 1 to 5, whereas 300 in the table above already fails while reading.
  // Versions 0 and 1 load as well, and check is what refuses them. A secondary view of "cycle"
  // passes beside any default view, because its code 0xFF equals none of the view indices 0 to 4.
  const Case cases[] = {
      {R"({"version":2})", ""},
      {R"({"version":1})", "unsupported config version"},
      {R"({"version":0})", "unsupported config version"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"system","brightness":1}})", ""},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"system","brightness":0}})",
       "unknown brightness step"},
      {R"({"version":2,"display":{"defaultView":"clock","secondaryView":"system","brightness":6}})",
       "unknown brightness step"},
      {R"({"version":2,"display":{"defaultView":"media","secondaryView":"media"}})",
       "the double-press view must differ from the default view"},
      {R"({"version":2,"display":{"defaultView":"media","secondaryView":"cycle"}})", ""},
  };
  for (const auto& c : cases) {
    auto file = load(c.text);
    // Loading must succeed first, so that a message compared below can only have come from check.
    ASSERT_TRUE(file.has_value()) << c.text;
    auto checked = file->check();
    // Success is mapped to an empty view, which lets one comparison cover both the usable and the
    // refused cases.
    EXPECT_EQ(checked ? std::string_view() : checked.error(), c.message) << c.text;
  }
}

TEST(SettingsText, RefusesBytesThatAreNotOneJsonValue) {
  EXPECT_FALSE(config::schema::parse_settings_text("\xEF\xBB\xBF{\"version\":2}").has_value());
  EXPECT_FALSE(config::schema::parse_settings_text("").has_value());
  EXPECT_FALSE(config::schema::parse_settings_text("{\"version\":2} {}").has_value());
  // Trailing commas, and comments in the next case, are extensions some JSON readers allow; the
  // settings format takes neither.
  EXPECT_FALSE(config::schema::parse_settings_text("{\"version\":2,}").has_value());
  EXPECT_FALSE(config::schema::parse_settings_text("{\"version\":2 /* two */}").has_value());
  // The byte C3 opens a two-byte UTF-8 sequence, but 28 is an ordinary parenthesis and not a
  // continuation byte, so the string is not valid UTF-8.
  EXPECT_FALSE(config::schema::parse_settings_text("{\"a\":\"\xC3\x28\"}").has_value());
  // A NUL ends nothing: the bytes after it are still part of the text.
  for (const std::string_view text : {std::string_view("{\"version\":2}\0junk", 18),
                                      std::string_view("{\"version\":2}\0", 14),
                                      std::string_view("{\"version\":2} \0 ", 16)}) {
    // The views above are built with explicit lengths because a view made from a bare literal
    // would stop at the NUL and hide the bytes under test. The length is printed on failure since
    // it tells the cases apart.
    EXPECT_FALSE(config::schema::parse_settings_text(text).has_value()) << text.size();
  }
  // Written as an escape inside a string, it is text like any other.
  EXPECT_TRUE(config::schema::parse_settings_text(R"({"a":"\u0000"})").has_value());
  // Whitespace around the value is plain JSON and stays allowed, unlike a second value or a NUL.
  EXPECT_TRUE(config::schema::parse_settings_text(" {\"version\":2}\n\n").has_value());

  // The largest accepted file, and one byte more.
  std::string text = R"({"version":2})";
  // Padding with spaces leaves the JSON value unchanged, so the size alone decides between the two
  // results: 262144 bytes pass and 262145 do not.
  text.resize(config::schema::MAX_SETTINGS_BYTES, ' ');
  EXPECT_TRUE(config::schema::parse_settings_text(text).has_value());
  text += ' ';
  EXPECT_FALSE(config::schema::parse_settings_text(text).has_value());
}

TEST(SettingsText, AKeyWrittenTwiceKeepsItsLastValue) {
  // The repetition is tried at the top level and inside a section, with another key between the
  // two in both places. The expected values, 2 and high, are the later ones; version 3 would also
  // load without complaint, so it takes the comparison below to tell which was kept.
  auto file = load(R"({"version":3,"buddy":{"intensity":"low","reactions":true,"intensity":"high"},"version":2})");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->version, 2u);
  EXPECT_EQ(file->buddy.intensity, Intensity::High);
}

TEST(SettingsText, ProfilesAreWrittenInProfileOrder) {
  ConfigFile file;
  // Opencode goes in first on purpose: the output has to follow the profile order and not the
  // order of insertion.
  file.profiles[ProfileId::Opencode].in_pin_cycle = true;
  file.profiles[ProfileId::Browser].added_apps = {"org.mozilla.firefox"};
  const std::string text = written(file);
  EXPECT_LT(text.find("\"browser\""), text.find("\"opencode\""));
  EXPECT_EQ(text.back(), '\n');
  // Together with the line above, this requires exactly one newline at the end.
  EXPECT_NE(text[text.size() - 2], '\n');
}

TEST(SettingsText, TheWrittenFileStaysWithinTheSizeLimit) {
  // Grow one macro name until the text before the newline is exactly one
  // byte short of the limit.
  ConfigFile file;
  file.macros.push_back(MacroSpec{"m", "", {}});
  // Measures the text with an empty name, less its final newline. Each 'x' then adds exactly one
  // byte, as that letter needs no escaping in JSON.
  const std::size_t base = written(file).size() - 1;
  // The text before the newline becomes 262143 bytes, which serialize accepts; the newline then
  // brings it to 262144, exactly the limit.
  file.macros[0].name.assign(config::schema::MAX_SETTINGS_BYTES - 1 - base, 'x');
  auto fits = config::schema::serialize(file);
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), config::schema::MAX_SETTINGS_BYTES);

  file.macros[0].name += 'x';
  // One more letter makes the text 262144 bytes before its newline. That would fit without the
  // newline, so this case shows that the newline is counted.
  EXPECT_EQ(config::schema::serialize(file).error(), SerializeError::TooLarge);
}

TEST(SettingsText, TextsThatAreNotUtf8AreWrittenWithReplacementCharacters) {
  ConfigFile file;
  // FF can never occur in valid UTF-8, so this name cannot be written as it stands.
  file.custom_profiles.push_back({"custom-1", "bad \xFF name", {}, false, {}});
  auto text = config::schema::serialize(file);
  ASSERT_TRUE(text.has_value());
  // EF BF BD is the UTF-8 form of the replacement character U+FFFD. The write succeeds but loses
  // the original byte, so a reload gives a different name from the one in the record.
  EXPECT_NE(text->find("bad \xEF\xBF\xBD name"), std::string::npos);
  // The replacement is what keeps the file readable: with the raw byte left in,
  // parse_settings_text would refuse the whole text.
  EXPECT_TRUE(load(*text).has_value());
}

TEST(SettingsText, SlotsWithoutActionsSurviveAWrite) {
  ConfigFile file;
  // A slot with a label and no action is a setting of its own, distinct from a slot that is
  // absent. CANONICAL shows it written with an explicit null action.
  file.profiles[ProfileId::Teams].press = SlotSpec{std::nullopt, "Off"};
  // Setting button 1 alone checks that positions hold: the empty buttons around it must still be
  // there after the reload, or the macro would move to another button.
  file.profiles[ProfileId::Teams].buttons[1].press = SlotSpec{ActionSpec{ActionSpec::Macro{"m"}}, std::nullopt};
  auto again = load(written(file));
  ASSERT_TRUE(again.has_value());
  // Comparing whole records also catches changes outside the slots, such as the setup flag, which
  // stays false because the written text contains its section.
  EXPECT_EQ(*again, file);
}

}  // namespace
