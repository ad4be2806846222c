/*
 * Finds and judges what a reset left in the folder: its record, its copies, and what a copy holds.
 * reset_copy_order decides by name alone what counts as a copy, and both read_record and
 * reset_copies rely on it. Contents come through steps::read_own, whose outcomes are sorted into
 * variants that keep a file that cannot be read apart from one that holds nothing usable. The last
 * two functions touch no files: they compare a copy already read with the settings in use or with
 * the settings file.
 */
#include "config/store_record.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/overloaded.hpp"

namespace config::store::record {

namespace {

namespace fs = std::filesystem;

// The K of a reset's copy "config.before-reset-K.EXTENSION", 0 for
// "config.before-reset.EXTENSION"; none for every other name.
std::optional<std::uint64_t> reset_copy_order(const fs::path& path, std::string_view extension) {
  const std::string name = path.filename().string();
  // Formatted, as in backup_path.
  const std::string suffix = fmt::format(".{}", extension);
  if (name == fmt::format("{}{}", RESET_COPY_STEM, suffix)) return 0;
  const std::string prefix = fmt::format("{}-", RESET_COPY_STEM);
  // The length test demands at least one character for K: "config.before-reset-.json.pending" is
  // exactly prefix (20) plus suffix (13) and is refused.
  if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return std::nullopt;
  }
  // For "config.before-reset-5.json.pending" this leaves "5". It is a view into `name`, which must
  // outlive it.
  const std::string_view counter =
      std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  std::uint64_t k = 0;
  const auto [end, error] = std::from_chars(counter.data(), counter.data() + counter.size(), k);
  // The whole counter must be digits that fit 64 bits: "5x" stops early, and a larger number
  // reports an error. Leading zeros pass, so "01" gives 1.
  if (error != std::errc{} || end != counter.data() + counter.size()) return std::nullopt;
  return k;
}

}  // namespace

Record read_record(Files& files, const fs::path& dir) {
  const auto bytes = steps::read_own(files, dir / UNFINISHED_RESET_NAME);
  return std::visit(base::Overloaded{
                        [](const Absent&) -> Record { return NoRecord{}; },
                        [](const NotAFile&) -> Record { return UnusableRecord{}; },
                        [](const steps::TooLarge&) -> Record { return UnusableRecord{}; },
                        [](const Unreadable&) -> Record { return UnreadableRecord{}; },
                        [&](const std::string& text) -> Record {
                          std::string_view name = text;
                          // The newline is written last in a record, so its absence shows one that
                          // was cut short, even if the name before it looks whole.
                          if (!name.ends_with('\n')) return UnusableRecord{};
                          name.remove_suffix(1);
                          // Only the name of a copy in this folder.
                          if (name.find('/') != std::string_view::npos ||
                              !reset_copy_order(fs::path(name), RESET_COPY_EXTENSION)) {
                            // reset_copy_order looks only at the last part of a path, so without
                            // the slash test "../config.before-reset.json.pending" would pass and
                            // lead out of the folder.
                            return UnusableRecord{};
                          }
                          // Whatever keeps the name from being a regular file
                          // there (nothing, a link, a name too long to be)
                          // leaves no copy to take for the kept one.
                          const fs::path named = dir / name;
                          const auto status = files.entry_status(named);
                          if (!status || !status->regular) return UnusableRecord{};
                          return named;
                        },
                    },
                    bytes);
}

std::vector<fs::path> ResetCopies::all() const {
  // Each kind keeps its own order, so the result as a whole is not sorted by K: an earlier
  // version's copy comes after all of ours, however high its K.
  std::vector<fs::path> copies = ours;
  copies.insert(copies.end(), earlier.begin(), earlier.end());
  return copies;
}

std::optional<ResetCopies> reset_copies(Files& files, const fs::path& dir) {
  auto entries = files.list(dir);
  if (!entries) {
    // A folder that is not there holds no copy.
    if (steps::is_absent(entries.error())) return ResetCopies{};
    // Kept apart from an empty result, so that a failed listing is not taken to mean that there
    // are no copies.
    return std::nullopt;
  }
  std::vector<std::pair<std::uint64_t, fs::path>> ours;
  std::vector<std::pair<std::uint64_t, fs::path>> earlier;
  for (auto& path : *entries) {
    // Only the name is checked, so a link or a folder with a copy's name is listed too; read_copy
    // has an outcome for those. The path can be moved from because its order is already a number.
    if (auto order = reset_copy_order(path, RESET_COPY_EXTENSION)) {
      ours.emplace_back(*order, std::move(path));
    } else if (auto earlier_order = reset_copy_order(path, EARLIER_RESET_COPY_EXTENSION)) {
      earlier.emplace_back(*earlier_order, std::move(path));
    }
  }
  const auto latest_first = [](std::vector<std::pair<std::uint64_t, fs::path>>& found) {
    // Pairs compare by K first and by path on a tie, which "config.before-reset" and
    // "config.before-reset-0" would give, both having order 0. The result does not depend on the
    // order of the listing.
    std::ranges::sort(found, std::greater{});
    std::vector<fs::path> paths;
    for (auto& entry : found) paths.push_back(std::move(entry.second));
    return paths;
  };
  return ResetCopies{latest_first(ours), latest_first(earlier)};
}

CopyContents read_copy(Files& files, const fs::path& path) {
  auto bytes = steps::read_own(files, path);
  return std::visit(base::Overloaded{
                        [](const Absent&) -> CopyContents { return Absent{}; },
                        [](const NotAFile&) -> CopyContents { return NotAFile{}; },
                        // Never removed on a guess, as one that cannot be read.
                        [](const steps::TooLarge&) -> CopyContents { return Unread{}; },
                        [](const Unreadable&) -> CopyContents { return Unread{}; },
                        [](const std::string& text) -> CopyContents {
                          auto loaded = steps::load(text);
                          if (loaded) return std::move(*loaded);
                          // Has to be told from other load errors: may_hold_other_settings answers
                          // true for Newer and false for Debris.
                          if (loaded.error().kind == Backup::Kind::NewerVersion) return Newer{};
                          return Debris{};
                        },
                    },
                    bytes);
}

bool may_hold_other_settings(const CopyContents& copy, const schema::ConfigFile& in_use) {
  // Doubt counts as yes: contents that could not be read or understood may be settings found
  // nowhere else. Only settings that loaded are really compared, and equal ones answer false.
  return std::visit(base::Overloaded{
                        [](const Absent&) { return false; },
                        [](const NotAFile&) { return false; },
                        [](const Debris&) { return false; },
                        [](const Unread&) { return true; },
                        [](const Newer&) { return true; },
                        [&in_use](const steps::Loaded& settings) { return settings.file != in_use; },
                    },
                    copy);
}

bool holds_what_the_file_lost(const std::optional<std::expected<steps::Loaded, Backup>>& settings_file,
                              const schema::ConfigFile& copy) {
  // The outer optional is empty when there is no settings file, and the inner value is an error
  // when the file is unusable. Either way the answer is yes, whatever the copy holds.
  if (!settings_file || !*settings_file) return true;
  schema::ConfigFile reset_defaults;
  // The defaults compared with carry the copy's onboarding. If the copy has brightness 2 and the
  // file has the defaults with the same onboarding, the copy holds what was lost; if the file has
  // brightness 4, a later save went through and it does not. A copy that itself equals these
  // defaults lost nothing.
  reset_defaults.onboarding = copy.onboarding;
  return (*settings_file)->file == reset_defaults && copy != reset_defaults;
}

}  // namespace config::store::record
