// The settings store's files. It keeps the user's settings in "config.json"
// and may leave the files below beside it; nothing else in the folder is
// touched. SECS is the time in whole seconds, and "[-K]" a counter 1, 2, ...
// taken only while the shorter name is in use. Setting a file aside moves it
// (renamed, else copied and removed) to config.REASON-SECS[-K].json. Two
// rules hold throughout. Nothing is written through a link: a file is made
// anew, created exclusively once whatever was at its name is gone, or
// written over in place only when it is a regular file; and only a regular
// file the store wrote is renamed into config.json. A copy that may hold
// settings found nowhere else on the disk is never removed on a guess: it
// stays, or is set aside; one set aside that may hold settings other than
// those in use is named to the user, and none is pruned by the store that
// set it aside.
//
// file                     | written by                      | removed or set aside by
// -------------------------+---------------------------------+--------------------------------------------
// config.json              | a save, a reset, opening a      | set aside (corrupt, or vN) by opening when
//                          | migrated file, adoption (all    | unusable or of a newer version; when that
//                          | through config.json.tmp);       | fails, by the next save or reset, which
//                          | putting a reset's copy back     | write nothing until it is done
//                          | (renamed, else copied over it)  |
// config.json.tmp          | each of those writes            | the write, when it fails; every opening
// config.vN[-K].bak        | opening a version-N file,       | never
//                          | before its migrated form is     |
//                          | written (else the first save)   |
// config.REASON-SECS[-K]   | setting a file aside (reasons:  | each setting aside prunes the oldest, so
//   .json                  | corrupt, vN, reset, unfinished) | that four stay besides the new one and
//                          |                                 | those the same store set aside before
// config.before-reset.json | a reset that finished: its      | replaced by the next reset that finishes
//                          | copy, renamed                   |
// config.before-reset[-K]  | a reset, copying config.json    | renamed as above once the defaults are in;
//   .json.pending          | once its record names the copy, | put back when that fails, else by the next
//   (a reset's copy)       | before it writes the defaults   | reset or save, or at opening. Removed by
//                          |                                 | the reset when it fails before the defaults
//                          |                                 | are in; at opening beside no record or one
//                          |                                 | that names another copy that is there, or
//                          |                                 | when the record names it and it holds
//                          |                                 | nothing the file lost; by a reset, the file
//                          |                                 | holding the settings in use. Never removed
//                          |                                 | when it cannot be read or a newer version
//                          |                                 | wrote it. Set aside (reset) when it is no
//                          |                                 | regular file; at opening beside a record
//                          |                                 | that cannot tell which copy was kept (it
//                          |                                 | names none, is too large to read, or names
//                          |                                 | one that is not there as a regular file);
//                          |                                 | by a reset or save after an opening that
//                          |                                 | could not read it or the record, list the
//                          |                                 | folder, or remove it
// config.unfinished-reset  | a reset: its copy's name and a  | the reset once it has answered; opening
//   (the record)           | newline, before the copy is     | once the copy it names is gone, or when it
//                          | made                            | cannot tell and no copy is left beside it; a
//                          |                                 | save while it names a copy still there or
//                          |                                 | cannot be read (nothing is written until it
//                          |                                 | is gone). Set aside (unfinished) when it is
//                          |                                 | no regular file, by opening or a reset
//
// Earlier versions also left config.before-reset[-K].json.tmp, copies they
// kept no record of: opening puts the latest back while it holds what the
// file lost and no reset has finished since, sets it aside (reset) beside
// config.before-reset.json, and otherwise treats it as a copy no record
// names. What opening does with the copies lives in store_reset.cpp, how
// they and the record are read in store_record.cpp.

#include "config/store.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "config/store_record.hpp"
#include "config/store_steps.hpp"

