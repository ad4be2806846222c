// The failure paths of the store's file work, driven by the fault-injecting
// file layer over a real folder: each leaves the file on disk, the current
// settings and the generation as they were.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "config/faulty_files.hpp"
#include "config/store.hpp"
#include "config/store_test_fixture.hpp"

namespace {

using config::schema::ConfigFile;
using config::store::ConfigNotice;
using config::store::ConfigStore;
using config::testing::FaultyFiles;
using config::testing::NOW_SECS;
using config::testing::NOW_SECS_TEXT;
using config::testing::RECORD;
using config::testing::WRITE_FAILED;
using config::testing::answer;
using Names = std::set<std::string>;

const std::string BACKUP_FAILED = "The original settings could not be backed up. Nothing was changed. Try saving again.";

// For the fault layer: the file of that name.
std::function<bool(const std::filesystem::path&)> named(std::string name) {
  return [name = std::move(name)](const std::filesystem::path& path) { return path.filename() == name; };
}

class StoreFaults : public config::testing::StoreFolder {
 protected:
  void SetUp() override {
    StoreFolder::SetUp();
    current.display.brightness = 2;
    put("config.json", text_of(current));
  }

  ConfigFile next_record() const {
    ConfigFile next;
    next.display.brightness = 4;
    return next;
  }

  // The store is where it was: same record, generation and file on disk, and
  // no temporary file left.
  void expect_unchanged(const ConfigStore& store, std::uint64_t generation) {
    EXPECT_EQ(store.file(), current);
    EXPECT_EQ(store.resolved()->brightness, 2);
    EXPECT_EQ(store.generation(), generation);
    EXPECT_EQ(get("config.json"), text_of(current));
    EXPECT_FALSE(has("config.json.tmp"));
  }

  // The folder as SetUp left it: the settings file with `current`, nothing else.
  void start_over() {
    for (const auto& name : names()) std::filesystem::remove(dir / name);
    put("config.json", text_of(current));
  }

  FaultyFiles files;
  ConfigFile current;
};

TEST_F(StoreFaults, AFailedWriteKeepsEverything) {
  auto store = open(files);
  files.fail_writes = 1;
  auto saved = store.save(next_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), WRITE_FAILED);
  expect_unchanged(store, 0);
  // The next attempt goes through.
  ASSERT_TRUE(store.save(next_record()).has_value());
  EXPECT_EQ(store.generation(), 1u);
}

TEST_F(StoreFaults, AFolderThatCannotBeMadeFailsTheWrite) {
  auto store = open(files);
  files.fail_directories = 1;
  auto saved = store.save(next_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), WRITE_FAILED);
  expect_unchanged(store, 0);
}

TEST_F(StoreFaults, ARenameIsTriedThreeTimesFiftyMillisecondsApart) {
  auto store = open(files);
  files.fail_renames = -1;
  files.renames = 0;
  auto saved = store.save(next_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), WRITE_FAILED);
  EXPECT_EQ(files.renames, 3);
  EXPECT_EQ(files.pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(50),
                                                                   std::chrono::milliseconds(50)}));
  expect_unchanged(store, 0);

  // Two failures still leave the third attempt.
  files.fail_renames = 2;
  ASSERT_TRUE(store.save(next_record()).has_value());
  EXPECT_EQ(get("config.json"), text_of(next_record()));
  EXPECT_EQ(store.generation(), 1u);
}

TEST_F(StoreFaults, AFailedCopyBeforeResetKeepsEverything) {
  auto store = open(files);
  files.fail_copies = 1;
  auto reset = store.reset();
  ASSERT_FALSE(reset.has_value());
  EXPECT_EQ(reset.error().message(), WRITE_FAILED);
  expect_unchanged(store, 0);
  EXPECT_FALSE(has("config.before-reset.json"));
}

