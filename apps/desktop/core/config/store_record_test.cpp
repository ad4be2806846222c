// What is planted at the names of the store's own files (a link, a folder, a
// damaged record of the reset under way, a record naming what cannot be a
// copy) and what opening could not judge or remove: through the store and its
// fault layer, each session ends in a restart that opens on the settings its
// last answer left, with the settings a reset kept still on the disk, nothing
// set aside pruned by the store that set it aside, nothing written outside
// the folder and nothing but the store's own regular files renamed into
// place. Every file holding settings other than those in use that the store
// set aside on the way is named, with the notice.

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/faulty_files.hpp"
#include "config/store.hpp"
#include "config/store_test_fixture.hpp"

namespace {

namespace fs = std::filesystem;

using config::schema::ConfigFile;
using config::store::ConfigNotice;
using config::store::ConfigStore;
using config::testing::FaultyFiles;
using config::testing::NOW_SECS_TEXT;
using config::testing::RECORD;
using config::testing::WRITE_FAILED;
using config::testing::answer;
using Names = std::set<std::string>;

const std::string TEMP = "config.json.tmp";
const std::string COPY = "config.before-reset.json.pending";
const std::string COPY_1 = "config.before-reset-1.json.pending";
const std::string COPY_2 = "config.before-reset-2.json.pending";
const std::string EARLIER_COPY = "config.before-reset.json.tmp";
const std::string BEFORE_RESET = "config.before-reset.json";
// Where a copy, and a thing at the record's name, are set aside.
const std::string COPY_SET_ASIDE = "config.reset-" + NOW_SECS_TEXT + ".json";
const std::string RECORD_SET_ASIDE = "config.unfinished-" + NOW_SECS_TEXT + ".json";
// Where the K-th copy after the first is set aside within the same second.
std::string copy_set_aside(int k) { return "config.reset-" + NOW_SECS_TEXT + "-" + std::to_string(k) + ".json"; }

class StoreRecord : public config::testing::StoreFolder {
 protected:
  void SetUp() override {
    StoreFolder::SetUp();
    settings.onboarding.completed = true;
    settings.display.brightness = 2;
    defaults = reset_defaults_of(settings);
    saved = settings;
    saved.display.brightness = 4;
    older = settings;
    older.display.brightness = 3;
    outside = root / "elsewhere";
  }

  // Every file below `outside`, with its bytes.
  std::map<std::string, std::string> outside_files() const {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      found[fs::relative(entry.path(), outside).string()] = slurp(entry.path());
    }
    return found;
  }

  // A reset's defaults in the settings file, which lost `settings`; the copy
  // beside them holds those.
  void lost_to_a_reset() const {
    put("config.json", text_of(defaults));
    put(COPY, text_of(settings));
  }

  // A file outside the folder that a link in it points to.
  fs::path outside_file(std::string_view name, std::string_view bytes) const {
    const fs::path file = outside / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }

  void link(const std::string& name, const fs::path& target) const { fs::create_symlink(target, dir / name); }

  ConfigFile settings;
  ConfigFile defaults;
  ConfigFile saved;
  ConfigFile older;
  fs::path outside;
};