namespace config::store {

namespace {

namespace fs = std::filesystem;

using steps::CONFIG_NAME;
using steps::TEMP_NAME;

constexpr std::string_view EARLIER_FOLDER = "id.yulen.morvel";
// Set-aside files kept besides the one just made.
constexpr std::size_t KEEP_SET_ASIDE = 4;

// A decimal number, optionally with a leading "+".
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The (SECS, K) of a set-aside file's name "config.REASON-SECS[-K].json".
std::optional<std::pair<std::uint64_t, std::uint32_t>> set_aside_order(const fs::path& path) {
  const std::string name = path.filename().string();
  // Names that are not valid UTF-8 are not ours.
  if (!base::unicode::is_valid(name)) return std::nullopt;
  constexpr std::string_view PREFIX = "config.";
  constexpr std::string_view SUFFIX = ".json";
  if (name.size() < PREFIX.size() + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX)) {
    return std::nullopt;
  }
  const std::string_view middle =
      std::string_view(name).substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view rest = middle.substr(dash + 1);
  const std::size_t second = rest.find('-');
  const auto secs = parse_number<std::uint64_t>(rest.substr(0, second));
  if (!secs) return std::nullopt;
  if (second == std::string_view::npos) return std::pair{*secs, std::uint32_t{0}};
  const auto counter = parse_number<std::uint32_t>(rest.substr(second + 1));
  if (!counter) return std::nullopt;
  return std::pair{*secs, *counter};
}

}  // namespace

std::string_view word(ConfigNotice notice) {
  switch (notice) {
    case ConfigNotice::RecoveredCorrupt: return "recoveredCorrupt";
    case ConfigNotice::RecoveredNewerVersion: return "recoveredNewerVersion";
    case ConfigNotice::Migrated: return "migrated";
    case ConfigNotice::BackupFailed: return "backupFailed";
    case ConfigNotice::SettingsSetAside: return "settingsSetAside";
  }
  return "recoveredCorrupt";
}

std::string ConfigError::message() const {
  switch (kind_) {
    case Kind::Invalid: return detail_;
    case Kind::NoDirectory: return "Settings cannot be stored on this computer.";
    case Kind::TooLarge:
      return "Settings exceed the 256 KiB limit. Reduce macros or profile customizations and try again.";
    case Kind::BackupFailed:
      return "The original settings could not be backed up. Nothing was changed. Try saving again.";
    case Kind::WriteFailed: return "Settings could not be saved. Nothing was changed.";
    case Kind::KeptAside:
      return "Settings could not be reset, and the settings file may no longer hold your settings. They are kept in " +
             detail_ + ".";
  }
  return "Settings could not be saved. Nothing was changed.";
}

std::optional<std::string_view> ConfigError::kept_in() const {
  if (kind_ != Kind::KeptAside) return std::nullopt;
  return detail_;
}

ReadResult read(Files& files, const fs::path& path) {
  auto status = files.status(path);
  if (!status) {
    if (steps::is_absent(status.error())) return Absent{};
    return Unreadable{};
  }
  if (!status->regular || status->size > schema::MAX_SETTINGS_BYTES) return Unreadable{};
  auto bytes = files.read_all(path);
  if (!bytes || bytes->size() > schema::MAX_SETTINGS_BYTES) return Unreadable{};
  return std::move(*bytes);
}

std::expected<std::string, ConfigError> serialize(const schema::ConfigFile& file) {
  auto text = schema::serialize(file);
  if (!text) {
    return std::unexpected(ConfigError::of(text.error() == schema::SerializeError::TooLarge
                                               ? ConfigError::Kind::TooLarge
                                               : ConfigError::Kind::WriteFailed));
  }
  return std::move(*text);
}

std::expected<void, ConfigError> write_atomic(Files& files, const fs::path& dir, std::string_view bytes) {
  const auto failed = std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  if (!files.create_directories(dir)) return failed;
  const fs::path temp = dir / TEMP_NAME;
  const auto written = [&]() -> bool {
    return files.write_synced(temp, bytes) && steps::rename_retried(files, temp, dir / CONFIG_NAME);
  }();
  if (!written) {
    (void)files.remove(temp);
    return failed;
  }
  return {};
}

