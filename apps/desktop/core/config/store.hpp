#pragma once

// The user's settings: the current settings record, its resolution that the
// device thread and the page work from, and the settings directory with
// "config.json" and the files kept beside it. Opening never fails (a file
// that cannot be used is set aside and the defaults stand in); every change
// is validated by resolving it and written atomically before it becomes
// current. The store has no lock of its own: it lives behind "config lock",
// and every caller holds that lock for the whole call, file work included.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "base/clock.hpp"
#include "config/resolved_config.hpp"
#include "config/schema.hpp"
#include "config/store_files.hpp"

namespace config::store {

namespace record {
struct ResetCopies;
}

inline constexpr std::string_view CONFIG_LOCK = "config lock";

// What opening (or a later preservation) did with the file on disk.
enum class ConfigNotice : std::uint8_t {
  RecoveredCorrupt = 0,       // an unusable file was moved aside; defaults in use
  RecoveredNewerVersion = 1,  // a file of a newer version was moved aside; defaults in use
  Migrated = 2,               // an older file was copied aside and migrated
  BackupFailed = 3,           // an owed preservation failed; the file on disk is untouched
  // Settings other than those in use were set aside, unused: copies resets
  // left that could not be matched to the settings in use.
  SettingsSetAside = 4,
};

std::string_view word(ConfigNotice notice);

class ConfigError {
 public:
  // KeptAside: a reset wrote the defaults and could neither finish nor undo
  // that; the settings in use are on the disk only in a copy beside them.
  enum class Kind : std::uint8_t { Invalid, NoDirectory, TooLarge, BackupFailed, WriteFailed, KeptAside };

  static ConfigError invalid(std::string_view message) { return ConfigError(Kind::Invalid, message); }
  static ConfigError kept_aside(const std::filesystem::path& file) {
    return ConfigError(Kind::KeptAside, file.string());
  }
  static ConfigError of(Kind kind) { return ConfigError(kind, {}); }

  Kind kind() const { return kind_; }
  // The text callers show.
  std::string message() const;
  // The file that holds the settings in use, for KeptAside.
  std::optional<std::string_view> kept_in() const;

  bool operator==(const ConfigError&) const = default;

 private:
  ConfigError(Kind kind, std::string_view detail) : kind_(kind), detail_(detail) {}
  Kind kind_;
  std::string detail_;  // the message of Invalid, the file of KeptAside
};

// A preservation of the file on disk that is still owed.
struct Backup {
  enum class Kind : std::uint8_t { None, Corrupt, NewerVersion, OlderVersion };
  Kind kind = Kind::None;
  std::uint32_t version = 0;  // for NewerVersion and OlderVersion

  bool operator==(const Backup&) const = default;
};

// What `read` found at a path.
struct Absent {};
struct Unreadable {};
using ReadResult = std::variant<Absent, Unreadable, std::string>;

// Absent when the path or a folder on the way does not exist; unreadable
// when it is no regular file, holds more than a settings file may, or
// cannot be read.
ReadResult read(Files& files, const std::filesystem::path& path);

// The settings record as the file holds it.
std::expected<std::string, ConfigError> serialize(const schema::ConfigFile& file);

// Writes "config.json.tmp", flushes it and renames it over "config.json"
// (three attempts, 50 ms apart); on failure the temporary file is removed
// and the old "config.json" is untouched.
std::expected<void, ConfigError> write_atomic(Files& files, const std::filesystem::path& dir,
                                              std::string_view bytes);

// "stem.ext", else the first free "stem-K.ext" for K = 1, 2, ...
std::filesystem::path backup_path(Files& files, const std::filesystem::path& dir, std::string_view stem,
                                  std::string_view extension);

// Copies into a new file, which must not exist yet.
std::expected<void, std::error_code> copy_backup(Files& files, const std::filesystem::path& from,
                                                 const std::filesystem::path& to);

// Removes the oldest set-aside files ("config.REASON-SECS[-K].json") so that
// four remain besides those in `keep`: the one just made, and any other the
// same opening or session made, which is never pruned by it.
void prune(Files& files, const std::filesystem::path& dir, std::span<const std::filesystem::path> keep);

// When the settings directory has no "config.json" yet, copies the one of
// the earlier data folder ("id.yulen.morvel" beside it) in unchanged.
// Whether settings were adopted.
bool adopt_earlier_config(Files& files, const std::filesystem::path& dir);

// A copy a reset that could not finish kept the settings in (one its answer
// named, or that of a reset cut short before it answered), found by opening
// beside a settings file that had lost them; the store opened on its
// settings.
struct RecoveredCopy {
  std::filesystem::path file;
  // "config.json" holds them again; otherwise they are still only in `file`
  // until a save or reset can put them back.
  bool put_back = false;

