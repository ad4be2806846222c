#pragma once

// The rules for the texts a user gives the desk: labels shown on the device,
// application ids, profile names and application lists. Each refusal is the
// short message of the first rule that fails.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_text.hpp"

namespace config::resolve {

using Message = std::string_view;

// The most characters an application id has.
inline constexpr std::size_t MAX_APP_CHARACTERS = 128;

// No text a user gives comes near the size of a whole settings file. A
// longer one is too long for every rule here, however much of it is white
// space, and is refused (or passed over) before it is trimmed or read.
inline constexpr std::size_t MAX_TEXT_BYTES = schema::MAX_SETTINGS_BYTES;

// A label fitted for the device: trimmed, at most 32 characters, printable
// Latin-1 only, each run of inner white space folded to one blank.
std::expected<std::string, Message> label(std::string_view text);

// An application id: trimmed and lower-cased with the full Unicode mapping,
// at most 128 characters, a name rather than a path.
std::expected<std::string, Message> app_id(std::string_view text);

// The label of an application-volume knob that has none of its own, from an
// already normalised id: the id without ".exe", its printable Latin-1
// characters only, at most 32 of them; "App volume" when nothing shows.
std::string default_app_label(std::string_view id);

// A profile name: trimmed, 1 to 32 characters, no control characters; any
// other character is fine.
std::expected<std::string, Message> profile_name(std::string_view text);

// At most 32 application ids, each normalised, none twice; in the given order.
std::expected<std::vector<std::string>, Message> app_list(const std::vector<std::string>& list);

}  // namespace config::resolve