fs::path backup_path(Files& files, const fs::path& dir, std::string_view stem, std::string_view extension) {
  // Names are formatted rather than added up: g++ 12 at -O3 gives a false
  // -Wrestrict for a literal added to a temporary string.
  const std::string tail = fmt::format(".{}", extension);
  fs::path candidate = dir / (std::string(stem) + tail);
  for (std::uint64_t k = 1; files.entry_status(candidate); ++k) {
    candidate = dir / (std::string(stem) + "-" + std::to_string(k) + tail);
  }
  return candidate;
}

std::expected<void, std::error_code> copy_backup(Files& files, const fs::path& from, const fs::path& to) {
  return files.copy(from, to, false);
}

void prune(Files& files, const fs::path& dir, std::span<const fs::path> keep) {
  auto entries = files.list(dir);
  if (!entries) return;
  struct Entry {
    std::uint64_t secs;
    std::uint32_t counter;
    fs::path path;
  };
  std::vector<Entry> found;
  for (auto& path : *entries) {
    if (std::ranges::find(keep, path) != keep.end()) continue;
    if (auto order = set_aside_order(path)) found.push_back({order->first, order->second, std::move(path)});
  }
  if (found.size() <= KEEP_SET_ASIDE) return;
  std::ranges::sort(found, [](const Entry& a, const Entry& b) {
    return std::tie(a.secs, a.counter, a.path) < std::tie(b.secs, b.counter, b.path);
  });
  for (std::size_t i = 0; i + KEEP_SET_ASIDE < found.size(); ++i) (void)files.remove(found[i].path);
}

bool adopt_earlier_config(Files& files, const fs::path& dir) {
  if (!std::holds_alternative<Absent>(read(files, dir / CONFIG_NAME))) return false;
  const fs::path parent = dir.parent_path();
  if (parent.empty() || parent == dir) return false;
  const auto earlier = read(files, parent / EARLIER_FOLDER / CONFIG_NAME);
  const auto* bytes = std::get_if<std::string>(&earlier);
  if (!bytes) return false;
  return write_atomic(files, dir, *bytes).has_value();
}

ConfigStore::ConfigStore(std::optional<fs::path> dir, Files& files, const base::clock::WallClock& clock)
    : dir_(std::move(dir)), resolved_(ResolvedConfig::defaults()), files_(&files), clock_(&clock) {}

ConfigStore ConfigStore::without_directory() {
  return ConfigStore(std::nullopt, system_files(), base::clock::system_wall());
}

fs::path ConfigStore::config_path() const { return *dir_ / CONFIG_NAME; }

ConfigStore ConfigStore::open(fs::path dir, Files& files, const base::clock::WallClock& clock) {
  (void)files.remove(dir / TEMP_NAME);
  ConfigStore opened(std::move(dir), files, clock);
  opened.recover_reset_copy();
  // The copy could not go back: the store runs on it until it can.
  if (opened.kept_aside_) return opened;

  auto loaded = steps::load_file(files, opened.config_path());
  if (!loaded) return opened;
  if (!*loaded) {
    (void)opened.preserve_owed(loaded->error());
    return opened;
  }
  auto& usable = **loaded;
  if (usable.migrated) {
    // Copy the old file aside only when the migrated one can be written:
    // a record that can never be serialized would otherwise leave a new
    // copy at every start. The copy stays owed for the first save.
    if (auto migrated_text = store::serialize(usable.file)) {
      if (opened.preserve_owed(Backup{Backup::Kind::OlderVersion, usable.version})) {
        (void)write_atomic(files, *opened.dir_, *migrated_text);
      }
    } else {
      opened.pending_ = Backup{Backup::Kind::OlderVersion, usable.version};
    }
  }
  opened.file_ = std::move(usable.file);
  opened.resolved_ = std::make_shared<const ResolvedConfig>(std::move(usable.resolved));
  return opened;
}

