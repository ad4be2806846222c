/*
 * Lists running applications in name order and serves their icons as data URLs. An icon request is
 * first reduced to a checked lower-case id, which is both the cache key and what the icon maker
 * receives. The cache looks up under its lock, makes a missing icon with the lock released, then
 * locks again to store the result, failures included.
 */
#include "platform/apps.hpp"

#include <algorithm>

#include "base/case_mapping.hpp"
#include "base/unicode.hpp"
#include "platform/macos/apps.hpp"
#include "platform/png.hpp"

namespace platform::apps {
namespace {

constexpr std::size_t MAX_ID_BYTES = 128;
constexpr std::string_view DATA_URL_PREFIX = "data:image/png;base64,";

// U+0000 to U+001F and U+007F are single bytes; U+0080 to U+009F are encoded
// as 0xC2 0x80 to 0xC2 0x9F.
bool holds_refused_character(std::string_view id) {
  // Going byte by byte is sound in UTF-8: bytes of longer characters are all 0x80 or above, so
  // they never match the ASCII tests, and 0xC2 only ever starts a character.
  for (std::size_t i = 0; i < id.size(); ++i) {
    const auto byte = static_cast<unsigned char>(id[i]);
    if (byte < 0x20 || byte == 0x7F || byte == '/' || byte == '\\') return true;
    if (byte == 0xC2 && i + 1 < id.size()) {
      const auto next = static_cast<unsigned char>(id[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

std::vector<RunningApp> sorted_by_name(std::vector<RunningApp> listing) {
  struct Keyed {
    std::string key;
    RunningApp app;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(listing.size());
  // The key is computed before the record is moved from, since braced initialisers are evaluated
  // left to right.
  for (auto& app : listing) keyed.push_back({base::unicode::full_lower(app.name), std::move(app)});
  std::ranges::stable_sort(keyed, {}, &Keyed::key);
  std::vector<RunningApp> out;
  out.reserve(keyed.size());
  for (auto& entry : keyed) {
    // Compares neighbours only: entries that share an id but have another application's name
    // sorted between them both stay.
    if (!out.empty() && out.back().id == entry.app.id) continue;
    out.push_back(std::move(entry.app));
  }
  return out;
}

std::vector<RunningApp> running_apps() { return sorted_by_name(macos::apps::running_apps()); }

std::optional<std::string> icon_request_id(std::string_view text) {
  const std::string_view trimmed = base::unicode::trim_white_space(text);
  // Lower-casing maps each character to at least one byte, so a text of more
  // characters than the bytes allowed stays too long: it is refused before it
  // is mapped.
  if (base::unicode::surely_longer_than(trimmed, MAX_ID_BYTES)) return std::nullopt;
  std::string id = base::unicode::full_lower(trimmed);
  // The length is checked again because lower-casing can add bytes: U+0130 takes two, its
  // lower-case form three.
  if (id.empty() || id.size() > MAX_ID_BYTES || holds_refused_character(id)) return std::nullopt;
  return id;
}

IconCache::IconCache(const base::clock::SteadyClock& clock, MakeIcon make_icon)
    : clock_(clock), make_icon_(std::move(make_icon)), entries_("icon cache") {}

std::optional<std::string> IconCache::data_url(std::string_view text) {
  const auto id = icon_request_id(text);
  if (!id) return std::nullopt;

  struct Hit {
    std::optional<std::string> url;
  };
  // An empty result means the icon has to be made; a `Hit` without a URL is a remembered absence
  // and ends the request.
  const auto hit = entries_.with_locked([&](Map& map) -> std::optional<Hit> {
    if (!map) return std::nullopt;
    const auto found = map->find(*id);
    if (found == map->end()) return std::nullopt;
    if (found->second.url) return Hit{found->second.url};
    // An absence exactly 30 s old no longer counts, and the icon is tried again.
    if (clock_.now() - found->second.stored < ABSENCE_MEMORY) return Hit{std::nullopt};
    return std::nullopt;
  });
  if (hit) return hit->url;

  std::optional<std::string> url;
  if (const auto png = make_icon_(*id)) url = std::string(DATA_URL_PREFIX) + png::base64(*png);

  entries_.with_locked([&](Map& map) {
    if (!map) map.emplace();
    // Checked before the insert, so the map never exceeds 256 entries; storing a 257th id leaves
    // that one alone.
    if (map->size() >= LIMIT) map->clear();
    map->insert_or_assign(*id, Entry{url, clock_.now()});
  });
  return url;
}

std::size_t IconCache::size() const {
  return entries_.with_locked([](const Map& map) { return map ? map->size() : 0; });
}

std::optional<std::string> icon_data_url(std::string_view app_id) {
  // Built once, on the first call, even when threads race for it.
  static IconCache cache(base::clock::system_steady(),
                         [](const std::string& id) { return macos::apps::icon_png(id); });
  return cache.data_url(app_id);
}

}  // namespace platform::apps
