#pragma once

// The files of a reset under way: the copy a reset makes of the settings
// file, and the record that names it until the reset has answered. How they
// are named, read and listed; what the store does with them is in
// store_reset.cpp. For the store's own sources only.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "config/schema.hpp"
#include "config/store_files.hpp"
#include "config/store_steps.hpp"

namespace config::store::record {

inline constexpr std::string_view BEFORE_RESET_NAME = "config.before-reset.json";
// The copy a reset makes of the settings file before it writes the defaults,
// moved to BEFORE_RESET_NAME once they are written:
// "config.before-reset.json.pending", else "config.before-reset-K.json.pending".
inline constexpr std::string_view RESET_COPY_STEM = "config.before-reset";
inline constexpr std::string_view RESET_COPY_EXTENSION = "json.pending";
// Earlier versions made that copy as "config.before-reset[-K].json.tmp",
// kept no record of which reset made it, and did not always remove it.
inline constexpr std::string_view EARLIER_RESET_COPY_EXTENSION = "json.tmp";
// The record of the reset under way: the file name of its copy and a newline.
// It is written before the copy is made and removed once the reset has
// answered, so a copy it names is the one a reset could not finish with, and
// a copy no record names is a leftover, whatever it holds.
inline constexpr std::string_view UNFINISHED_RESET_NAME = "config.unfinished-reset";
// A copy opening cannot put back or remove is set aside as
// "config.reset-SECS[-K].json", and a thing at the record's name that is no
// record as "config.unfinished-SECS[-K].json", with the unusable files.
inline constexpr std::string_view SET_ASIDE_COPY_REASON = "reset";
inline constexpr std::string_view SET_ASIDE_RECORD_REASON = "unfinished";

// What is at the record's name: nothing, the copy it names, or a record the
// store cannot use. Neither of the last two may be taken to name no copy.
struct NoRecord {};
// A file that cannot be read, perhaps only for a moment: it may name any copy.
struct UnreadableRecord {};
// A record that cannot tell which copy a reset kept: bytes that are no
// copy's name and a newline (empty, cut short, garbage, or too many to be
// read); the name of a copy that is not there as a regular file (nothing, a
// link, a folder, or a name that cannot be, too long for the folder); or a
// link, a folder or anything else the store never makes at the record's name.
struct UnusableRecord {};
// A link, a folder or anything else the store never makes at a name of its own.
using steps::NotAFile;
// The path is the copy the record names, there as a regular file.
using Record = std::variant<NoRecord, std::filesystem::path, UnreadableRecord, UnusableRecord>;

Record read_record(Files& files, const std::filesystem::path& dir);

// The copies resets left in the folder, the latest name (highest K) of each
// kind first.
struct ResetCopies {
  std::vector<std::filesystem::path> ours;
  std::vector<std::filesystem::path> earlier;  // made by earlier versions

  std::vector<std::filesystem::path> all() const;
};

// None when the folder is there but cannot be listed.
std::optional<ResetCopies> reset_copies(Files& files, const std::filesystem::path& dir);

// What a reset's copy holds, as far as keeping it goes.
struct Unread {};  // it cannot be read, perhaps only for a moment
struct Newer {};   // a newer version wrote it, and may come back for it
struct Debris {};  // no settings: empty, or a copy cut short
using CopyContents = std::variant<Absent, NotAFile, Unread, Newer, Debris, steps::Loaded>;

CopyContents read_copy(Files& files, const std::filesystem::path& path);

// Whether a reset's copy may hold settings other than those in use: ones it
// holds, or may hold but cannot be read now.
bool may_hold_other_settings(const CopyContents& copy, const schema::ConfigFile& in_use);

// Whether a reset's copy holds settings that the settings file lost: the
// file is missing or unusable (a write over it that failed half way), or it
// holds the defaults that reset wrote while the copy holds something else.
// Once a save has gone through the file holds other settings and the copy
// is only a stale one.
bool holds_what_the_file_lost(const std::optional<std::expected<steps::Loaded, Backup>>& settings_file,
                              const schema::ConfigFile& copy);

}  // namespace config::store::record
