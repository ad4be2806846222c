// What is planted at the names of the store's own files (a link, a folder, a
// damaged record of the reset under way) and what opening could not judge:
// through the store and its fault layer, each session ends in a restart that
// opens on the settings its last answer left, with the settings a reset kept
// still on the disk, nothing written outside the folder and nothing but the
// store's own regular files renamed into place.

#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>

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
const std::string BEFORE_RESET = "config.before-reset.json";
// Where a copy, and a thing at the record's name, are set aside.
const std::string COPY_SET_ASIDE = "config.reset-" + NOW_SECS_TEXT + ".json";
const std::string RECORD_SET_ASIDE = "config.unfinished-" + NOW_SECS_TEXT + ".json";

class StoreRecord : public config::testing::StoreFolder {
 protected:
  void SetUp() override {
    StoreFolder::SetUp();
    settings.onboarding.completed = true;
    settings.display.brightness = 2;
    defaults = reset_defaults_of(settings);
    saved = settings;
    saved.display.brightness = 4;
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
  const Session opens_only = [&](ConfigStore&, FaultyFiles&) { return defaults; };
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
    // The file opening told the user it set their settings aside in, if any.
    std::string told = "";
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
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a record cut short beside a copy that holds what the file lost", lost_with_record(COPY.substr(0, 10)), "",
       opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a garbage record beside a copy that holds what the file lost", lost_with_record("\x7f\x45LF garbage\n"), "",
       opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a record of two lines beside a copy that holds what the file lost", lost_with_record(names_copy + names_copy),
       "", opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a record with a NUL beside a copy that holds what the file lost",
       lost_with_record(COPY + std::string(1, '\0') + "\n"), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a record naming ../ beside a copy that holds what the file lost", lost_with_record("../" + names_copy), "",
       opens_only, {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a record naming an absolute path beside a copy that holds what the file lost",
       lost_with_record((dir / names_copy).string()), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a record over 256 KiB beside a copy that holds what the file lost",
       lost_with_record(std::string(300000, 'x') + "\n"), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}}, COPY_SET_ASIDE},
      {"a folder at the record's name beside a copy that holds what the file lost",
       [&] {
         lost_to_a_reset();
         folder_at_the_record();
       },
       "", opens_only, {"config.json", COPY_SET_ASIDE, RECORD_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}},
       COPY_SET_ASIDE},
      {"a record naming a copy that is not there beside one that holds what the file lost",
       lost_with_record("config.before-reset-1.json.pending\n"), "", opens_only, {"config.json", COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(defaults)}}, COPY_SET_ASIDE},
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
       {{COPY_SET_ASIDE, text_of(settings)}, {BEFORE_RESET, text_of(defaults)}}},
      {"a record opening cannot read, then a save", lost_with_record(names_copy), RECORD, saves(),
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(saved)}}},
      {"a copy opening cannot read, then a reset", lost_with_record(names_copy), COPY, resets(),
       {"config.json", BEFORE_RESET, COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {BEFORE_RESET, text_of(defaults)}}},
      {"a copy opening cannot read, then a save", lost_with_record(names_copy), COPY, saves(),
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(saved)}}},
      {"a folder opening cannot list, then a reset", lost_with_record(names_copy), folder, resets(),
       {"config.json", BEFORE_RESET, COPY_SET_ASIDE},
       {{COPY_SET_ASIDE, text_of(settings)}, {BEFORE_RESET, text_of(defaults)}}},
      {"a folder opening cannot list, then a save", lost_with_record(names_copy), folder, saves(),
       {"config.json", COPY_SET_ASIDE}, {{COPY_SET_ASIDE, text_of(settings)}, {"config.json", text_of(saved)}}},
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
      auto store = open(faulty);
      faulty.refuse_read = faulty.refuse_list = nullptr;
      if (row.told.empty()) {
        EXPECT_EQ(store.notice(), std::nullopt);
        EXPECT_EQ(store.set_aside_settings(), std::nullopt);
      } else {
        EXPECT_EQ(store.notice(), ConfigNotice::RecoveredCorrupt) << "the settings were set aside without a word";
        EXPECT_EQ(store.set_aside_settings(), dir / row.told);
      }
      left = row.session(store, faulty);
    }

    FaultyFiles working;
    auto restarted = open(working);
    EXPECT_EQ(restarted.file(), left);
    EXPECT_EQ(restarted.recovered_copy(), std::nullopt) << "an untrue \"a reset that could not finish kept them\"";
    EXPECT_EQ(restarted.notice(), std::nullopt);
    EXPECT_EQ(restarted.set_aside_settings(), std::nullopt);
    EXPECT_EQ(names(), row.left);
    for (const auto& [name, bytes] : row.holding) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name << " is no file the store wrote";
      EXPECT_EQ(get(name), bytes) << name;
    }
    EXPECT_EQ(outside_files(), outside_before) << "a file outside the settings folder was written";
  }
}

}  // namespace
