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
// The copy a reset makes before it writes the defaults:
// "config.before-reset.json.tmp", else "config.before-reset-K.json.tmp".
constexpr std::string_view BEFORE_RESET_TEMP_STEM = "config.before-reset";
constexpr std::string_view BEFORE_RESET_TEMP_EXTENSION = "json.tmp";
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

// The K of a reset's copy ("config.before-reset-K.json.tmp"), 0 for
// "config.before-reset.json.tmp"; none for every other name.
std::optional<std::uint64_t> reset_copy_order(const fs::path& path) {
  const std::string name = path.filename().string();
  const std::string plain = std::string(BEFORE_RESET_TEMP_STEM) + "." + std::string(BEFORE_RESET_TEMP_EXTENSION);
  if (name == plain) return 0;
  const std::string prefix = std::string(BEFORE_RESET_TEMP_STEM) + "-";
  const std::string suffix = "." + std::string(BEFORE_RESET_TEMP_EXTENSION);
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

// The copies resets left in the folder, the latest name (highest K) first.
std::vector<fs::path> reset_copies(Files& files, const fs::path& dir) {
  auto entries = files.list(dir);
  if (!entries) return {};
  std::vector<std::pair<std::uint64_t, fs::path>> found;
  for (auto& path : *entries) {
    if (auto order = reset_copy_order(path)) found.emplace_back(*order, std::move(path));
  }
  std::ranges::sort(found, std::greater{});
  std::vector<fs::path> paths;
  for (auto& entry : found) paths.push_back(std::move(entry.second));
  return paths;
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
    const auto error = status.error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) return Absent{};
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
  const auto copies = reset_copies(*files_, *dir_);
  if (copies.empty()) return;
  const auto settings_file = load_file(*files_, config_path());
  // The latest copy that holds what the file lost is the one a reset kept.
  // Every other copy is empty, half made, a copy of what the file holds, older
  // than the kept one or superseded by a save since, and goes.
  std::optional<std::pair<fs::path, Loaded>> kept;
  for (const auto& copy : copies) {
    if (!kept) {
      auto loaded = load_file(*files_, copy);
      if (loaded && *loaded && holds_what_the_file_lost(settings_file, (*loaded)->file)) {
        kept.emplace(copy, std::move(**loaded));
        continue;
      }
    }
    (void)files_->remove(copy);
  }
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
  for (const auto& copy : reset_copies(*files_, *dir_)) (void)files_->remove(copy);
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
    notice_ = ConfigNotice::Migrated;
    return {};
  }

  const bool corrupt = pending_.kind == Backup::Kind::Corrupt;
  // Formatted, as in backup_path.
  const std::string reason = corrupt ? std::string("corrupt") : fmt::format("v{}", pending_.version);
  const fs::path target =
      backup_path(*files_, *dir_, fmt::format("config.{}-{}", reason, seconds_since_epoch(*clock_)), "json");
  if (!files_->rename(config_path(), target)) {
    if (!copy_backup(*files_, config_path(), target)) return failed();
    (void)files_->remove(config_path());
  }
  prune(*files_, *dir_, target);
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
  if (auto written = write_atomic(*files_, *dir_, *text); !written) return written;
  // The file holds the settings in use again: the copy a failed reset kept
  // them in is superseded (one that cannot be removed now is at the next
  // opening, which finds the file holding other settings than its defaults).
  if (kept_aside_) {
    (void)files_->remove(*kept_aside_);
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
  // is not in it: they go, and this reset's copy takes the first name.
  remove_reset_copies();
  // The copy of the current file is made beside the earlier copy and takes
  // its place only once the defaults are written, so a reset that fails on
  // the way (a full disk) leaves every file as it was.
  const auto failed = std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  const bool had_file = files_->status(config_path()).has_value();
  // A copy that could not be removed is never overwritten: this one takes
  // the first free name. A failed copy removes itself.
  const fs::path copy = backup_path(*files_, *dir_, BEFORE_RESET_TEMP_STEM, BEFORE_RESET_TEMP_EXTENSION);
  if (had_file && !copy_backup(*files_, config_path(), copy)) return failed;
  if (auto written = write_atomic(*files_, *dir_, *text); !written) {
    if (had_file) (void)files_->remove(copy);
    return written;
  }
  if (had_file && !rename_retried(*files_, copy, *dir_ / BEFORE_RESET_NAME)) {
    // The copy holds the settings as they were: the reset has failed, and
    // the file goes back to them.
    if (put_back(copy)) return failed;
    // Nothing could be written: the file holds the defaults (or, after a
    // write over it that failed, nothing usable), and the settings in use
    // live on the disk only in the copy, which stays where it is and is
    // named in the answer. The next reset puts it back first, a save
    // supersedes it, and the next opening recovers it.
    kept_aside_ = copy;
    return std::unexpected(ConfigError::kept_aside(copy));
  }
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