  bool operator==(const RecoveredCopy&) const = default;
};

// The one edit the updater asks of the store: skip an offered version.
struct SkipUpdateVersion {
  std::string version;  // the version's text form
};

class ConfigStore {
 public:
  // Opens on a directory; never fails. The file layer and the clock (for the
  // seconds in the names of set-aside files) must outlive the store. A copy
  // that a reset which could not finish kept the settings in is recovered
  // first (see `recovered_copy`); copies earlier resets left beside it are
  // removed, but for ones that cannot be read or that a newer version wrote,
  // which stay, and an earlier version's copy that a reset which finished
  // since may have outdated, which is set aside. Only a record of the reset
  // under way that names a copy there as a regular file tells which copy was
  // kept; beside any other (see record::UnusableRecord) every copy is set
  // aside, and so is a thing at the record's name that is no record. Beside
  // a record that cannot be read, or in a folder that cannot be listed,
  // nothing is touched, and a later save or reset sets the copies aside
  // before it lets the record go; so is a copy opening meant to remove and
  // could not. Nothing set aside is pruned by the store that set it aside.
  // Settings set aside are told of (see `set_aside_settings`).
  static ConfigStore open(std::filesystem::path dir, Files& files = system_files(),
                          const base::clock::WallClock& clock = base::clock::system_wall());
  // For a computer without an application-data directory: the defaults in
  // memory; every save and reset fails with NoDirectory.
  static ConfigStore without_directory();

  // Validates (load-time checks, then resolution), serializes, carries out
  // an owed preservation, writes atomically, and only then makes the record
  // current with generation + 1. A failure changes nothing of the store.
  // The copy a failed reset kept the settings in goes back in place first.
  // Nothing is written (WriteFailed) while that cannot be done, while a copy
  // opening could not judge cannot be set aside, or while the record of a
  // failed reset still names a copy that is there (or cannot be read) and
  // cannot be removed: no start after a save that answered may put back
  // anything older than what it wrote.
  [[nodiscard]] std::expected<void, ConfigError> save(schema::ConfigFile next);
  // The default settings with the onboarding state kept; the previous file
  // is copied to "config.before-reset.json" first. Clears the notice. A
  // failure changes nothing of the store and leaves the previous file in
  // place, but for one case: once the defaults are written, a copy that can
  // neither take its place nor be put back (by renaming or writing it over
  // them) stays beside under its temporary name, named by the record of the
  // unfinished reset, and the failure (KeptAside) names it. The next reset
  // or save puts it back before anything else, and the next opening
  // recovers it. A copy opening could not judge, and anything at the
  // record's name that is no record, is set aside before the reset writes
  // its own record.
  [[nodiscard]] std::expected<void, ConfigError> reset();
  // A copy of the current record with the edit applied, for the caller to save.
  schema::ConfigFile edited(const SkipUpdateVersion& edit) const;
  // The profile and macro edits. Each edits a copy of the current record and
  // saves it; a refused edit is Invalid with the rule's message, and like a
  // failed save it leaves the store and the file as they were.
  //
  // Stores the macro in its canonical form, in place of the one with its id
  // or at the end.
  [[nodiscard]] std::expected<void, ConfigError> save_macro(const schema::MacroSpec& spec);
  // Refused while a control is bound to the macro.
  [[nodiscard]] std::expected<void, ConfigError> delete_macro(std::string_view id);
  // A built-in profile loses its override; a custom profile gets General's
  // current bindings and keeps its name, applications and pin-cycle flag.
  [[nodiscard]] std::expected<void, ConfigError> reset_profile(const schema::ProfileRef& profile);
  // Custom profiles only.
  [[nodiscard]] std::expected<void, ConfigError> delete_profile(const schema::ProfileRef& profile);
  // Keyboard-shortcut rotations only; none clears the held rotation.
  [[nodiscard]] std::expected<void, ConfigError> set_held_rotate(const schema::ProfileRef& profile,
                                                                 const std::optional<schema::RotateSpec>& rotate);
  // A new custom profile for the application with General's current bindings.
  [[nodiscard]] std::expected<void, ConfigError> add_custom_profile(std::string_view app,
                                                                    const std::optional<std::string>& display_name);
  // Carries out an owed preservation; nothing owed is success.
  [[nodiscard]] std::expected<void, ConfigError> preserve_pending();

