#include "config/store.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "config/resolve.hpp"
#include "config/store_test_fixture.hpp"
#include "desk/builtins.hpp"

namespace {

using config::ResolvedConfig;
using config::schema::ConfigFile;
using config::store::ConfigError;
using config::store::ConfigNotice;
using config::store::ConfigStore;
using config::testing::NOW_SECS;
using config::testing::NOW_SECS_TEXT;
using Names = std::set<std::string>;

constexpr std::string_view V1_FILE = R"({"version":1,"display":{"defaultView":"clock","secondaryView":"buddy","brightness":4}})";

class Store : public config::testing::StoreFolder {};

void expect_defaults(const ConfigStore& store) {
  EXPECT_EQ(store.file(), ConfigFile{});
  EXPECT_EQ(*store.resolved(), *ResolvedConfig::defaults());
  EXPECT_EQ(store.generation(), 0u);
}

TEST_F(Store, AMissingFolderOpensWithDefaultsAndTheFirstSaveCreatesIt) {
  std::filesystem::remove(dir);
  auto store = open();
  expect_defaults(store);
  EXPECT_EQ(store.notice(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir));

  ConfigFile next;
  next.display.brightness = 2;
  ASSERT_TRUE(store.save(next).has_value());
  EXPECT_EQ(names(), Names{"config.json"});
  EXPECT_EQ(get("config.json"), text_of(next));
  EXPECT_EQ(store.generation(), 1u);
  EXPECT_EQ(store.resolved()->brightness, 2);
}

TEST_F(Store, AnEmptyFolderOpensWithDefaultsAndWritesNothing) {
  auto store = open();
  expect_defaults(store);
  EXPECT_EQ(store.notice(), std::nullopt);
  EXPECT_EQ(names(), Names{});
}

TEST_F(Store, AValidFileIsTakenWithItsResolution) {
  ConfigFile file;
  file.buddy.reactions = false;
  file.onboarding.completed = true;
  put("config.json", text_of(file));
  put("config.json.tmp", "left over");
  auto store = open();
  EXPECT_EQ(store.file(), file);
  EXPECT_FALSE(store.resolved()->reactions);
  EXPECT_EQ(store.notice(), std::nullopt);
  EXPECT_EQ(names(), Names{"config.json"});
}

TEST_F(Store, AFileWrittenBeforeSetupExistedCountsAsSetUp) {
  put("config.json", R"({"version":2})");
  EXPECT_TRUE(open().file().onboarding.completed);
  put("config.json", R"({"version":2,"onboarding":{}})");
  EXPECT_FALSE(open().file().onboarding.completed);
}

TEST_F(Store, UnusableFilesAreMovedAsideAndDefaultsStandIn) {
  const struct {
    std::string_view name;
    std::string bytes;
  } cases[] = {
      {"larger than a settings file", std::string(300000, ' ')},
      {"not JSON", "{\"version\":2,"},
      {"a byte-order mark", "\xEF\xBB\xBF{\"version\":2}"},
      {"a NUL after the value, then junk", std::string("{\"version\":2}\0junk", 18)},
      {"a NUL after the value", std::string("{\"version\":2}\n\0", 15)},
      {"a NUL before the value", std::string("\0{\"version\":2}", 14)},
      {"an unknown key", R"({"version":2,"colour":"red"})"},
      {"version 1 with an unknown key", R"({"version":1,"colour":"red"})"},
      {"a version that is no integer", R"({"version":2.0})"},
      {"version 4294967296", R"({"version":4294967296})"},
      {"brightness 9", R"({"version":2,"display":{"defaultView":"clock","secondaryView":"cycle","brightness":9}})"},
      {"a rule of resolution", R"({"version":2,"profiles":{"general":{"addedApps":["x"]}}})"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    put("config.json", c.bytes);
    auto store = open();
    expect_defaults(store);
    EXPECT_EQ(store.notice(), ConfigNotice::RecoveredCorrupt) << c.name;
    EXPECT_EQ(names(), Names{"config.corrupt-" + NOW_SECS_TEXT + ".json"}) << c.name;
    EXPECT_EQ(get("config.corrupt-" + NOW_SECS_TEXT + ".json"), c.bytes) << c.name;
  }
}

TEST_F(Store, AFolderNamedLikeTheFileIsMovedAsideToo) {
  std::filesystem::create_directory(dir / "config.json");
  auto store = open();
  EXPECT_EQ(store.notice(), ConfigNotice::RecoveredCorrupt);
  EXPECT_TRUE(std::filesystem::is_directory(dir / ("config.corrupt-" + NOW_SECS_TEXT + ".json")));
  EXPECT_FALSE(has("config.json"));
}

TEST_F(Store, ANewerFileIsMovedAsideUnread) {
  const std::string newer = R"({"version":7,"somethingNew":[1,2,3]})";
  put("config.json", newer);
  auto store = open();
  expect_defaults(store);
  EXPECT_EQ(store.notice(), ConfigNotice::RecoveredNewerVersion);
  EXPECT_EQ(names(), Names{"config.v7-" + NOW_SECS_TEXT + ".json"});
  EXPECT_EQ(get("config.v7-" + NOW_SECS_TEXT + ".json"), newer);

  put("config.json", R"({"version":4294967295})");
  EXPECT_EQ(open().notice(), ConfigNotice::RecoveredNewerVersion);
  EXPECT_TRUE(has("config.v4294967295-" + NOW_SECS_TEXT + ".json"));
}

TEST_F(Store, AVersionOneFileIsCopiedAsideAndRewritten) {
  put("config.json", V1_FILE);
  auto store = open();
  EXPECT_EQ(store.notice(), ConfigNotice::Migrated);
  EXPECT_EQ(store.file().version, 2u);
  EXPECT_EQ(store.file().display.brightness, 4);
  EXPECT_TRUE(store.file().onboarding.completed);
  EXPECT_EQ(store.resolved()->default_view, config::schema::View::Clock);
  EXPECT_EQ(store.generation(), 0u);
  EXPECT_EQ(names(), (Names{"config.json", "config.v1.bak"}));
  EXPECT_EQ(get("config.v1.bak"), V1_FILE);
  EXPECT_EQ(get("config.json"), text_of(store.file()));

  // A second such file later finds the first copy's name taken.
  put("config.json", V1_FILE);
  EXPECT_EQ(open().notice(), ConfigNotice::Migrated);
  EXPECT_EQ(names(), (Names{"config.json", "config.v1.bak", "config.v1-1.bak"}));
}

TEST_F(Store, SetAsideNamesCountUpWithinOneSecond) {
  put("config.json", "x");
  (void)open();
  put("config.json", "y");
  (void)open();
  EXPECT_EQ(names(), (Names{"config.corrupt-" + NOW_SECS_TEXT + ".json", "config.corrupt-" + NOW_SECS_TEXT + "-1.json"}));
  EXPECT_EQ(get("config.corrupt-" + NOW_SECS_TEXT + "-1.json"), "y");
}

TEST_F(Store, PruningKeepsTheNewSetAsideFileAndTheFourNewestBeforeIt) {
  // Six earlier set-aside files, oldest first, and files pruning never touches.
  const Names earlier = {"config.corrupt-100.json", "config.v3-100-2.json", "config.corrupt-+200.json",
                         "config.corrupt-300-1.json", "config.x-400.json", "config.corrupt-500.json"};
  for (const auto& name : earlier) put(name, "old");
  const Names untouched = {"config.v1.bak", "config.before-reset.json", "config.corrupt-9-x.json",
                           "config.corrupt.json", "config.corrupt-1-2-3.json", "notes.json"};
  for (const auto& name : untouched) put(name, "keep");
  put("config.json", "damaged");
  EXPECT_EQ(open().notice(), ConfigNotice::RecoveredCorrupt);

  Names expected = untouched;
  expected.insert("config.corrupt-" + NOW_SECS_TEXT + ".json");
  for (const auto& name : {"config.corrupt-+200.json", "config.corrupt-300-1.json", "config.x-400.json",
                           "config.corrupt-500.json"}) {
    expected.insert(name);
  }
  EXPECT_EQ(names(), expected);
}

TEST_F(Store, SavesAreCheckedInOrderAndAFailureChangesNothing) {
  put("config.json", text_of(ConfigFile{}));
  auto store = open();
  const std::string before = get("config.json");

  const auto with = [](auto change) {
    ConfigFile file;
    change(file);
    return file;
  };
  const struct {
    std::string_view name;
    ConfigFile file;
    std::string expected;
  } cases[] = {
      {"version", with([](ConfigFile& f) { f.version = 3; f.display.brightness = 0; }), "unsupported config version"},
      {"brightness 0", with([](ConfigFile& f) { f.display.brightness = 0; }), "unknown brightness step"},
      {"brightness 6", with([](ConfigFile& f) { f.display.brightness = 6; }), "unknown brightness step"},
      {"same views", with([](ConfigFile& f) {
         f.display.secondary_view = config::schema::SecondaryView::of(f.display.default_view);
       }),
       "the double-press view must differ from the default view"},
      {"resolution", with([](ConfigFile& f) { f.profiles[config::schema::ProfileId::General].added_apps = {"x"}; }),
       "General matches the apps nothing else does"},
      {"too large", with([](ConfigFile& f) { f.updates.skipped_version = std::string(262144, 'v'); }),
       "Settings exceed the 256 KiB limit. Reduce macros or profile customizations and try again."},
  };
  for (const auto& c : cases) {
    auto saved = store.save(c.file);
    ASSERT_FALSE(saved.has_value()) << c.name;
    EXPECT_EQ(saved.error().message(), c.expected) << c.name;
    EXPECT_EQ(store.generation(), 0u) << c.name;
    EXPECT_EQ(store.file(), ConfigFile{}) << c.name;
    EXPECT_EQ(get("config.json"), before) << c.name;
    EXPECT_EQ(names(), Names{"config.json"}) << c.name;
  }
}

TEST_F(Store, ASavedRecordBecomesCurrentWithANewResolution) {
  auto store = open();
  const auto first = store.resolved();
  ConfigFile next;
  next.custom_profiles.push_back({.id = "custom-1", .name = " Work ", .apps = {"Com.Work"}, .in_pin_cycle = false,
                                  .bindings = {}});
  ASSERT_TRUE(store.save(next).has_value());
  EXPECT_EQ(store.generation(), 1u);
  EXPECT_EQ(store.file(), next);
  EXPECT_NE(store.resolved(), first);
  EXPECT_EQ(store.resolved()->profiles.back().name, "Work");
  // Holders of the earlier handle keep their view.
  EXPECT_EQ(*first, *ResolvedConfig::defaults());
  ASSERT_TRUE(store.save(next).has_value());
  EXPECT_EQ(store.generation(), 2u);
}

TEST_F(Store, AStoreWithoutADirectoryKeepsItsDefaultsInMemory) {
  auto store = ConfigStore::without_directory();
  expect_defaults(store);
  ConfigFile next;
  next.display.brightness = 3;
  for (const auto& result : {store.save(next), store.reset()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), "Settings cannot be stored on this computer.");
  }
  expect_defaults(store);
}

TEST_F(Store, ResetKeepsOnboardingAndACopyOfTheFileBefore) {
  put("config.json", "broken");
  auto store = open();
  ASSERT_EQ(store.notice(), ConfigNotice::RecoveredCorrupt);
  ConfigFile used;
  used.onboarding = {.completed = true, .accessibility_asked = true};
  used.macros.push_back(
      {.id = "m", .name = "M", .steps = {{config::schema::StepSpec::Action{{config::schema::ActionSpec::MicMute{}}}}}});
  used.custom_profiles.push_back({.id = "custom-1", .name = "A", .apps = {}, .in_pin_cycle = true, .bindings = {}});
  used.updates.auto_check = false;
  ASSERT_TRUE(store.save(used).has_value());
  const std::string before = get("config.json");

  ASSERT_TRUE(store.reset().has_value());
  ConfigFile expected;
  expected.onboarding = used.onboarding;
  EXPECT_EQ(store.file(), expected);
  EXPECT_EQ(*store.resolved(), *ResolvedConfig::defaults());
  EXPECT_EQ(store.generation(), 2u);
  EXPECT_EQ(store.notice(), std::nullopt);
  EXPECT_EQ(get("config.before-reset.json"), before);
  EXPECT_EQ(get("config.json"), text_of(expected));

  // A later reset replaces the earlier copy.
  ASSERT_TRUE(store.reset().has_value());
  EXPECT_EQ(get("config.before-reset.json"), text_of(expected));
  EXPECT_EQ(store.generation(), 3u);
}

TEST_F(Store, ResetWithoutAFileMakesNoCopy) {
  auto store = open();
  ASSERT_TRUE(store.reset().has_value());
  EXPECT_EQ(names(), Names{"config.json"});
  EXPECT_EQ(store.generation(), 1u);
}

// What a reset that failed, or was cut short, can leave on the disk, and
// what the next opening makes of it: the copy that holds what the settings
// file lost goes back in its place and the store opens on its settings;
// every other copy goes. This version's reset names its copy in a record
// until it has answered; an earlier version's kept no record, and its copy
// is taken for a kept one while no reset has finished since.
TEST_F(Store, OpeningPutsBackTheCopyAResetKept) {
  ConfigFile settings;
  settings.onboarding.completed = true;
  settings.display.brightness = 2;
  settings.updates.auto_check = false;
  const ConfigFile reset_defaults = reset_defaults_of(settings);
  ConfigFile older = settings;
  older.display.brightness = 3;
  const std::string kept = text_of(settings);
  const std::string debris = kept.substr(0, kept.size() / 2);
  const std::string copy = "config.before-reset.json.tmp";
  const std::string ours = "config.before-reset.json.pending";
  const std::string record = "config.unfinished-reset";
  const std::string corrupt = "config.corrupt-" + NOW_SECS_TEXT + ".json";
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::string recovered_from;
    Names left;
  } cases[] = {
      {"a reset cut short once its defaults were written, with its record",
       {{"config.json", text_of(reset_defaults)}, {ours, kept}, {record, ours + "\n"}}, ours, {"config.json"}},
      {"the same, beside the copy a reset that finished earlier left",
       {{"config.json", text_of(reset_defaults)},
        {"config.before-reset.json", text_of(older)},
        {ours, kept},
        {record, ours + "\n"}},
       ours,
       {"config.json", "config.before-reset.json"}},
      {"the record names the earlier of two copies, the later one left behind",
       {{"config.json", text_of(reset_defaults)},
        {ours, kept},
        {"config.before-reset-1.json.pending", text_of(older)},
        {record, ours + "\n"}},
       ours,
       {"config.json"}},
      {"the record names its copy beside an earlier version's",
       {{"config.json", text_of(reset_defaults)}, {ours, kept}, {copy, text_of(older)}, {record, ours + "\n"}},
       ours,
       {"config.json"}},
      {"a reset cut short once its defaults were written",
       {{"config.json", text_of(reset_defaults)}, {copy, kept}}, copy, {"config.json"}},
      {"no settings file (an earlier version removed it when writing the copy back failed)",
       {{copy, kept}}, copy, {"config.json"}},
      {"a write of the copy over the file that failed half way",
       {{"config.json", debris}, {copy, kept}}, copy, {"config.json", corrupt}},
      {"two copies kept by failed resets, the later one stepped around the first",
       {{"config.json", text_of(reset_defaults)}, {copy, text_of(older)}, {"config.before-reset-1.json.tmp", kept}},
       "config.before-reset-1.json.tmp", {"config.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : names()) std::filesystem::remove(dir / name);
    for (const auto& [name, bytes] : c.files) put(name, bytes);
    auto store = open();
    EXPECT_EQ(store.file(), settings);
    EXPECT_EQ(store.resolved()->brightness, 2);
    EXPECT_EQ(store.recovered_copy(), (config::store::RecoveredCopy{dir / c.recovered_from, true}));
    EXPECT_EQ(store.notice(), std::nullopt) << "the store is not on the defaults";
    EXPECT_EQ(get("config.json"), kept);
    EXPECT_EQ(names(), c.left);
    if (c.left.contains(corrupt)) {
      EXPECT_EQ(get(corrupt), debris);
    }
  }
}

// Copies that hold nothing the settings file lacks (an empty one, a whole
// copy of the file from a reset that failed before writing its defaults,
// one a later save superseded, one that is no settings at all, one of this
// version that no record names) are removed at opening, and so is a record
// whose copy is gone or that names none with no copy beside it; the file is
// opened untouched. (Beside a record that names no copy, which copy a reset
// kept cannot be told: see store_record_test.cpp.)
TEST_F(Store, OpeningRemovesCopiesThatHoldNothingTheFileLacks) {
  ConfigFile settings;
  settings.onboarding.completed = true;
  settings.display.brightness = 2;
  ConfigFile saved_since = settings;
  saved_since.display.brightness = 4;
  const ConfigFile reset_defaults = reset_defaults_of(settings);
  const std::string copy = "config.before-reset.json.tmp";
  const std::string ours = "config.before-reset.json.pending";
  const std::string record = "config.unfinished-reset";
  const struct {
    const char* name;
    ConfigFile on_disk;
    std::map<std::string, std::string> copies;
  } cases[] = {
      {"a copy of this version that no record names, beside a reset's defaults",
       reset_defaults,
       {{ours, text_of(settings)}}},
      {"a record whose copy is gone (its reset finished)", reset_defaults, {{record, ours + "\n"}}},
      {"a record that names the settings file", reset_defaults, {{record, "config.json\n"}}},
      {"an empty copy", settings, {{copy, ""}}},
      {"a whole copy of the file", settings, {{copy, text_of(settings)}}},
      {"a copy a save has superseded", saved_since, {{copy, text_of(settings)}}},
      {"a copy that is no settings, beside a reset's defaults", reset_defaults, {{copy, "{\"version\":2,"}}},
      {"a copy of the defaults, beside them", reset_defaults, {{copy, text_of(reset_defaults)}}},
      {"copies that earlier resets stepped around",
       settings,
       {{copy, text_of(settings)}, {"config.before-reset-1.json.tmp", text_of(settings)},
        {"config.before-reset-2.json.tmp", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& name : names()) std::filesystem::remove(dir / name);
    put("config.json", text_of(c.on_disk));
    for (const auto& [name, bytes] : c.copies) put(name, bytes);
    auto store = open();
    EXPECT_EQ(store.file(), c.on_disk);
    EXPECT_EQ(store.recovered_copy(), std::nullopt);
    EXPECT_EQ(get("config.json"), text_of(c.on_disk));
    EXPECT_EQ(names(), Names{"config.json"});
  }
}

// A copy an earlier version left (it kept no record of its resets' copies and
// did not always remove them) beside the defaults of a reset that finished
// since: that reset's answer stands, and the copy, which may be older than
// what it left, is set aside with the unusable files, never put back.
TEST_F(Store, AnEarlierVersionsCopyBesideAResetThatFinishedIsSetAsideNotPutBack) {
  ConfigFile older;
  older.onboarding.completed = true;
  older.display.brightness = 2;
  ConfigFile before_reset = older;
  before_reset.display.brightness = 4;
  const ConfigFile reset_defaults = reset_defaults_of(older);
  const std::string set_aside = "config.reset-" + NOW_SECS_TEXT + ".json";
  for (const std::string copy : {"config.before-reset.json.tmp", "config.before-reset-2.json.tmp"}) {
    SCOPED_TRACE(copy);
    for (const auto& name : names()) std::filesystem::remove(dir / name);
    put("config.json", text_of(reset_defaults));
    put("config.before-reset.json", text_of(before_reset));
    put(copy, text_of(older));
    auto store = open();
    EXPECT_EQ(store.file(), reset_defaults);
    EXPECT_EQ(store.recovered_copy(), std::nullopt);
    EXPECT_EQ(get("config.json"), text_of(reset_defaults));
    EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json", set_aside}));
    EXPECT_EQ(get(set_aside), text_of(older));
  }
}

// Copies left beside the file while the program runs (ones that could not be
// removed when their reset failed) go with the next reset, whose own copy
// then takes the first name rather than the next free one.
TEST_F(Store, AResetRemovesTheCopiesEarlierResetsLeft) {
  ConfigFile settings;
  settings.display.brightness = 2;
  put("config.json", text_of(settings));
  auto store = open();
  put("config.before-reset.json.tmp", text_of(settings));
  put("config.before-reset-1.json.tmp", "");
  ASSERT_TRUE(store.reset().has_value());
  EXPECT_EQ(get("config.before-reset.json"), text_of(settings));
  EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json"}));
}

TEST_F(Store, SkippingAVersionClearsTheSnooze) {
  auto store = open();
  ConfigFile snoozed;
  snoozed.updates.snoozed = config::schema::UpdateSnooze{.version = "1.5.0", .at = 1};
  ASSERT_TRUE(store.save(snoozed).has_value());
  const auto edited = store.edited({.version = "1.5.0"});
  EXPECT_EQ(edited.updates.skipped_version, "1.5.0");
  EXPECT_EQ(edited.updates.snoozed, std::nullopt);
  EXPECT_EQ(store.file(), snoozed);
}

// A version-1 file that resolves but whose current form would be too large
// to write: opening makes no copy (it would make one at every start) and
// owes it to the first save instead.
TEST_F(Store, AnOlderFileThatCannotBeRewrittenIsCopiedOnlyByTheFirstSave) {
  nlohmann::json top = {{"version", 1}};
  int next_app = 0;
  const auto apps = [&] {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < 32; ++i) {
      std::string app;
      for (int c = 0; c < 89; ++c) app += "\u4E2D";
      list.push_back(app + "-" + std::to_string(next_app++));
    }
    return list;
  };
  for (std::size_t id = 1; id < config::schema::PROFILE_ID_COUNT; ++id) {
    top["profiles"][config::schema::PROFILE_ID_WORDS[id]] = {{"addedApps", apps()}};
  }
  for (int c = 0; c < 16; ++c) {
    top["customProfiles"].push_back({{"id", "custom-" + std::to_string(c)}, {"name", "C"}, {"apps", apps()}});
  }
  const std::string v1 = top.dump();
  ASSERT_LE(v1.size(), config::schema::MAX_SETTINGS_BYTES);

  put("config.json", v1);
  for (int start = 0; start < 2; ++start) {
    auto store = open();
    EXPECT_EQ(store.notice(), std::nullopt);
    EXPECT_EQ(store.pending().kind, config::store::Backup::Kind::OlderVersion);
    EXPECT_EQ(store.file().custom_profiles.size(), 16u);
    EXPECT_EQ(names(), Names{"config.json"});
    EXPECT_EQ(get("config.json"), v1);
  }

  auto store = open();
  ASSERT_FALSE(config::store::serialize(store.file()).has_value());
  ASSERT_TRUE(store.save(ConfigFile{}).has_value());
  EXPECT_EQ(store.notice(), ConfigNotice::Migrated);
  EXPECT_EQ(names(), (Names{"config.json", "config.v1.bak"}));
  EXPECT_EQ(get("config.v1.bak"), v1);
}

// The file layer's copy on the computer's own file system. A copy over a
// file that fails must leave that file where it was: the store writes a
// reset's copy back over the settings file this way, and a settings file
// that vanished with the failure took the user's settings with it.
class SystemCopy : public config::testing::StoreFolder {};

// Writes past `bytes` in any file fail (EFBIG) for as long as this lives, as
// a full disk would stop them; the signal that would end the process is
// ignored meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &before_), 0);
    rlimit limited = before_;
    limited.rlim_cur = bytes;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    signal_before_ = ::signal(SIGXFSZ, SIG_IGN);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::signal(SIGXFSZ, signal_before_);
  }

 private:
  rlimit before_{};
  sighandler_t signal_before_ = SIG_DFL;
};

TEST_F(SystemCopy, AReplacingCopyLeavesExactlyTheSourcesBytes) {
  const std::string source(5000, 's');
  const struct {
    const char* name;
    std::optional<std::string> target;
  } cases[] = {
      {"over a longer file", std::string(9000, 'o')},
      {"over a shorter file", std::string(10, 'o')},
      {"where there was no file", std::nullopt},
  };
  put("source", source);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "target");
    if (c.target) put("target", *c.target);
    ASSERT_TRUE(config::store::system_files().copy(dir / "source", dir / "target", true).has_value());
    EXPECT_EQ(get("target"), source);
  }
}

