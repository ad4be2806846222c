#pragma once

// The effective configuration the device thread and the command surface work
// from. Only declared so far: its fields, its default and its resolution are
// added with the effective configuration record.

namespace config {

struct ResolvedConfig;

}  // namespace config
