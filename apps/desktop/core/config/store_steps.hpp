#pragma once

// What the store's opening, saves and resets share of its file work: the
// settings file's names, settings read from bytes, renames retried, and
// setting a file aside. For the store's own sources only.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "base/clock.hpp"
#include "config/resolved_config.hpp"
#include "config/schema.hpp"
#include "config/store.hpp"
#include "config/store_files.hpp"

namespace config::store::steps {

inline constexpr std::string_view CONFIG_NAME = "config.json";
inline constexpr std::string_view TEMP_NAME = "config.json.tmp";

std::expected<ResolvedConfig, std::string_view> resolve_file(const schema::ConfigFile& file);

// The path, or a folder on the way to it, does not exist.
bool is_absent(std::error_code error);
// Whether nothing is at the path, not even a link.
bool is_absent(Files& files, const std::filesystem::path& path);

// What `read_own` found at a path where something that is no regular file
// (a link, a folder, a fifo) was put by someone other than the store.
struct NotAFile {};
// A regular file larger than a settings file may be: no store wrote it so.
struct TooLarge {};
using OwnReadResult = std::variant<Absent, NotAFile, TooLarge, Unreadable, std::string>;

// Like `read`, for a file only the store writes: a link there is not
// followed but reported, like anything else that is no regular file, and a
// file too large to be read is told from one that could not be read.
OwnReadResult read_own(Files& files, const std::filesystem::path& path);

// Settings read from a file's bytes, with what opening needs to know of them.
struct Loaded {
  schema::ConfigFile file;
  ResolvedConfig resolved;
  bool migrated = false;
  std::uint32_t version = schema::CURRENT_VERSION;
};

// The usable settings in a file's bytes, or the preservation an unusable
// file is owed.
std::expected<Loaded, Backup> load(const std::string& text);

// What the settings file gives opening: nothing when it is absent.
std::optional<std::expected<Loaded, Backup>> load_file(Files& files, const std::filesystem::path& path);

// The settings opening goes on with, as far as the settings file tells:
// its own when they can be used, else the defaults.
schema::ConfigFile settings_in_use(const std::optional<std::expected<Loaded, Backup>>& settings_file);

// A rename that may be refused for a moment: three attempts, 50 ms apart.
bool rename_retried(Files& files, const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file aside as "config.REASON-SECS[-K].json" (by renaming it, else
// by copying it and removing it); where it went, if it was moved. Pruning
// the files set aside before is the caller's.
std::optional<std::filesystem::path> move_aside(Files& files, const std::filesystem::path& dir,
                                                const base::clock::WallClock& clock, const std::filesystem::path& file,
                                                std::string_view reason);

}  // namespace config::store::steps
