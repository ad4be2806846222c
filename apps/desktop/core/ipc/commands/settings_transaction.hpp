#pragma once

// The one road by which a command changes the user's settings. The command
// checks its arguments first (a refusal there touches nothing and leaves no
// trace); then, under "config lock", the edit changes the store or says why
// it did not. A saved change is built into the page's record, handed to the
// device thread as the new effective configuration and logged, all before
// the lock is let go; a refused or failed one is logged as such and leaves
// the store, its file, its revision and the device thread as they were.
// Only after the lock is released do the events go out: the activity entry
// first, then, on success alone, "config://changed".

#include <expected>
#include <functional>
#include <string>

#include "activity/kind.hpp"
#include "config/schema.hpp"
#include "config/store.hpp"
#include "config/text_rules.hpp"
#include "ipc/dto/config.hpp"
#include "runtime/state.hpp"
#include "shell/app_handle.hpp"

namespace ipc::commands::settings {

// The change made under "config lock", given the store. It saves through the
// store and answers the store's error when it could not.
using StoreEdit = std::move_only_function<std::expected<void, config::store::ConfigError>(config::store::ConfigStore&)>;

// A change of a copy of the current record, or the rule that refused it.
using FileEdit = std::move_only_function<std::expected<void, config::resolve::Message>(config::schema::ConfigFile&)>;

// Copies the store's record, changes the copy and saves it. A refused change
// is an Invalid error with the rule's message; the store is not asked to
// save it.
StoreEdit copy_and_save(FileEdit edit);

// Runs the edit as the one transaction above. `saved` is the entry a success
// records ("configSaved", or "configReset" for a reset). Answers the page's
// record of the new settings, or the text of the failure.
[[nodiscard]] std::expected<dto::ConfigDto, std::string> transact(shell::AppHandle& handle,
                                                                  runtime::state::AppState& app,
                                                                  activity::ActivityKind saved, StoreEdit edit);

}  // namespace ipc::commands::settings