  const schema::ConfigFile& file() const { return file_; }
  ResolvedConfigHandle resolved() const { return resolved_; }
  std::uint64_t generation() const { return generation_; }
  std::optional<ConfigNotice> notice() const { return notice_; }
  const std::optional<std::filesystem::path>& dir() const { return dir_; }
  const Backup& pending() const { return pending_; }
  // What opening recovered from a reset's kept copy, if anything.
  const std::optional<RecoveredCopy>& recovered_copy() const { return recovered_copy_; }
  // Where settings other than those in use were set aside, in the order they
  // were: copies resets left, by opening and by the session's saves and
  // resets since. Each one set aside makes the notice SettingsSetAside, over
  // Migrated (nothing was lost by that) but under a notice that the defaults
  // stand in or that a backup failed; a reset that sets none aside clears it.
  const std::vector<std::filesystem::path>& set_aside_settings() const { return set_aside_settings_; }

 private:
  ConfigStore(std::optional<std::filesystem::path> dir, Files& files, const base::clock::WallClock& clock);

  std::expected<void, ConfigError> preserve_owed(Backup backup);
  std::filesystem::path config_path() const;
  // Moves a file aside as "config.REASON-SECS[-K].json"; where it went.
  std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file, std::string_view reason);
  // Sets aside a reset's copy, telling of it when it may hold settings other
  // than `in_use`; whether it went.
  bool set_aside_copy(const std::filesystem::path& copy, const schema::ConfigFile& in_use);
  // Puts a copy of the settings file back in its place, by renaming it or
  // else by writing it over the file; whether "config.json" holds it again.
  // Only a regular file is ever put back.
  bool put_back(const std::filesystem::path& copy);
  // At opening: finds the copy a reset could not finish with, if the
  // settings file lost what it holds, and puts it back or else opens on it;
  // every other reset copy is removed, set aside, or (when it cannot be read
  // or a newer version wrote it) left where it is. Beside a record that
  // cannot tell which copy was kept, every copy is set aside; beside one
  // that cannot be read, none is touched.
  void recover_reset_copy();
  // The part of it that sorts the copies found, with the one the record names.
  void take_kept_copy(const record::ResetCopies& copies, const std::optional<std::filesystem::path>& named);
  // Sets aside every copy beside a record that cannot tell which one was
  // kept; whether none is left.
  bool set_aside_copies_of_an_unknown_record(const record::ResetCopies& copies);
  // Removes the copies resets left but for ones that cannot be read or that
  // a newer version wrote; for when the file holds the settings in use.
  void remove_reset_copies();
  // Sets aside what opening could not judge and is still there (every copy,
  // when it could not list the folder); whether nothing of it is left.
  bool set_aside_unjudged();
  // Before a save writes: no record of a reset names a copy that is still
  // there, nor may one (a record that cannot be read), removing it if need
  // be. Whether that holds.
  bool settle_unfinished_reset();
  // Removes the record of the reset under way, or sets aside anything at its
  // name that is no record; whether nothing is left there.
  bool let_go_of_the_record();

  schema::ConfigFile file_;
  std::optional<std::filesystem::path> dir_;
  Backup pending_;
  ResolvedConfigHandle resolved_;
  std::uint64_t generation_ = 0;
  std::optional<ConfigNotice> notice_;
  // The copy that holds the settings in use while "config.json" does not
  // (it holds the defaults of a reset that could not be undone, or what a
  // failed write of the copy over them left).
  std::optional<std::filesystem::path> kept_aside_;
  std::optional<RecoveredCopy> recovered_copy_;
  // The copies opening left because it could not tell whether one of them
  // holds settings the file lost: one that could not be read, or every copy
  // beside a record that could not be. Before anything may stop a record
  // naming them (a reset's own record, a save) they are set aside, so that
  // no later start takes them for leftovers.
  std::vector<std::filesystem::path> unjudged_;
  // Opening could not list the folder, so any copy in it is unjudged.
  bool unlisted_ = false;
  std::vector<std::filesystem::path> set_aside_settings_;
  // Every file this store set aside: none of them is pruned by it.
  std::vector<std::filesystem::path> made_aside_;
  Files* files_;
  const base::clock::WallClock* clock_;
};

}  // namespace config::store