// Only a regular file is written over in place: a link there (to a file
// outside the folder) or a fifo fails the copy, and nothing reaches what
// either leads to.
TEST_F(SystemCopy, AReplacingCopyWritesOverNothingButARegularFile) {
  put("source", "the settings");
  const auto outside = root / "notes";
  std::ofstream(outside) << "the user's notes";
  std::filesystem::create_symlink(outside, dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A reader, so that an opening that waits for one does not wait.
  const int reader = ::open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  for (const char* target : {"link", "fifo"}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(config::store::system_files().copy(dir / "source", dir / target, true).has_value());
  }
  EXPECT_EQ(slurp(outside), "the user's notes");
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
  char buffer[64];
  EXPECT_EQ(::read(reader, buffer, sizeof buffer), 0) << "bytes went into the fifo";
  ::close(reader);
}

// However a copy fails, a file it was writing over stays (with its old bytes
// while nothing was written over them); a file it created is removed again.
TEST_F(SystemCopy, AFailedCopyRemovesOnlyAFileItCreated) {
  constexpr rlim_t LIMIT = 4096;
  const std::string source(3 * LIMIT, 's');
  const std::string old = "the settings before";
  put("source", source);
  std::filesystem::create_directory(dir / "a folder");
  const struct {
    const char* name;
    const char* from;
    bool limited;
    bool replace;
    bool existed;
    // What the target holds afterwards; none when it must be gone.
    std::optional<std::string> left;
  } cases[] = {
      {"the source cannot be read, over a file", "a folder", false, true, true, old},
      {"the source cannot be read, into a new file", "a folder", false, true, false, std::nullopt},
      {"the source cannot be read, exclusively", "a folder", false, false, false, std::nullopt},
      {"the disk fills half way, over a file", "source", true, true, true, source.substr(0, LIMIT)},
      {"the disk fills half way, into a new file", "source", true, true, false, std::nullopt},
      {"the disk fills half way, exclusively", "source", true, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir / "target");
    if (c.existed) put("target", old);
    std::optional<FileSizeLimit> limit;
    if (c.limited) limit.emplace(LIMIT);
    const auto copied = config::store::system_files().copy(dir / c.from, dir / "target", c.replace);
    limit.reset();
    ASSERT_FALSE(copied.has_value());
    ASSERT_EQ(has("target"), c.left.has_value());
    if (c.left) {
      EXPECT_EQ(get("target"), *c.left);
    }
  }
}

}  // namespace