// However a reset fails, the copy an earlier reset left stays, beside the
// settings file as it was; the next reset that goes through replaces it.
TEST_F(StoreFaults, AFailedResetKeepsTheEarlierCopy) {
  const std::string earlier = "the settings before the last reset";
  const struct {
    const char* name;
    std::function<void(FaultyFiles&)> fault;
  } cases[] = {
      {"the copy runs out of room", [](FaultyFiles& f) { f.fail_copies = 1; }},
      {"the defaults cannot be written", [](FaultyFiles& f) { f.fail_writes = 1; }},
      {"the copy cannot take the earlier one's place",
       [](FaultyFiles& f) {
         f.refuse_rename = [](const auto&, const auto& to) { return to.filename() == "config.before-reset.json"; };
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("config.before-reset.json", earlier);
    FaultyFiles faulty;
    auto store = open(faulty);
    c.fault(faulty);
    auto reset = store.reset();
    ASSERT_FALSE(reset.has_value());
    EXPECT_EQ(reset.error().message(), WRITE_FAILED);
    expect_unchanged(store, 0);
    EXPECT_EQ(get("config.before-reset.json"), earlier);
    EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json"}));

    faulty = FaultyFiles{};
    ASSERT_TRUE(store.reset().has_value());
    EXPECT_EQ(get("config.before-reset.json"), text_of(current));
    EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json"}));
    put("config.json", text_of(current));
  }
}

// The defaults are written but the copy can neither take the earlier one's
// place nor be renamed back: its bytes are written over the defaults, the
// reset has failed and everything is as it was, after a restart too. The
// read-only folder keeps the copy and the reset's record of it, both holding
// no more than the file; the restart removes them.
TEST_F(StoreFaults, AResetWhoseCopyCannotBeMovedWritesTheSettingsBack) {
  put("config.before-reset.json", "earlier");
  auto store = open(files);
  files.turn_read_only_after_the_next_replace(false);
  auto reset = store.reset();
  ASSERT_FALSE(reset.has_value()) << "a reset that lost its copy answered success";
  EXPECT_EQ(reset.error().message(), WRITE_FAILED);
  expect_unchanged(store, 0);
  EXPECT_EQ(get("config.before-reset.json"), "earlier");
  EXPECT_EQ(get("config.before-reset.json.pending"), text_of(current));
  EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json", "config.before-reset.json.pending",
                            "config.unfinished-reset"}));

  // Restarted before anything else is saved: the settings are still there,
  // and the next reset keeps them, not the defaults, as the ones before it.
  FaultyFiles working;
  auto restarted = open(working);
  EXPECT_EQ(restarted.file(), current);
  EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json"}));
  ASSERT_TRUE(restarted.reset().has_value());
  EXPECT_EQ(get("config.before-reset.json"), text_of(current));
}

