#include "config/store.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "config/migrate.hpp"
#include "config/resolve.hpp"
#include "config/settings_text.hpp"
#include "desk/builtins.hpp"

namespace config::store {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view CONFIG_NAME = "config.json";
constexpr std::string_view TEMP_NAME = "config.json.tmp";
constexpr std::string_view BEFORE_RESET_NAME = "config.before-reset.json";
// The copy a reset makes of the settings file before it writes the defaults,
// moved to BEFORE_RESET_NAME once they are written:
// "config.before-reset.json.pending", else "config.before-reset-K.json.pending".
constexpr std::string_view RESET_COPY_STEM = "config.before-reset";
constexpr std::string_view RESET_COPY_EXTENSION = "json.pending";
// Earlier versions made that copy as "config.before-reset[-K].json.tmp",
// kept no record of which reset made it, and did not always remove it.
constexpr std::string_view EARLIER_RESET_COPY_EXTENSION = "json.tmp";
// The record of the reset under way: the file name of its copy and a newline.
// It is written before the copy is made and removed once the reset has
// answered, so a copy it names is the one a reset could not finish with, and
// a copy it does not name is a leftover, whatever it holds.
constexpr std::string_view UNFINISHED_RESET_NAME = "config.unfinished-reset";
// An earlier version's copy that opening cannot tell from a leftover is set
// aside as "config.reset-SECS[-K].json", with the unusable files.
constexpr std::string_view SET_ASIDE_COPY_REASON = "reset";
constexpr std::string_view EARLIER_FOLDER = "id.yulen.morvel";
constexpr int RENAME_ATTEMPTS = 3;
constexpr std::chrono::milliseconds RENAME_PAUSE{50};
// Set-aside files kept besides the one just made.
constexpr std::size_t KEEP_SET_ASIDE = 4;

std::expected<ResolvedConfig, std::string_view> resolve_file(const schema::ConfigFile& file) {
  return resolve::resolve(desk::profile::builtins_for(desk::profile::HostOs::MacOs), file);
}

std::uint64_t seconds_since_epoch(const base::clock::WallClock& clock) {
  const auto since = clock.now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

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

// The path, or a folder on the way to it, does not exist.
bool is_absent(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool is_absent(Files& files, const fs::path& path) {
  const auto status = files.status(path);
  return !status && is_absent(status.error());
}

// The K of a reset's copy "config.before-reset-K.EXTENSION", 0 for
// "config.before-reset.EXTENSION"; none for every other name.
std::optional<std::uint64_t> reset_copy_order(const fs::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  // Formatted, as in backup_path.
  const std::string suffix = fmt::format(".{}", extension);
  if (name == fmt::format("{}{}", RESET_COPY_STEM, suffix)) return 0;
  const std::string prefix = fmt::format("{}-", RESET_COPY_STEM);
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  const std::string_view counter =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::uint64_t k = 0;
  const auto [end, error] = std::from_chars(counter.data(), counter.data() + counter.size(), k);
  if (error != std::errc{} || end != counter.data() + counter.size()) return std::nullopt;
  return k;
}

// The copies resets left in the folder, the latest name (highest K) of each
// kind first.
struct ResetCopies {
  std::vector<fs::path> ours;
  std::vector<fs::path> earlier;  // made by earlier versions
};

// None when the folder cannot be listed.
std::optional<ResetCopies> reset_copies(Files& files, const fs::path& dir) {
  auto entries = files.list(dir);
  if (!entries) return std::nullopt;
  std::vector<std::pair<std::uint64_t, fs::path>> ours;
  std::vector<std::pair<std::uint64_t, fs::path>> earlier;
  for (auto& path : *entries) {
    if (auto order = reset_copy_order(path, RESET_COPY_EXTENSION)) {
      ours.emplace_back(*order, std::move(path));
    } else if (auto earlier_order = reset_copy_order(path, EARLIER_RESET_COPY_EXTENSION)) {
      earlier.emplace_back(*earlier_order, std::move(path));
    }
  }
  const auto latest_first = [](std::vector<std::pair<std::uint64_t, fs::path>>& found) {
    std::ranges::sort(found, std::greater{});
    std::vector<fs::path> paths;
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
  };
  return ResetCopies{latest_first(ours), latest_first(earlier)};
}

// What the record of the reset under way says: absent, the copy it names,
// or none of these. A record that is not a copy's name and a newline is what
// a write of it cut short or failed left, before that reset made its copy:
// it names no copy. One that cannot be read may name any copy.
struct NoCopyNamed {};
struct UnreadableRecord {};
using UnfinishedReset = std::variant<Absent, NoCopyNamed, UnreadableRecord, fs::path>;

UnfinishedReset read_unfinished_reset(Files& files, const fs::path& dir) {
  const auto bytes = read(files, dir / UNFINISHED_RESET_NAME);
  if (std::holds_alternative<Absent>(bytes)) return Absent{};
  const auto* text = std::get_if<std::string>(&bytes);
  if (!text) return UnreadableRecord{};
  std::string_view name = *text;
  if (!name.ends_with('\n')) return NoCopyNamed{};
  name.remove_suffix(1);
  // Only the name of a copy in this folder.
  if (name.find('/') != std::string_view::npos || !reset_copy_order(fs::path(name), RESET_COPY_EXTENSION)) {
    return NoCopyNamed{};
  }
  return dir / name;
}

// Settings read from a file's bytes, with what opening needs to know of them.
struct Loaded {
  schema::ConfigFile file;
  ResolvedConfig resolved;
  bool migrated = false;
  std::uint32_t version = schema::CURRENT_VERSION;
};

// The usable settings in a file's bytes, or the preservation an unusable
// file is owed.
std::expected<Loaded, Backup> load(const std::string& text) {
  const auto corrupt = std::unexpected(Backup{Backup::Kind::Corrupt});
  auto value = schema::parse_settings_text(text);
  if (!value) return corrupt;
  const bool onboarding_known = schema::onboarding_key_present(*value);
  auto usable = migrate::migrate(std::move(*value));
  if (!usable) {
    if (const auto* newer = std::get_if<migrate::NewerVersion>(&usable.error())) {
      return std::unexpected(Backup{Backup::Kind::NewerVersion, newer->version});
    }
    return corrupt;
  }
  // A file from before the walkthrough existed belongs to a user who is
  // past it.
  if (!onboarding_known) usable->file.onboarding.completed = true;
  auto resolved = resolve_file(usable->file);
  if (!resolved) return corrupt;
  return Loaded{std::move(usable->file), std::move(*resolved), usable->migrated, usable->version};
}

// What a file read at a path gives opening: nothing when it is absent.
std::optional<std::expected<Loaded, Backup>> load_file(Files& files, const fs::path& path) {
  const auto bytes = read(files, path);
  if (std::holds_alternative<Absent>(bytes)) return std::nullopt;
  const auto* text = std::get_if<std::string>(&bytes);
  if (!text) return std::unexpected(Backup{Backup::Kind::Corrupt});
  return load(*text);
}

// What a reset's copy holds, as far as keeping it goes.
struct CannotTell {};  // it cannot be read (perhaps only for a moment), or a newer version wrote it
struct Debris {};      // no settings: empty, or a copy cut short
using CopyContents = std::variant<Absent, CannotTell, Debris, Loaded>;

CopyContents read_copy(Files& files, const fs::path& path) {
  const auto bytes = read(files, path);
  if (std::holds_alternative<Absent>(bytes)) return Absent{};
  const auto* text = std::get_if<std::string>(&bytes);
  if (!text) return CannotTell{};
  auto loaded = load(*text);
  if (loaded) return std::move(*loaded);
  if (loaded.error().kind == Backup::Kind::NewerVersion) return CannotTell{};
  return Debris{};
}

// A copy that cannot be read or that a newer version wrote may be the only
// place some settings are: it is never removed. Every other copy goes.
void remove_unless_cannot_tell(Files& files, const fs::path& copy) {
  if (std::holds_alternative<CannotTell>(read_copy(files, copy))) return;
  (void)files.remove(copy);
}

// Whether a reset's copy holds settings that the settings file lost: the
// file is missing or unusable (a write over it that failed half way), or it
// holds the defaults that reset wrote while the copy holds something else.
// Once a save has gone through the file holds other settings and the copy
// is only a stale one.
bool holds_what_the_file_lost(const std::optional<std::expected<Loaded, Backup>>& settings_file,
                              const schema::ConfigFile& copy) {
  if (!settings_file || !*settings_file) return true;
  schema::ConfigFile reset_defaults;
  reset_defaults.onboarding = copy.onboarding;
  return (*settings_file)->file == reset_defaults && copy != reset_defaults;
}

// A rename that may be refused for a moment: three attempts, 50 ms apart.
bool rename_retried(Files& files, const fs::path& from, const fs::path& to) {
  for (int attempt = 1; attempt <= RENAME_ATTEMPTS; ++attempt) {
    if (files.rename(from, to)) return true;
    if (attempt < RENAME_ATTEMPTS) files.pause(RENAME_PAUSE);
  }
  return false;
}

// Moves a file aside as "config.REASON-SECS[-K].json" (by renaming it, else
// by copying it and removing it) and prunes the files set aside before;
// whether it was moved.
bool move_aside(Files& files, const fs::path& dir, const base::clock::WallClock& clock, const fs::path& file,
                std::string_view reason) {
  // Formatted, as in backup_path.
  const fs::path target =
      backup_path(files, dir, fmt::format("config.{}-{}", reason, seconds_since_epoch(clock)), "json");
  if (!files.rename(file, target)) {
    if (!copy_backup(files, file, target)) return false;
    (void)files.remove(file);
  }
  prune(files, dir, target);
  return true;
}

}  // namespace

std::string_view word(ConfigNotice notice) {
  switch (notice) {
    case ConfigNotice::RecoveredCorrupt: return "recoveredCorrupt";
    case ConfigNotice::RecoveredNewerVersion: return "recoveredNewerVersion";
    case ConfigNotice::Migrated: return "migrated";
    case ConfigNotice::BackupFailed: return "backupFailed";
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
    if (is_absent(status.error())) return Absent{};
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
    return files.write_synced(temp, bytes) && rename_retried(files, temp, dir / CONFIG_NAME);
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
  for (std::uint64_t k = 1; files.status(candidate); ++k) {
    candidate = dir / (std::string(stem) + "-" + std::to_string(k) + tail);
  }
  return candidate;
}

std::expected<void, std::error_code> copy_backup(Files& files, const fs::path& from, const fs::path& to) {
  return files.copy(from, to, false);
}

void prune(Files& files, const fs::path& dir, const fs::path& keep) {
  auto entries = files.list(dir);
  if (!entries) return;
  struct Entry {
    std::uint64_t secs;
    std::uint32_t counter;
    fs::path path;
  };
  std::vector<Entry> found;
  for (auto& path : *entries) {
    if (path == keep) continue;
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

  auto loaded = load_file(files, opened.config_path());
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

void ConfigStore::recover_reset_copy() {
  const auto unfinished = read_unfinished_reset(*files_, *dir_);
  // Which copy the reset under way made cannot be told: none is put back or
  // removed until it can.
  if (std::holds_alternative<UnreadableRecord>(unfinished)) return;
  const auto* named = std::get_if<fs::path>(&unfinished);
  const auto copies = reset_copies(*files_, *dir_);
  if (copies && !(copies->ours.empty() && copies->earlier.empty())) {
    take_kept_copy(copies->ours, copies->earlier, named ? std::optional(*named) : std::nullopt);
  }
  // The record has served once the copy it names is gone: the reset
  // finished, or its copy went back or held nothing the file lacks.
  if (!std::holds_alternative<Absent>(unfinished) && !(named && files_->status(*named))) {
    (void)files_->remove(*dir_ / UNFINISHED_RESET_NAME);
  }
}

void ConfigStore::take_kept_copy(const std::vector<fs::path>& ours, const std::vector<fs::path>& earlier,
                                 const std::optional<fs::path>& named) {
  const bool recorded = named && std::ranges::find(ours, *named) != ours.end();
  // An earlier version's copy may be one a reset of that version could not
  // finish with, or one it left behind, and it kept no record to tell. A
  // reset that finished leaves "config.before-reset.json": while there is
  // none, no reset has finished since the copy was made, and it is taken for
  // a kept one as before; beside one it may be older than what that reset's
  // answer left, and is set aside rather than put back.
  const bool earlier_may_be_kept = !recorded && is_absent(*files_, *dir_ / BEFORE_RESET_NAME);
  const auto settings_file = load_file(*files_, config_path());
  // Only the copy the record names, or the latest earlier one that holds what
  // the file lost, is kept. Every other copy is empty, half made, a copy of
  // what the file holds, older than the kept one, superseded by a save or a
  // reset since, or left behind by a reset that answered, and goes.
  std::optional<std::pair<fs::path, Loaded>> kept;
  const auto judge = [&](const fs::path& copy, bool may_be_kept, bool set_aside_if_lost) {
    auto contents = read_copy(*files_, copy);
    if (std::holds_alternative<CannotTell>(contents)) return;
    auto* settings = std::get_if<Loaded>(&contents);
    const bool lost = settings && holds_what_the_file_lost(settings_file, settings->file);
    if (lost && may_be_kept && !kept) {
      kept.emplace(copy, std::move(*settings));
    } else if (lost && set_aside_if_lost) {
      (void)move_aside(*files_, *dir_, *clock_, copy, SET_ASIDE_COPY_REASON);
    } else {
      (void)files_->remove(copy);
    }
  };
  for (const auto& copy : ours) judge(copy, recorded && copy == *named, false);
  for (const auto& copy : earlier) judge(copy, earlier_may_be_kept, !recorded && !earlier_may_be_kept);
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
  const auto copies = reset_copies(*files_, *dir_);
  if (!copies) return;
  for (const auto& copy : copies->ours) remove_unless_cannot_tell(*files_, copy);
  for (const auto& copy : copies->earlier) remove_unless_cannot_tell(*files_, copy);
}

bool ConfigStore::settle_unfinished_reset() {
  const auto unfinished = read_unfinished_reset(*files_, *dir_);
  if (std::holds_alternative<Absent>(unfinished) || std::holds_alternative<NoCopyNamed>(unfinished)) return true;
  if (const auto* named = std::get_if<fs::path>(&unfinished); named && !files_->status(*named)) return true;
  return files_->remove(*dir_ / UNFINISHED_RESET_NAME).has_value();
}

void ConfigStore::forget_unfinished_reset() { (void)files_->remove(*dir_ / UNFINISHED_RESET_NAME); }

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
    notice_ = ConfigNotice::Migrated;
    return {};
  }

  const bool corrupt = pending_.kind == Backup::Kind::Corrupt;
  const std::string reason = corrupt ? std::string("corrupt") : fmt::format("v{}", pending_.version);
  if (!move_aside(*files_, *dir_, *clock_, config_path(), reason)) return failed();
  pending_ = Backup{};
  notice_ = corrupt ? ConfigNotice::RecoveredCorrupt : ConfigNotice::RecoveredNewerVersion;
  return {};
}

std::expected<void, ConfigError> ConfigStore::save(schema::ConfigFile next) {
  if (auto checked = next.check(); !checked) return std::unexpected(ConfigError::invalid(checked.error()));
  auto resolved = resolve_file(next);
  if (!resolved) return std::unexpected(ConfigError::invalid(resolved.error()));
  auto text = store::serialize(next);
  if (!text) return std::unexpected(text.error());
  if (auto preserved = preserve_pending(); !preserved) return preserved;
  if (!dir_) return std::unexpected(ConfigError::of(ConfigError::Kind::NoDirectory));
  // A copy the record still names (a reset that failed and could remove
  // neither) would be taken for one that reset could not finish with, were
  // this save to write that reset's defaults: it is no longer named before
  // anything is written. The copy the store runs on stays named until the
  // new file is in place.
  if (!kept_aside_ && !settle_unfinished_reset()) {
    return std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  }
  if (auto written = write_atomic(*files_, *dir_, *text); !written) return written;
  // The file holds the settings in use again: the copy a failed reset kept
  // them in is superseded. One that cannot be removed is no longer named,
  // so that no start puts it back over this save.
  if (kept_aside_) {
    if (!files_->remove(*kept_aside_)) forget_unfinished_reset();
    kept_aside_.reset();
  }
  file_ = std::move(next);
  resolved_ = std::make_shared<const ResolvedConfig>(std::move(*resolved));
  ++generation_;
  return {};
}

std::expected<void, ConfigError> ConfigStore::reset() {
  schema::ConfigFile next;
  next.onboarding = file_.onboarding;
  auto text = store::serialize(next);
  if (!text) return std::unexpected(text.error());
  if (auto preserved = preserve_pending(); !preserved) return preserved;
  if (!dir_) return std::unexpected(ConfigError::of(ConfigError::Kind::NoDirectory));
  // The disk still holds the defaults of a reset that could not be undone:
  // the settings in use go back first, so that this reset keeps them, not
  // those defaults, as the settings from before it.
  if (kept_aside_) {
    if (!put_back(*kept_aside_)) return std::unexpected(ConfigError::kept_aside(*kept_aside_));
    kept_aside_.reset();
  }
  // The file holds the settings in use, so copies earlier resets left (an
  // attempt cut short, a copy that could not be removed) hold nothing that
  // is not in it: they go, and this reset's copy takes the first name. One
  // that stays is never named by this reset's record, so it is never taken
  // for this reset's copy.
  remove_reset_copies();
  // The copy of the current file is made beside the earlier copy and takes
  // its place only once the defaults are written, so a reset that fails on
  // the way (a full disk) leaves every file as it was.
  const auto failed = std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  const bool had_file = files_->status(config_path()).has_value();
  // A copy that could not be removed is never overwritten: this one takes
  // the first free name. A failed copy removes itself.
  const fs::path copy = backup_path(*files_, *dir_, RESET_COPY_STEM, RESET_COPY_EXTENSION);
  // The record names this reset's copy before the copy exists, and stays
  // until the reset has answered: a start after a reset cut short puts back
  // the copy it names, and only that one. Without a settings file it names
  // a copy that is never made, which still ends any earlier record.
  if (!files_->write_synced(*dir_ / UNFINISHED_RESET_NAME, fmt::format("{}\n", copy.filename().string()))) {
    forget_unfinished_reset();
    return failed;
  }
  if (had_file && !copy_backup(*files_, config_path(), copy)) {
    forget_unfinished_reset();
    return failed;
  }
  if (auto written = write_atomic(*files_, *dir_, *text); !written) {
    // Nothing was changed. Whichever of the two cannot be removed, the copy
    // holds what the file holds, so no start takes it for a kept one.
    forget_unfinished_reset();
    if (had_file) (void)files_->remove(copy);
    return written;
  }
  if (had_file && !rename_retried(*files_, copy, *dir_ / BEFORE_RESET_NAME)) {
    // The copy holds the settings as they were: the reset has failed, and
    // the file goes back to them.
    if (put_back(copy)) {
      forget_unfinished_reset();
      return failed;
    }
    // Nothing could be written: the file holds the defaults (or, after a
    // write over it that failed, nothing usable), and the settings in use
    // live on the disk only in the copy, which stays where it is, named by
    // the record and in the answer. The next reset puts it back first, a
    // save supersedes it, and the next opening recovers it.
    kept_aside_ = copy;
    return std::unexpected(ConfigError::kept_aside(copy));
  }
  // The copy is where a finished reset leaves it, so the record names
  // nothing any more; one that cannot be removed is removed by the next
  // opening.
  forget_unfinished_reset();
  file_ = std::move(next);
  resolved_ = ResolvedConfig::defaults();
  ++generation_;
  notice_.reset();
  return {};
}

bool ConfigStore::put_back(const fs::path& copy) {
  if (rename_retried(*files_, copy, config_path())) return true;
  // Renames are refused (a folder turned read-only still lets its files be
  // written): the copy's bytes go over the file in place. The copy goes only
  // once they are all there, so a write that fails half way loses nothing.
  if (!files_->copy(copy, config_path(), true)) return false;
  (void)files_->remove(copy);
  return true;
}

schema::ConfigFile ConfigStore::edited(const SkipUpdateVersion& edit) const {
  schema::ConfigFile copy = file_;
  copy.updates.skipped_version = edit.version;
  copy.updates.snoozed.reset();
  return copy;
}

}  // namespace config::store
