// The settings store's resets, and what opening, saves and resets do with
// the copies resets leave and the record that names the copy of the reset
// under way (see the table at the head of store.cpp).

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/overloaded.hpp"
#include "config/store.hpp"
#include "config/store_record.hpp"
#include "config/store_steps.hpp"

namespace config::store {

namespace {

namespace fs = std::filesystem;

using record::BEFORE_RESET_NAME;
using record::RESET_COPY_EXTENSION;
using record::RESET_COPY_STEM;
using record::SET_ASIDE_COPY_REASON;
using record::SET_ASIDE_RECORD_REASON;
using record::UNFINISHED_RESET_NAME;

}  // namespace

void ConfigStore::recover_reset_copy() {
  const auto copies = record::reset_copies(*files_, *dir_);
  // A folder that cannot be listed, perhaps only for a moment, may hold any
  // copy: as beside a record that cannot be read, none is judged now, and
  // none is left for a later reset or save to remove.
  if (!copies) {
    unlisted_ = true;
    return;
  }
  std::visit(base::Overloaded{
                 [&](const record::NoRecord&) { take_kept_copy(*copies, std::nullopt); },
                 [&](const fs::path& named) {
                   take_kept_copy(*copies, named);
                   // The record has served once the copy it names is gone:
                   // the reset finished, or its copy went back or held
                   // nothing the file lacks.
                   if (steps::is_absent(*files_, named)) (void)let_go_of_the_record();
                 },
                 // Which copy the reset under way made cannot be told, perhaps
                 // only for a moment: none is put back or removed now, and
                 // none is left for a later reset or save to remove.
                 [&](const record::UnreadableRecord&) { unjudged_ = copies->all(); },
                 [&](const record::UnusableRecord&) {
                   if (set_aside_copies_of_an_unknown_record(*copies)) (void)let_go_of_the_record();
                 },
             },
             record::read_record(*files_, *dir_));
}

bool ConfigStore::set_aside_copies_of_an_unknown_record(const record::ResetCopies& copies) {
  const auto in_use = steps::settings_in_use(steps::load_file(*files_, config_path()));
  for (const auto& copy : copies.all()) {
    if (!set_aside_copy(copy, in_use)) unjudged_.push_back(copy);
  }
  return unjudged_.empty();
}

bool ConfigStore::set_aside_copy(const fs::path& copy, const schema::ConfigFile& in_use) {
  const bool other_settings = record::may_hold_other_settings(record::read_copy(*files_, copy), in_use);
  const auto moved = set_aside(copy, SET_ASIDE_COPY_REASON);
  if (!moved) return false;
  if (other_settings) {
    set_aside_settings_.push_back(*moved);
    // The settings in use may not be the user's latest. A notice that the
    // defaults stand in, or that a backup failed, says more and stays.
    if (!notice_ || notice_ == ConfigNotice::Migrated) notice_ = ConfigNotice::SettingsSetAside;
  }
  return true;
}

void ConfigStore::take_kept_copy(const record::ResetCopies& copies, const std::optional<fs::path>& named) {
  const auto& ours = copies.ours;
  const bool recorded = named && std::ranges::find(ours, *named) != ours.end();
  // An earlier version's copy may be one a reset of that version could not
  // finish with, or one it left behind, and it kept no record to tell. A
  // reset that finished leaves "config.before-reset.json": while there is
  // none, no reset has finished since the copy was made, and it is taken for
  // a kept one as before; beside one it may be older than what that reset's
  // answer left, and is set aside rather than put back.
  const bool earlier_may_be_kept = !recorded && steps::is_absent(*files_, *dir_ / BEFORE_RESET_NAME);
  const auto settings_file = steps::load_file(*files_, config_path());
  const auto in_use = steps::settings_in_use(settings_file);
  // Only the copy the record names, or the latest earlier one that holds what
  // the file lost, is kept. Every other copy is empty, half made, a copy of
  // what the file holds, older than the kept one, superseded by a save or a
  // reset since, or left behind by a reset that answered, and goes. One that
  // cannot be set aside or removed as meant stays, as one that could not be
  // judged: a later reset or save sets it aside rather than leave it for a
  // start to take for a kept one.
  std::optional<std::pair<fs::path, steps::Loaded>> kept;
  const auto unless_done = [&](const fs::path& copy, bool done) {
    if (!done) unjudged_.push_back(copy);
  };
  const auto judge = [&](const fs::path& copy, bool may_be_kept, bool set_aside_if_lost) {
    auto contents = record::read_copy(*files_, copy);
    std::visit(base::Overloaded{
                   [](const Absent&) {},
                   // The store never makes one: it is never followed or put
                   // back, and it is set aside as soon as it is seen.
                   [&](const record::NotAFile&) { unless_done(copy, set_aside_copy(copy, in_use)); },
                   // Perhaps the only place some settings are: it stays, and
                   // a later reset or save sets it aside rather than guess.
                   [&](const record::Unread&) { unjudged_.push_back(copy); },
                   // Left for the version that wrote it.
                   [](const record::Newer&) {},
                   [&](const record::Debris&) { unless_done(copy, files_->remove(copy).has_value()); },
                   [&](steps::Loaded& settings) {
                     const bool lost = record::holds_what_the_file_lost(settings_file, settings.file);
                     if (lost && may_be_kept && !kept) {
                       kept.emplace(copy, std::move(settings));
                     } else if (lost && set_aside_if_lost) {
                       unless_done(copy, set_aside_copy(copy, in_use));
                     } else {
                       unless_done(copy, files_->remove(copy).has_value());
                     }
                   },
               },
               contents);
  };
  for (const auto& copy : ours) judge(copy, recorded && copy == *named, false);
  for (const auto& copy : copies.earlier) judge(copy, earlier_may_be_kept, !recorded && !earlier_may_be_kept);
  if (!kept) return;

  const auto& [copy, settings] = *kept;
  bool may_put_back = true;
  if (settings_file && !*settings_file) {
    // An unusable file is set aside like any other before the copy takes its
    // place, and not written over while it cannot be. Either way the
    // settings in use are the copy's, not the defaults the notice would
    // tell of.
    may_put_back = preserve_owed(settings_file->error()).has_value();
    if (may_put_back) notice_.reset();
  }
  if (may_put_back && put_back(copy)) {
    recovered_copy_ = RecoveredCopy{copy, true};
    return;
  }
  file_ = settings.file;
  resolved_ = std::make_shared<const ResolvedConfig>(settings.resolved);
  kept_aside_ = copy;
  recovered_copy_ = RecoveredCopy{copy, false};
}

void ConfigStore::remove_reset_copies() {
  const auto copies = record::reset_copies(*files_, *dir_);
  if (!copies) return;
  for (const auto& copy : copies->all()) {
    std::visit(base::Overloaded{
                   [](const Absent&) {},
                   [&](const record::NotAFile&) { (void)set_aside_copy(copy, file_); },
                   // May be the only place some settings are: never removed.
                   [](const record::Unread&) {},
                   [](const record::Newer&) {},
                   [&](const record::Debris&) { (void)files_->remove(copy); },
                   [&](const steps::Loaded&) { (void)files_->remove(copy); },
               },
               record::read_copy(*files_, copy));
  }
}

bool ConfigStore::set_aside_unjudged() {
  if (unlisted_) {
    const auto copies = record::reset_copies(*files_, *dir_);
    if (!copies) return false;
    unjudged_ = copies->all();
    unlisted_ = false;
  }
  std::erase_if(unjudged_, [this](const fs::path& copy) {
    return steps::is_absent(*files_, copy) || set_aside_copy(copy, file_);
  });
  return unjudged_.empty();
}

bool ConfigStore::settle_unfinished_reset() {
  return std::visit(base::Overloaded{
                        [](const record::NoRecord&) { return true; },
                        [&](const fs::path&) { return let_go_of_the_record(); },
                        // It may name a copy still there.
                        [&](const record::UnreadableRecord&) { return let_go_of_the_record(); },
                        // Beside it a start sets every copy aside and puts
                        // none back.
                        [](const record::UnusableRecord&) { return true; },
                    },
                    record::read_record(*files_, *dir_));
}

bool ConfigStore::let_go_of_the_record() {
  const fs::path path = *dir_ / UNFINISHED_RESET_NAME;
  const auto status = files_->entry_status(path);
  if (!status) return steps::is_absent(status.error());
  if (status->regular) return files_->remove(path).has_value();
  return set_aside(path, SET_ASIDE_RECORD_REASON).has_value();
}

std::expected<void, ConfigError> ConfigStore::reset() {
  schema::ConfigFile next;
  next.onboarding = file_.onboarding;
  auto text = store::serialize(next);
  if (!text) return std::unexpected(text.error());
  if (auto preserved = preserve_pending(); !preserved) return preserved;
  if (!dir_) return std::unexpected(ConfigError::of(ConfigError::Kind::NoDirectory));
  const std::size_t told = set_aside_settings_.size();
  // The disk still holds the defaults of a reset that could not be undone:
  // the settings in use go back first, so that this reset keeps them, not
  // those defaults, as the settings from before it.
  if (kept_aside_) {
    if (!put_back(*kept_aside_)) return std::unexpected(ConfigError::kept_aside(*kept_aside_));
    kept_aside_.reset();
  }
  const auto failed = std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  // This reset's record takes the record's name: a copy opening could not
  // judge, which the record there may have named, is set aside first, and
  // then the record there, or anything at that name that is no record, goes.
  if (!set_aside_unjudged() || !let_go_of_the_record()) return failed;
  // The file holds the settings in use, so copies earlier resets left (an
  // attempt cut short, a copy that could not be removed) hold nothing that
  // is not in it: they go, and this reset's copy takes the first name. One
  // that stays is never named by this reset's record, so it is never taken
  // for this reset's copy.
  remove_reset_copies();
  // The copy of the current file is made beside the earlier copy and takes
  // its place only once the defaults are written, so a reset that fails on
  // the way (a full disk) leaves every file as it was.
  const bool had_file = files_->status(config_path()).has_value();
  // A copy that could not be removed is never overwritten: this one takes
  // the first free name. A failed copy removes itself.
  const fs::path copy = backup_path(*files_, *dir_, RESET_COPY_STEM, RESET_COPY_EXTENSION);
  // The record names this reset's copy before the copy exists, and stays
  // until the reset has answered: a start after a reset cut short puts back
  // the copy it names, and only that one. Without a settings file it names
  // a copy that is never made, which still ends any earlier record.
  if (!files_->write_synced(*dir_ / UNFINISHED_RESET_NAME, fmt::format("{}\n", copy.filename().string()))) {
    (void)let_go_of_the_record();
    return failed;
  }
  if (had_file && !copy_backup(*files_, config_path(), copy)) {
    (void)let_go_of_the_record();
    return failed;
  }
  if (auto written = write_atomic(*files_, *dir_, *text); !written) {
    // Nothing was changed. Whichever of the two cannot be removed, the copy
    // holds what the file holds, so no start takes it for a kept one.
    (void)let_go_of_the_record();
    if (had_file) (void)files_->remove(copy);
    return written;
  }
  if (had_file && !steps::rename_retried(*files_, copy, *dir_ / BEFORE_RESET_NAME)) {
    // The copy holds the settings as they were: the reset has failed, and
    // the file goes back to them.
    if (put_back(copy)) {
      (void)let_go_of_the_record();
      return failed;
    }
    // Nothing could be written: the file holds the defaults (or, after a
    // write over it that failed, nothing usable), and the settings in use
    // live on the disk only in the copy, which stays where it is, named by
    // the record and in the answer. The next reset or save puts it back
    // first, and the next opening recovers it.
    kept_aside_ = copy;
    return std::unexpected(ConfigError::kept_aside(copy));
  }
  // The copy is where a finished reset leaves it, so the record names
  // nothing any more; one that cannot be removed is removed by the next
  // opening.
  (void)let_go_of_the_record();
  file_ = std::move(next);
  resolved_ = ResolvedConfig::defaults();
  ++generation_;
  // The notice told of the settings the defaults replaced; settings this
  // reset set aside on its way are still news.
  notice_.reset();
  if (set_aside_settings_.size() > told) notice_ = ConfigNotice::SettingsSetAside;
  return {};
}

bool ConfigStore::put_back(const fs::path& copy) {
  // Only a regular file, which only the store makes at a copy's name, takes
  // the settings file's place: never a link or anything else put there.
  const auto status = files_->entry_status(copy);
  if (!status || !status->regular) return false;
  if (steps::rename_retried(*files_, copy, config_path())) return true;
  // Renames are refused (a folder turned read-only still lets its files be
  // written): the copy's bytes go over the file in place. The copy goes only
  // once they are all there, so a write that fails half way loses nothing.
  if (!files_->copy(copy, config_path(), true)) return false;
  (void)files_->remove(copy);
  return true;
}

}  // namespace config::store