// Nothing at all can be written once the defaults are in place: the answer
// names the copy that holds the settings instead of saying nothing changed.
// The store, still on the settings in use, puts the copy back before its
// next reset; a save supersedes it and removes it.
TEST_F(StoreFaults, AResetThatCanWriteNothingBackNamesTheCopyThatHoldsTheSettings) {
  const std::string copy = "config.before-reset.json.pending";
  const ConfigFile defaults = reset_defaults_of(current);
  const struct {
    const char* name;
    // What follows the failure, on a disk that works again.
    std::function<void(ConfigStore&)> then;
  } cases[] = {
      {"the same store resets again", [](ConfigStore&) {}},
      {"the same store saves, then resets",
       [this, &copy](ConfigStore& store) {
         ASSERT_TRUE(store.save(store.file()).has_value());
         EXPECT_FALSE(has(copy)) << "the save superseded the copy";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    FaultyFiles faulty;
    auto store = open(faulty);
    faulty.turn_read_only_after_the_next_replace(true);
    auto reset = store.reset();
    ASSERT_FALSE(reset.has_value());
    EXPECT_EQ(reset.error().kind(), config::store::ConfigError::Kind::KeptAside);
    EXPECT_EQ(reset.error().message(),
              "Settings could not be reset, and the settings file may no longer hold your settings. They are kept "
              "in " + (dir / copy).string() + ".");
    EXPECT_EQ(get(copy), text_of(current));
    EXPECT_EQ(store.file(), current);
    EXPECT_EQ(store.resolved()->brightness, 2);
    EXPECT_EQ(store.generation(), 0u);

    faulty = FaultyFiles{};
    c.then(store);
    ASSERT_TRUE(store.reset().has_value());
    EXPECT_EQ(get("config.json"), text_of(defaults));
    EXPECT_EQ(get("config.before-reset.json"), text_of(current));
    EXPECT_EQ(names(), (Names{"config.json", "config.before-reset.json"}));
  }
}

// However a reset fails, the next start opens on the settings in use when it
// failed, never on the defaults with the setup walkthrough back: on a disk
// that works again the copy a reset kept goes back in place; on one that
// still refuses every change the store opens on the copy, and the start
// after that puts it back. The next reset then keeps those settings as the
// ones before it.
TEST_F(StoreFaults, ARestartAfterAFailedResetOpensOnTheSettingsInUse) {
  const std::string copy = "config.before-reset.json.pending";
  current.onboarding.completed = true;
  // Settings much longer than the defaults: half of them written over the
  // defaults is no settings file at all.
  for (const char* id : {"a", "b", "c"}) {
    current.macros.push_back({.id = id,
                              .name = std::string(32, 'm'),
                              .steps = {{config::schema::StepSpec::Action{{config::schema::ActionSpec::PlayPause{}}}}}});
  }
  const struct {
    const char* name;
    std::function<void(FaultyFiles&)> fault;
    // The answer names the copy as the only place that holds the settings.
    bool kept_aside;
  } failures[] = {
      {"the record of the reset cannot be written", [](FaultyFiles& f) { f.refuse_write = named(RECORD); }, false},
      {"the copy runs out of room", [](FaultyFiles& f) { f.fail_copies = 1; }, false},
      {"the defaults cannot be written", [](FaultyFiles& f) { f.refuse_write = named("config.json.tmp"); }, false},
      {"the defaults cannot be written, and neither the copy nor its record can be removed",
       [](FaultyFiles& f) {
         f.refuse_write = named("config.json.tmp");
         f.fail_removes = -1;
       },
       false},
      {"the defaults cannot take the file's place",
       [](FaultyFiles& f) {
         f.refuse_rename = [](const auto& from, const auto&) { return from.filename() == "config.json.tmp"; };
       },
       false},
      {"the copy cannot take the earlier one's place, and is renamed back",
       [](FaultyFiles& f) {
         f.refuse_rename = [](const auto&, const auto& to) { return to.filename() == "config.before-reset.json"; };
       },
       false},
      {"renames and removals are refused once the defaults are in, and the copy is written back",
       [](FaultyFiles& f) { f.turn_read_only_after_the_next_replace(false); }, false},
      {"everything is refused once the defaults are in, and writing the copy back fails half way",
       [](FaultyFiles& f) { f.turn_read_only_after_the_next_replace(true); }, true},
  };
  const auto refusing_everything = [](FaultyFiles& f) {
    f.fail_renames = f.fail_copies = f.fail_writes = f.fail_removes = -1;
  };
  const struct {
    const char* name;
    bool disk_works;
  } restarts[] = {{"restarted on a disk that works again", true}, {"restarted on a disk that refuses every change", false}};

  for (const auto& failure : failures) {
    for (const auto& restart : restarts) {
      SCOPED_TRACE(std::string(failure.name) + "; " + restart.name);
      start_over();
      {
        FaultyFiles faulty;
        auto store = open(faulty);
        failure.fault(faulty);
        auto reset = store.reset();
        ASSERT_FALSE(reset.has_value());
        EXPECT_EQ(reset.error().kind() == config::store::ConfigError::Kind::KeptAside, failure.kept_aside);
      }

      FaultyFiles faulty;
      if (!restart.disk_works) refusing_everything(faulty);
      auto restarted = open(faulty);
      EXPECT_TRUE(restarted.file().onboarding.completed) << "the setup walkthrough would run again";
      EXPECT_EQ(restarted.file(), current);
      EXPECT_EQ(restarted.resolved()->brightness, 2);
      EXPECT_EQ(restarted.generation(), 0u);
      std::optional<config::store::RecoveredCopy> recovered;
      if (failure.kept_aside) recovered = config::store::RecoveredCopy{dir / copy, restart.disk_works};
      EXPECT_EQ(restarted.recovered_copy(), recovered);

      if (!restart.disk_works) {
        if (failure.kept_aside) {
          EXPECT_EQ(get(copy), text_of(current)) << "the only copy of the settings is kept";
        }
        faulty = FaultyFiles{};
        restarted = open(faulty);
        EXPECT_EQ(restarted.file(), current);
      }
      EXPECT_EQ(get("config.json"), text_of(current));
      EXPECT_FALSE(has(copy));

      ASSERT_TRUE(restarted.reset().has_value());
      EXPECT_EQ(get("config.before-reset.json"), text_of(current));
      EXPECT_FALSE(has(copy));
      EXPECT_FALSE(has(RECORD));
    }
  }
}

// After a reset that answered done, or a save that went through, a restart
// opens on what that answer left, whatever copies earlier resets left behind
// and whichever removals failed on the way, and tells of no reset that could
// not finish. Only the copy a reset could not finish with is ever put back.
TEST_F(StoreFaults, ARestartOpensOnWhatTheLastAnswerLeftWhateverCopiesStayedBehind) {
  ConfigFile saved = current;
  saved.display.brightness = 3;
  ConfigFile older = current;
  older.display.brightness = 1;
  const ConfigFile defaults = reset_defaults_of(current);
  const std::string ours = "config.before-reset.json.pending";
  const std::string earlier = "config.before-reset.json.tmp";
  // Refuses to remove the file the first `times` times it is asked to.
  const auto refuse_removing = [](std::string name, int times) {
    return [name = std::move(name), times](const std::filesystem::path& path) mutable {
      return path.filename() == name && times-- > 0;
    };
  };
  // A copy of older settings is left beside the file while the program runs,
  // and a reset that cannot remove it the first time answers done.
  const auto reset_beside_a_leftover = [&](std::string copy) {
    return [&, copy](ConfigStore& store, FaultyFiles& f) {
      put(copy, text_of(older));
      f.refuse_remove = refuse_removing(copy, 1);
      EXPECT_EQ(answer(store.reset()), "done");
      EXPECT_TRUE(has(copy));
      return defaults;
    };
  };
  const struct {
    const char* name;
    // Drives the store to its last answer; the settings that answer left.
    std::function<ConfigFile(ConfigStore&, FaultyFiles&)> session;
  } cases[] = {
      {"a reset that changed nothing could not remove its copy, the user saved, and a second reset answered done "
       "while the old copy could not be removed once",
       [&](ConfigStore& store, FaultyFiles& f) {
         f.refuse_write = named("config.json.tmp");
         f.refuse_remove = named(ours);
         EXPECT_EQ(answer(store.reset()), WRITE_FAILED);
         f.refuse_write = nullptr;
         EXPECT_EQ(answer(store.save(saved)), "done");
         f.refuse_remove = refuse_removing(ours, 1);
         EXPECT_EQ(answer(store.reset()), "done");
         EXPECT_EQ(get(ours), text_of(current)) << "the first reset's copy is still there";
         return defaults;
       }},
      {"a copy this version made was left beside the file, and a reset that could not remove it once answered done",
       reset_beside_a_leftover(ours)},
      {"a copy an earlier version made was left beside the file, and a reset that could not remove it once answered "
       "done",
       reset_beside_a_leftover(earlier)},
      {"a reset that changed nothing could remove neither its copy nor its record, and the user saved exactly the "
       "defaults",
       [&](ConfigStore& store, FaultyFiles& f) {
         f.refuse_write = named("config.json.tmp");
         f.fail_removes = -1;
         EXPECT_EQ(answer(store.reset()), WRITE_FAILED);
         f = FaultyFiles{};
         EXPECT_TRUE(has(ours) && has(RECORD));
         EXPECT_EQ(answer(store.save(defaults)), "done");
         return defaults;
       }},
      {"the store ran on the copy a reset kept, and a save of exactly the defaults could neither move nor remove "
       "that copy",
       [&](ConfigStore& store, FaultyFiles& f) {
         f.turn_read_only_after_the_next_replace(true);
         const auto reset = store.reset();
         EXPECT_TRUE(!reset && reset.error().kind() == config::store::ConfigError::Kind::KeptAside);
         f = FaultyFiles{};
         f.refuse_rename = [&](const auto& from, const auto&) { return from.filename() == ours; };
         f.refuse_remove = named(ours);
         EXPECT_EQ(answer(store.save(defaults)), "done");
         EXPECT_TRUE(has(ours));
         return defaults;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    ConfigFile left;
    {
      FaultyFiles faulty;
      auto store = open(faulty);
      left = c.session(store, faulty);
    }
    FaultyFiles working;
    auto restarted = open(working);
    EXPECT_EQ(restarted.file(), left);
    EXPECT_EQ(restarted.recovered_copy(), std::nullopt) << "an untrue \"a reset that could not finish kept them\"";
    EXPECT_EQ(get("config.json"), text_of(left));
  }
}

// A copy opening cannot read, perhaps only for a moment, or that a newer
// version wrote may be the only place some settings are: it stays where it
// is, and a start that can read it puts it back. The same holds while the
// record of the reset that made it cannot be read.
TEST_F(StoreFaults, ACopyThatCannotBeReadOrThatANewerVersionWroteIsNeverRemoved) {
  const ConfigFile defaults = reset_defaults_of(current);
  const std::string ours = "config.before-reset.json.pending";
  const std::string earlier = "config.before-reset.json.tmp";
  const std::string newer = R"({"version":3,"display":{"brightness":9}})";
  const std::map<std::string, std::string> recorded_copy = {{ours, text_of(current)}, {RECORD, ours + "\n"}};
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    std::string unreadable;
    // The copy a start that can read everything puts back; none for a newer one.
    std::optional<std::string> put_back;
  } cases[] = {
      {"the copy a reset could not finish with cannot be read for a moment", recorded_copy, ours, ours},
      {"the record of the reset that made it cannot be read for a moment", recorded_copy, RECORD, ours},
      {"an earlier version's kept copy cannot be read for a moment", {{earlier, text_of(current)}}, earlier, earlier},
      {"a newer version wrote the recorded copy", {{ours, newer}, {RECORD, ours + "\n"}}, "", std::nullopt},
      {"a newer version wrote a copy under an earlier version's name", {{earlier, newer}}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_over();
    put("config.json", text_of(defaults));
    for (const auto& [name, bytes] : c.files) put(name, bytes);
    FaultyFiles faulty;
    faulty.refuse_read = named(c.unreadable);
    auto first = open(faulty);
    EXPECT_EQ(first.file(), defaults);
    EXPECT_EQ(first.recovered_copy(), std::nullopt);
    for (const auto& [name, bytes] : c.files) EXPECT_EQ(get(name), bytes) << name << " was not kept";

    if (c.put_back) {
      auto second = open(files);
      EXPECT_EQ(second.file(), current);
      EXPECT_EQ(second.recovered_copy(), (config::store::RecoveredCopy{dir / *c.put_back, true}));
    } else {
      // Nor does a reset remove it.
      ASSERT_TRUE(first.reset().has_value());
      for (const auto& [name, bytes] : c.files) {
        if (name != RECORD) {
          EXPECT_EQ(get(name), bytes) << name << " was not kept";
        }
      }
    }
  }
}

TEST_F(StoreFaults, AFileThatCannotBeSetAsideStaysAndBlocksEverySave) {
  put("config.json", "damaged");
  files.fail_renames = -1;
  files.fail_copies = -1;
  auto store = open(files);
  EXPECT_EQ(store.notice(), ConfigNotice::BackupFailed);
  EXPECT_EQ(store.pending().kind, config::store::Backup::Kind::Corrupt);
  EXPECT_EQ(store.file(), ConfigFile{});
  EXPECT_EQ(names(), Names{"config.json"});

  for (const auto& result : {store.save(next_record()), store.reset()}) {
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), BACKUP_FAILED);
    EXPECT_EQ(get("config.json"), "damaged");
    EXPECT_EQ(store.generation(), 0u);
    EXPECT_EQ(store.file(), ConfigFile{});
  }

  // Once the file can be moved the save goes through and says what happened.
  files.fail_renames = 0;
  files.fail_copies = 0;
  ASSERT_TRUE(store.save(next_record()).has_value());
  EXPECT_EQ(store.notice(), ConfigNotice::RecoveredCorrupt);
  EXPECT_EQ(get("config.corrupt-" + NOW_SECS_TEXT + ".json"), "damaged");
  EXPECT_EQ(get("config.json"), text_of(next_record()));
  EXPECT_EQ(store.generation(), 1u);
}

TEST_F(StoreFaults, AFileThatCannotBeMovedIsCopiedAndRemoved) {
  put("config.json", "damaged");
  files.fail_renames = 1;
  auto store = open(files);
  EXPECT_EQ(store.notice(), ConfigNotice::RecoveredCorrupt);
  EXPECT_EQ(names(), Names{"config.corrupt-" + NOW_SECS_TEXT + ".json"});
  EXPECT_EQ(get("config.corrupt-" + NOW_SECS_TEXT + ".json"), "damaged");
}

TEST_F(StoreFaults, AnOlderFileThatCannotBeCopiedIsNotRewritten) {
  const std::string v1 = R"({"version":1,"display":{"defaultView":"clock","secondaryView":"cycle","brightness":3}})";
  put("config.json", v1);
  files.fail_copies = -1;
  auto store = open(files);
  EXPECT_EQ(store.notice(), ConfigNotice::BackupFailed);
  EXPECT_EQ(store.file().display.brightness, 3);
  EXPECT_EQ(names(), Names{"config.json"});
  EXPECT_EQ(get("config.json"), v1);

  auto saved = store.save(next_record());
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().message(), BACKUP_FAILED);
  EXPECT_EQ(get("config.json"), v1);

  files.fail_copies = 0;
  ASSERT_TRUE(store.save(next_record()).has_value());
  EXPECT_EQ(store.notice(), ConfigNotice::Migrated);
  EXPECT_EQ(get("config.v1.bak"), v1);
}

TEST_F(StoreFaults, AFailedRewriteOfAMigratedFileIsIgnored) {
  const std::string v1 = R"({"version":1})";
  put("config.json", v1);
  files.fail_writes = 1;
  auto store = open(files);
  EXPECT_EQ(store.notice(), ConfigNotice::Migrated);
  EXPECT_EQ(store.file().version, 2u);
  EXPECT_EQ(get("config.json"), v1);
  EXPECT_EQ(names(), (Names{"config.json", "config.v1.bak"}));
}

}  // namespace