TEST_F(StoreRecord, ARestartOpensOnWhatTheLastAnswerLeftWithNothingWrittenThroughALinkOrLost) {
  using Session = std::function<ConfigFile(ConfigStore&, FaultyFiles&)>;
  // The layouts most rows start from: the user's settings in the file, or
  // lost to a reset's defaults with the copy that holds them beside them,
  // named by the record (or by the bytes given).
  const auto settings_in_use = [&] { put("config.json", text_of(settings)); };
  const auto lost_with_record = [&](std::string record) {
    return [&, record] {
      put("config.json", text_of(defaults));
      put(COPY, text_of(settings));
      put(RECORD, record);
    };
  };
  // A session of one reset, or one save, that answers done; after `first`.
  const auto resets = [&](std::function<void()> first = [] {}) -> Session {
    return [&, first](ConfigStore& store, FaultyFiles&) {
      first();
      EXPECT_EQ(answer(store.reset()), "done");
      return defaults;
    };
  };
  const auto saves = [&](std::function<void()> first = [] {}) -> Session {
    return [&, first](ConfigStore& store, FaultyFiles&) {
      first();
      EXPECT_EQ(answer(store.save(saved)), "done");
      return saved;
    };
  };
  // A session that only opens, on the settings given.
  const auto opens_on = [](ConfigFile in_use) -> Session {
    return [in_use](ConfigStore&, FaultyFiles&) { return in_use; };
  };
  const Session opens_only = opens_on(defaults);
  // A reset kept the settings aside (nothing could be written once its
  // defaults were in), then a save of exactly those defaults, whose removal
  // of the copy and of the record fail, and, with `pinned`, every rename of
  // the copy too; it answers `answered`.
  const auto saves_after_a_kept_reset = [&](bool pinned, std::string answered) -> Session {
    return [&, pinned, answered](ConfigStore& store, FaultyFiles& f) {
      f.turn_read_only_after_the_next_replace(true);
      const auto reset = store.reset();
      EXPECT_TRUE(!reset && reset.error().kind() == config::store::ConfigError::Kind::KeptAside);
      f = FaultyFiles{};
      f.refuse_remove = [](const fs::path& path) { return path.filename() == COPY || path.filename() == RECORD; };
      if (pinned) f.refuse_rename = [](const fs::path& from, const fs::path&) { return from.filename() == COPY; };
      EXPECT_EQ(answer(store.save(defaults)), answered);
      return store.file();
    };
  };
  const auto folder_at_the_record = [&] { fs::create_directory(dir / RECORD); };
  const auto saves_and_resets = [&](std::function<void()> first = [] {}) -> Session {
    return [&, first](ConfigStore& store, FaultyFiles&) {
      first();
      EXPECT_EQ(answer(store.save(saved)), "done");
      EXPECT_EQ(answer(store.reset()), "done");
      return defaults;
    };
  };
  const std::string names_copy = COPY + "\n";
  // A reset's defaults in the file, and the copy that holds what it lost at
  // the next name, beside a record naming the first name, where `planted`
  // puts something that is no copy.
  const auto named_copy_is_no_file = [&](std::function<void()> planted) {
    return [&, planted] {
      put("config.json", text_of(defaults));
      put(COPY_1, text_of(settings));
      put(RECORD, names_copy);
      planted();
    };
  };
  // Six copies beside a record cut short: the latest, which opening sets
  // aside first, holds what the file lost; the others are empty.
  const auto six_copies = [&](std::string file) {
    return [&, file] {
      put("config.json", file);
      put(RECORD, "");
      for (int k = 1; k <= 4; ++k) put("config.before-reset-" + std::to_string(k) + ".json.pending", "");
      put(COPY, "");
      put("config.before-reset-5.json.pending", text_of(settings));
    };
  };
  // The settings of a version-1 file, which opening migrates.
  std::string version_one = text_of(settings);
  ASSERT_NE(version_one.find("\"version\": 2"), std::string::npos);
  version_one.replace(version_one.find("\"version\": 2"), 12, "\"version\": 1");
  const std::string newer = R"({"version":3,"display":{"brightness":9}})";
  const std::vector<std::string> six_set_aside = {COPY_SET_ASIDE,    copy_set_aside(1), copy_set_aside(2),
                                                  copy_set_aside(3), copy_set_aside(4), copy_set_aside(5)};
  const auto with = [](std::vector<std::string> names, std::vector<std::string> more) {
    Names all(names.begin(), names.end());
    all.insert(more.begin(), more.end());
    return all;
  };
  // A folder listing that fails while the store opens, like an unreadable file.
  const std::string folder = dir.filename().string();

  const struct {
    const char* name;
    // Lays out the folder, and the files outside it, before the first start.
    std::function<void()> before;
    // A file no read reaches, or a folder no listing, while the store opens,
    // as on a disk that fails for a moment; readable again once it has opened.
    std::string unreadable;
    // What happens in the session; the settings its last answer left.
    Session session;
    // The folder after the restart, and what some of its files hold.
    Names left;
    std::map<std::string, std::string> holding;
    // The files the store told the user it set settings aside in, by the
    // session's end; the notice is then SettingsSetAside, unless the file's
    // own notice (`file_notice`) says more.
    Names told = {};
    std::optional<ConfigNotice> file_notice = std::nullopt;
    // A file opening's one attempt to remove fails, as on a disk that
    // refuses it for a moment; it is removable again once it has opened.
    std::string unremovable = "";
  } rows[] = {
      {"a link at the record to a file opening cannot read (over 256 KiB), then a reset",
       [&] {
         settings_in_use();
         link(RECORD, outside_file("large", std::string(360000, 'x')));
       },
       "", resets(), {"config.json", BEFORE_RESET, RECORD_SET_ASIDE}, {{BEFORE_RESET, text_of(settings)}}},
      {"a link planted at the record while the program runs, then a reset",
       [&] {
         settings_in_use();
         outside_file("notes", "the user's notes");
       },
       "", resets([&] { link(RECORD, outside / "notes"); }), {"config.json", BEFORE_RESET, RECORD_SET_ASIDE},
       {{BEFORE_RESET, text_of(settings)}}},
      {"a link planted at the temporary file while the program runs, then a save",
       [&] {
         settings_in_use();
         outside_file("notes", "the user's notes");
       },
       "", saves([&] { link(TEMP, outside / "notes"); }), {"config.json"}, {{"config.json", text_of(saved)}}},
      {"a link to settings outside the folder planted as the copy the record names",
       [&] {
         put("config.json", text_of(defaults));
         put(RECORD, names_copy);
         link(COPY, outside_file("settings.json", text_of(settings)));
       },
       "", opens_only, {"config.json", COPY_SET_ASIDE}, {{"config.json", text_of(defaults)}}},
      {"an empty record beside a copy that holds what the file lost", lost_with_record(""), "", opens_only,
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record cut short beside a copy that holds what the file lost", lost_with_record(COPY.substr(0, 10)), "",
       opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a garbage record beside a copy that holds what the file lost", lost_with_record("\x7f\x45LF garbage\n"), "",
       opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record of two lines beside a copy that holds what the file lost", lost_with_record(names_copy + names_copy),
       "", opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record with a NUL beside a copy that holds what the file lost",
       lost_with_record(COPY + std::string(1, '\0') + "\n"), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record naming ../ beside a copy that holds what the file lost", lost_with_record("../" + names_copy), "",
       opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record naming an absolute path beside a copy that holds what the file lost",
       lost_with_record((dir / names_copy).string()), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record over 256 KiB beside a copy that holds what the file lost",
       lost_with_record(std::string(300000, 'x') + "\n"), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a folder at the record's name beside a copy that holds what the file lost",
       [&] {
         lost_to_a_reset();
         folder_at_the_record();
       },
       "", opens_only, {"config.json", COPY_SET_ASIDE, RECORD_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}},
       {COPY_SET_ASIDE}},
      {"a record naming a copy that is not there beside one that holds what the file lost",
       lost_with_record("config.before-reset-1.json.pending\n"), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(defaults)}}, {COPY_SET_ASIDE}},
      {"a damaged record beside a copy of what the file holds: nothing to tell",
       [&] {
         settings_in_use();
         put(COPY, text_of(settings));
         put(RECORD, "");
       },
       "", [&](ConfigStore&, FaultyFiles&) { return settings; }, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(settings)}}},
      {"a record opening cannot read, then a reset", lost_with_record(names_copy), RECORD, resets(),
       {"config.json", BEFORE_RESET, COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {BEFORE_RESET, text_of(defaults)}},
       {COPY_SET_ASIDE}},
      {"a record opening cannot read, then a save", lost_with_record(names_copy), RECORD, saves(),
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(saved)}},
       {COPY_SET_ASIDE}},
      {"a copy opening cannot read, then a reset", lost_with_record(names_copy), COPY, resets(),
       {"config.json", BEFORE_RESET, COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {BEFORE_RESET, text_of(defaults)}},
       {COPY_SET_ASIDE}},
      {"a copy opening cannot read, then a save", lost_with_record(names_copy), COPY, saves(),
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(saved)}},
       {COPY_SET_ASIDE}},
      {"a folder opening cannot list, then a reset", lost_with_record(names_copy), folder, resets(),
       {"config.json", BEFORE_RESET, COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {BEFORE_RESET, text_of(defaults)}},
       {COPY_SET_ASIDE}},
      {"a folder opening cannot list, then a save", lost_with_record(names_copy), folder, saves(),
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(saved)}},
       {COPY_SET_ASIDE}},
      {"a reset kept the settings aside, then a save of its defaults that can remove neither the copy nor the record",
       settings_in_use, "", saves_after_a_kept_reset(false, "done"), {"config.json"},
       {{"config.json", text_of(defaults)}}},
      {"the same, where the copy cannot be moved either: the save changes nothing", settings_in_use, "",
       saves_after_a_kept_reset(true, WRITE_FAILED), {"config.json"}, {{"config.json", text_of(settings)}}},
      {"a folder at the record's name, then a save and a reset",
       [&] {
         settings_in_use();
         folder_at_the_record();
       },
       "", saves_and_resets(), {"config.json", BEFORE_RESET, RECORD_SET_ASIDE}, {{BEFORE_RESET, text_of(saved)}}},
      {"a folder planted at the record's name while the program runs, then a save and a reset", settings_in_use, "",
       saves_and_resets(folder_at_the_record), {"config.json", BEFORE_RESET, RECORD_SET_ASIDE},
       {{BEFORE_RESET, text_of(saved)}}},
      {"a record naming a copy whose name is too long to be there, beside one that holds what the file lost",
       lost_with_record("config.before-reset-" + std::string(230, '0') + "1.json.pending\n"), "", opens_only,
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(defaults)}},
       {COPY_SET_ASIDE}},
      {"a record naming a link to a file outside, the next copy holding what the file lost",
       named_copy_is_no_file([&] { link(COPY, outside_file("notes", "the user's notes")); }), "", opens_only,
       {"config.json", COPY_SET_ASIDE, copy_set_aside(1)}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record naming a dangling link, the next copy holding what the file lost",
       named_copy_is_no_file([&] { link(COPY, outside / "gone"); }), "", opens_only,
       {"config.json", COPY_SET_ASIDE, copy_set_aside(1)}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record naming a folder, the next copy holding what the file lost",
       named_copy_is_no_file([&] { fs::create_directory(dir / COPY); }), "", opens_only,
       {"config.json", COPY_SET_ASIDE, copy_set_aside(1)}, {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"a record naming a copy that is not there beside two that hold settings other than the file's: both are named",
       [&] {
         put("config.json", text_of(defaults));
         put(COPY, text_of(settings));
         put(COPY_2, text_of(older));
         put(RECORD, COPY_1 + "\n");
       },
       "", opens_only, {"config.json", COPY_SET_ASIDE, copy_set_aside(1)},
       {{COPY_SET_ASIDE, text_of(older)}, {copy_set_aside(1), text_of(settings)}},
       {COPY_SET_ASIDE, copy_set_aside(1)}},
      {"six copies beside a record cut short: the first set aside, which holds what the file lost, is not pruned",
       six_copies(text_of(defaults)), "", opens_only, with(six_set_aside, {"config.json"}),
       {{COPY_SET_ASIDE, text_of(settings)}}, {COPY_SET_ASIDE}},
      {"the same beside a damaged settings file, set aside after them",
       six_copies("damaged"), "", opens_on(ConfigFile{}),
       with(six_set_aside, {"config.corrupt-" + NOW_SECS_TEXT + ".json"}),
       {{COPY_SET_ASIDE, text_of(settings)}, {"config.corrupt-" + NOW_SECS_TEXT + ".json", "damaged"}},
       {COPY_SET_ASIDE}, ConfigNotice::RecoveredCorrupt},
      {"a record cut short beside an older settings file, migrated: the copy set aside is the news",
       [&] {
         put("config.json", version_one);
         put(COPY, text_of(saved));
         put(RECORD, "");
       },
       "", opens_on(settings), {"config.json", "config.v1.bak", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(saved)}, {"config.v1.bak", version_one}, {"config.json", text_of(settings)}},
       {COPY_SET_ASIDE}},
      {"a record cut short beside a newer version's copy, the file's settings in use",
       [&] {
         settings_in_use();
         put(COPY, newer);
         put(RECORD, "");
       },
       "", opens_on(settings), {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, newer}, {"config.json", text_of(settings)}}, {COPY_SET_ASIDE}},
      {"an earlier version's copy opening could not remove, then saves that bring back the defaults",
       [&] {
         settings_in_use();
         put(EARLIER_COPY, text_of(older));
       },
       "",
       [&](ConfigStore& store, FaultyFiles&) {
         EXPECT_EQ(answer(store.save(saved)), "done");
         EXPECT_EQ(answer(store.save(defaults)), "done");
         return defaults;
       },
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(older)}, {"config.json", text_of(defaults)}},
       {COPY_SET_ASIDE}, std::nullopt, EARLIER_COPY},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    for (const auto& folder : {dir, outside}) {
      fs::remove_all(folder);
      fs::create_directory(folder);
    }
    row.before();
    const auto outside_before = outside_files();
    ConfigFile left;
    {
      FaultyFiles faulty;
      faulty.refuse_read = faulty.refuse_list = [&row](const fs::path& path) {
        return path.filename() == row.unreadable;
      };
      faulty.refuse_remove = [&row](const fs::path& path) { return path.filename() == row.unremovable; };
      auto store = open(faulty);
      faulty.refuse_read = faulty.refuse_list = faulty.refuse_remove = nullptr;
      left = row.session(store, faulty);
      Names told;
      for (const auto& file : store.set_aside_settings()) {
        EXPECT_EQ(file.parent_path(), dir);
        told.insert(file.filename().string());
      }
      EXPECT_EQ(told, row.told) << "the settings set aside were not named, or not all of them";
      std::optional<ConfigNotice> notice = row.file_notice;
      if (!notice && !row.told.empty()) notice = ConfigNotice::SettingsSetAside;
      EXPECT_EQ(store.notice(), notice);
    }

    FaultyFiles working;
    auto restarted = open(working);
    EXPECT_EQ(restarted.file(), left);
    EXPECT_EQ(restarted.recovered_copy(), std::nullopt) << "an untrue \"a reset that could not finish kept them\"";
    EXPECT_EQ(restarted.notice(), std::nullopt);
    EXPECT_TRUE(restarted.set_aside_settings().empty());
    EXPECT_EQ(names(), row.left);
    for (const auto& [name, bytes] : row.holding) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name << " is no file the store wrote";
      EXPECT_EQ(get(name), bytes) << name;
    }
    EXPECT_EQ(outside_files(), outside_before) << "a file outside the settings folder was written";
  }
}

}  // namespace
