/*
 * Turns the settings file's bytes into settings ready for use, and renames or moves files in ways
 * that outlast a refusal. Text passes through parsing, migration and resolving in that order, and
 * a failure at any stage becomes the Backup the file is owed instead of settings. Nothing is kept
 * between calls: the file access and the clock come in as arguments.
 */
#include "config/store_steps.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "config/migrate.hpp"
#include "config/resolve.hpp"
#include "config/settings_text.hpp"
#include "desk/builtins.hpp"

namespace config::store::steps {

namespace {

namespace fs = std::filesystem;

constexpr int RENAME_ATTEMPTS = 3;
constexpr std::chrono::milliseconds RENAME_PAUSE{50};

std::uint64_t seconds_since_epoch(const base::clock::WallClock& clock) {
  const auto since = clock.now().time_since_epoch();
  // A clock set before 1970 counts as 0, since a negative count cast to unsigned would become a
  // huge number in the file name.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

std::expected<ResolvedConfig, std::string_view> resolve_file(const schema::ConfigFile& file) {
  return resolve::resolve(desk::profile::builtins_for(desk::profile::HostOs::MacOs), file);
}

bool is_absent(std::error_code error) {
  return error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
}

bool is_absent(Files& files, const fs::path& path) {
  const auto status = files.entry_status(path);
  // Only a status that failed for absence counts: a path that could not be examined for another
  // reason gives false, so callers don't take it for gone.
  return !status && is_absent(status.error());
}

OwnReadResult read_own(Files& files, const fs::path& path) {
  const auto status = files.entry_status(path);
  if (!status) {
    if (is_absent(status.error())) return Absent{};
    return Unreadable{};
  }
  if (!status->regular) return NotAFile{};
  // A file of exactly the maximum size is still read.
  if (status->size > schema::MAX_SETTINGS_BYTES) return TooLarge{};
  auto bytes = read(files, path);
  return std::visit([](auto&& found) -> OwnReadResult { return std::move(found); }, std::move(bytes));
}

std::expected<Loaded, Backup> load(const std::string& text) {
  const auto corrupt = std::unexpected(Backup{Backup::Kind::Corrupt});
  auto value = schema::parse_settings_text(text);
  if (!value) return corrupt;
  // Asked before migration, which takes the value over.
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
  // Settings that parse and migrate but do not resolve are as unusable as broken text.
  if (!resolved) return corrupt;
  return Loaded{std::move(usable->file), std::move(*resolved), usable->migrated, usable->version};
}

std::optional<std::expected<Loaded, Backup>> load_file(Files& files, const fs::path& path) {
  const auto bytes = read(files, path);
  if (std::holds_alternative<Absent>(bytes)) return std::nullopt;
  const auto* text = std::get_if<std::string>(&bytes);
  // A file that is there but could not be read is owed the same preservation as a corrupt one, so
  // it is not mistaken for an absent one.
  if (!text) return std::unexpected(Backup{Backup::Kind::Corrupt});
  return load(*text);
}

schema::ConfigFile settings_in_use(const std::optional<std::expected<Loaded, Backup>>& settings_file) {
  if (settings_file && *settings_file) return (*settings_file)->file;
  return schema::ConfigFile{};
}

bool rename_retried(Files& files, const fs::path& from, const fs::path& to) {
  for (int attempt = 1; attempt <= RENAME_ATTEMPTS; ++attempt) {
    if (files.rename(from, to)) return true;
    // No pause follows the last attempt, so three refusals cost two pauses, 100 ms in all.
    if (attempt < RENAME_ATTEMPTS) files.pause(RENAME_PAUSE);
  }
  return false;
}

std::optional<fs::path> move_aside(Files& files, const fs::path& dir, const base::clock::WallClock& clock,
                                   const fs::path& file, std::string_view reason) {
  // Formatted, as in backup_path.
  const fs::path target =
      backup_path(files, dir, fmt::format("config.{}-{}", reason, seconds_since_epoch(clock)), "json");
  if (!files.rename(file, target)) {
    // The original is removed only after the copy succeeded; if both ways fail, it stays where it
    // was.
    if (!copy_backup(files, file, target)) return std::nullopt;
    (void)files.remove(file);
  }
  return target;
}

}  // namespace config::store::steps
