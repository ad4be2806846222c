#pragma once

// Which application is in front, as the profiles see it, and whether it is
// this program itself.

#include <optional>
#include <string>
#include <string_view>

#include "platform/services.hpp"

namespace platform::foreground {

// The bundle identifier of this program, in lower case.
inline constexpr std::string_view OWN_BUNDLE_ID = "id.harvelt.morvel";

// Classifies what the workspace reports. A locked screen is Protected whatever
// is in front; an application without an identifier is Unknown; the system's
// password prompt and login window (any case) are Protected. Otherwise the
// identifier is lower-cased and the name is the localized one, or the
// identifier as reported when there is no name or an empty one.
Foreground classify_mac(std::optional<std::string_view> bundle_id, std::optional<std::string_view> name,
                        bool locked);

// Whether a lower-case identifier is this program: its bundle identifier, or
// the file name of the running executable in lower case.
bool is_own_app(std::string_view id);

// The running executable's file name in lower case, read once per process;
// none when the path cannot be read or the name is not valid UTF-8.
const std::optional<std::string>& own_executable_name();

}  // namespace platform::foreground
