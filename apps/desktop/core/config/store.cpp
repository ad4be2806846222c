#include "config/store.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <tuple>
#include <utility>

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
  const std::string tail = "." + std::string(extension);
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
  const auto set_aside = [&opened](Backup backup) {
    (void)opened.preserve_owed(backup);
    return opened;
  };

  const auto bytes = read(files, opened.config_path());
  if (std::holds_alternative<Absent>(bytes)) return opened;
  const auto* text = std::get_if<std::string>(&bytes);
  if (!text) return set_aside(Backup{Backup::Kind::Corrupt});
  auto value = schema::parse_settings_text(*text);
  if (!value) return set_aside(Backup{Backup::Kind::Corrupt});
  const bool onboarding_known = schema::onboarding_key_present(*value);
  auto usable = migrate::migrate(std::move(*value));
  if (!usable) {
    if (const auto* newer = std::get_if<migrate::NewerVersion>(&usable.error())) {
      return set_aside(Backup{Backup::Kind::NewerVersion, newer->version});
    }
    return set_aside(Backup{Backup::Kind::Corrupt});
  }
  if (!onboarding_known) usable->file.onboarding.completed = true;
  auto resolved = resolve_file(usable->file);
  if (!resolved) return set_aside(Backup{Backup::Kind::Corrupt});

  if (usable->migrated) {
    // Copy the old file aside only when the migrated one can be written:
    // a record that can never be serialized would otherwise leave a new
    // copy at every start. The copy stays owed for the first save.
    if (auto migrated_text = store::serialize(usable->file)) {
      if (opened.preserve_owed(Backup{Backup::Kind::OlderVersion, usable->version})) {
        (void)write_atomic(files, *opened.dir_, *migrated_text);
      }
    } else {
      opened.pending_ = Backup{Backup::Kind::OlderVersion, usable->version};
    }
  }
  opened.file_ = std::move(usable->file);
  opened.resolved_ = std::make_shared<const ResolvedConfig>(std::move(*resolved));
  return opened;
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
  const std::string reason = corrupt ? "corrupt" : "v" + std::to_string(pending_.version);
  const fs::path target =
      backup_path(*files_, *dir_, "config." + reason + "-" + std::to_string(seconds_since_epoch(*clock_)), "json");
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
  // The file holds the settings in use again.
  kept_aside_.reset();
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
  // The copy of the current file is made beside the earlier copy and takes
  // its place only once the defaults are written, so a reset that fails on
  // the way (a full disk) leaves every file as it was.
  const auto failed = std::unexpected(ConfigError::of(ConfigError::Kind::WriteFailed));
  const bool had_file = files_->status(config_path()).has_value();
  // A copy left by an earlier attempt may hold the only settings from before
  // that reset (see below, or a reset cut short after its defaults were
  // written), so it is never overwritten: this one takes the first free name.
  // A failed copy removes itself.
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
    // live on the disk only in the copy, which stays where it is, is left
    // alone by every later reset and is named in the answer.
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
  // written): the copy's bytes go over the file in place.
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