std::optional<fs::path> ConfigStore::set_aside(const fs::path& file, std::string_view reason) {
  auto moved = steps::move_aside(*files_, *dir_, *clock_, file, reason);
  if (!moved) return std::nullopt;
  // Whatever this store set aside stays: several copies set aside at once
  // would otherwise prune the first of them, which may be the one it names
  // to the user.
  made_aside_.push_back(*moved);
  prune(*files_, *dir_, made_aside_);
  return moved;
}

std::expected<void, ConfigError> ConfigStore::preserve_owed(Backup backup) {
  pending_ = backup;
  return preserve_pending();
}

std::expected<void, ConfigError> ConfigStore::preserve_pending() {
  if (pending_.kind == Backup::Kind::None) return {};
  if (!dir_) return std::unexpected(ConfigError::of(ConfigError::Kind::NoDirectory));
  const auto failed = [this] {
    notice_ = ConfigNotice::BackupFailed;
    return std::unexpected(ConfigError::of(ConfigError::Kind::BackupFailed));
  };

  if (pending_.kind == Backup::Kind::OlderVersion) {
    const fs::path target = backup_path(*files_, *dir_, "config.v" + std::to_string(pending_.version), "bak");
    if (!copy_backup(*files_, config_path(), target)) return failed();
    pending_ = Backup{};
    // Settings set aside beside it are the news: the migration lost nothing.
    if (notice_ != ConfigNotice::SettingsSetAside) notice_ = ConfigNotice::Migrated;
    return {};
  }

  const bool corrupt = pending_.kind == Backup::Kind::Corrupt;
  const std::string reason = corrupt ? std::string("corrupt") : fmt::format("v{}", pending_.version);
  if (!set_aside(config_path(), reason)) return failed();
  pending_ = Backup{};
  notice_ = corrupt ? ConfigNotice::RecoveredCorrupt : ConfigNotice::RecoveredNewerVersion;
  return {};
}


std::expected<void, ConfigError> ConfigStore::save(schema::ConfigFile next) {
  if (auto checked = next.check(); !checked) return std::unexpected(ConfigError::invalid(checked.error()));
  auto resolved = steps::resolve_file(next);
  if (!resolved) return std::unexpected(ConfigError::invalid(resolved.error()));
  auto text = store::serialize(next);
  if (!text) return std::unexpected(text.error());
  if (auto preserved = preserve_pending(); !preserved) return preserved;
  if (!dir_) return std::unexpected(ConfigError::of(ConfigError::Kind::NoDirectory));
  const auto failed = std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  // The settings in use are on the disk only in the copy a failed reset kept
  // them in: they go back in place first, as before a reset, so that the
  // record naming that copy can be ended before anything is written.
  if (kept_aside_) {
    if (!put_back(*kept_aside_)) return failed;
    kept_aside_.reset();
  }
  // This save answers done only if no later start can put back anything
  // older than what it writes: a copy opening could not judge is set aside
  // rather than left for the next start to take for a leftover, and a record
  // that names a copy still there (a reset that failed and could remove
  // neither), or that cannot be read, is removed. If either cannot be done,
  // nothing is written.
  if (!set_aside_unjudged() || !settle_unfinished_reset()) return failed;
  if (auto written = write_atomic(*files_, *dir_, *text); !written) return written;
  file_ = std::move(next);
  resolved_ = std::make_shared<const ResolvedConfig>(std::move(*resolved));
  ++generation_;
  return {};
}

schema::ConfigFile ConfigStore::edited(const SkipUpdateVersion& edit) const {
  schema::ConfigFile copy = file_;
  copy.updates.skipped_version = edit.version;
  copy.updates.snoozed.reset();
  return copy;
}

}  // namespace config::store
