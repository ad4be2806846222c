/*
 * Turns a page's call, a command name with JSON arguments, into a typed function call and its
 * reply. A table built once on first use pairs each name with the context it needs, its argument
 * kinds and where it runs, and a name index points into that table. Dispatching a call looks up
 * the entry, gathers the required state, reads the arguments on the calling thread, then runs the
 * command at once or hands it to the task pool. Because the index holds pointers, the table must
 * stay unchanged once built.
 */
#include "ipc/commands/table.hpp"

#include <array>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "ipc/commands/action_tests.hpp"
#include "ipc/commands/handlers.hpp"
#include "ipc/commands/settings.hpp"
#include "ipc/commands/update_commands.hpp"

namespace ipc::commands {
namespace {

using namespace args;
using runtime::state::AppState;

// What an entry asks for here decides which states dispatch fetches and insists on. A function
// that dereferences `c.app` needs S or HS and one that uses `c.readiness` needs R, since those
// fields are otherwise left unset.
constexpr Uses NONE{};
constexpr Uses S{.app = true};
constexpr Uses H{.handle = true};
constexpr Uses HS{.handle = true, .app = true};
constexpr Uses R{.readiness = true};

// Reads the arguments of the kinds in order; the first that fails decides.
template <class... Kinds, std::size_t... I>
std::expected<std::tuple<typename Kinds::Value...>, std::string> read_all(
    [[maybe_unused]] std::string_view command,
    [[maybe_unused]] const std::array<std::string_view, sizeof...(Kinds)>& keys,
    [[maybe_unused]] const nlohmann::json& args, std::index_sequence<I...>) {
  // Values arrive one at a time, and a kind's value may have no default, so each waits in an
  // optional until all have been read.
  std::tuple<std::optional<typename Kinds::Value>...> read;
  std::optional<std::string> failure;
  // The comma fold runs left to right, so later keys are not looked at once
  // one has failed.
  (
      [&] {
        // This return leaves only the lambda of the current key; a fold cannot be broken out of,
        // so each remaining step has to look at `failure` itself.
        if (failure) return;
        auto value = Kinds::read(command, keys[I], args);
        if (value) {
          std::get<I>(read) = std::move(*value);
        } else {
          failure = std::move(value.error());
        }
      }(),
      ...);
  // Must come before the unwrapping below, which dereferences every optional: after a failure, the
  // one that failed and those behind it are empty. With no kinds there is nothing to fail, and the
  // result is an empty tuple.
  if (failure) return std::unexpected(std::move(*failure));
  return std::tuple<typename Kinds::Value...>(std::move(*std::get<I>(read))...);
}

// One table entry: the keys name the arguments of the kinds, in order, and
// `run` receives the context and the read values.
template <class... Kinds, class Run>
Command entry(std::string_view name, Uses uses, Runs runs, std::array<std::string_view, sizeof...(Kinds)> keys,
              Run run) {
  std::vector<Param> params;
  // The comma fold is sequenced, so the index steps along with the kinds: `entry<Text, Flag>` with
  // "profile" and "enabled" lists "profile" with Text's type, then "enabled" with Flag's. Too many
  // keys fail to compile; too few do not, and leave a blank name at the end.
  std::size_t index = 0;
  ((params.push_back(Param{keys[index++], Kinds::TYPE})), ...);
  // One entry serves many calls, so `run` is copied into each prepared call and never moved out of
  // here. The name and keys are views, which is sound as long as entries are given string
  // literals.
  auto prepare = [name, keys, run](Context context,
                                   const nlohmann::json& args) -> std::expected<Prepared, std::string> {
    // Arguments are read while preparing, not while running, so a bad one is refused before
    // anything is queued or started.
    auto values = read_all<Kinds...>(name, keys, args, std::index_sequence_for<Kinds...>{});
    if (!values) return std::unexpected(std::move(values.error()));
    // The prepared call owns its context and values and keeps no reference to the JSON, so it can
    // run later and on another thread. It is good for one run: the values are moved out into the
    // command, and a second run would find them emptied.
    return Prepared([run, context = std::move(context), values = std::move(*values)]() mutable -> Answer {
      return std::apply([&](auto&... value) { return run(context, std::move(value)...); }, values);
    });
  };
  return Command{name, uses, std::move(params), runs, std::move(prepare)};
}

// In each entry the kinds, the keys and the function's parameters must stand in the same order,
// and its Uses must cover every context field the function dereferences. The compiler checks the
// types but neither the key names nor the Uses.
std::vector<Command> build_table() {
  using C = const Context&;
  std::vector<Command> table;
  auto add = [&](Command command) { table.push_back(std::move(command)); };

  add(entry<>("app_ready", R, Runs::Main, {}, [](C c) { return app_ready(*c.readiness); }));
  add(entry<>("get_app_info", S, Runs::Main, {}, [](C c) { return get_app_info(*c.app); }));
  add(entry<>("get_connection_status", S, Runs::Main, {}, [](C c) { return get_connection_status(*c.app); }));
  add(entry<>("get_desk_status", S, Runs::Main, {}, [](C c) { return get_desk_status(*c.app); }));
  add(entry<>("get_diagnostics", S, Runs::Main, {}, [](C c) { return get_diagnostics(*c.app); }));
  add(entry<>("get_device_internals", S, Runs::Main, {}, [](C c) { return get_device_internals(*c.app); }));
  add(entry<U16>("get_activity_log", S, Runs::Main, {"limit"},
                 [](C c, std::uint16_t limit) { return get_activity_log(*c.app, limit); }));
  // Needs no state, so it is answered even when the application state is not managed yet; the
  // other NONE entries below share this.
  add(entry<>("list_states", NONE, Runs::Main, {}, [](C) { return list_states(); }));
  add(entry<Text>("set_desired_state", S, Runs::Main, {"state"},
                  [](C c, std::string state) { return set_desired_state(*c.app, state); }));
  add(entry<Text>("set_display_mode", S, Runs::Main, {"mode"},
                  [](C c, std::string mode) { return set_display_mode(*c.app, mode); }));
  add(entry<Text>("play_mascot_action", S, Runs::Main, {"action"},
                  [](C c, std::string action) { return play_mascot_action(*c.app, action); }));
  // An absent profile is not an error at this level: the empty optional is passed on, and
  // `pin_profile` decides what it means.
  add(entry<OptionalText>("pin_profile", S, Runs::Main, {"profile"},
                          [](C c, std::optional<std::string> profile) { return pin_profile(*c.app, profile); }));
  add(entry<>("list_action_catalog", S, Runs::Main, {}, [](C c) { return list_action_catalog(*c.app); }));
  add(entry<>("get_config", S, Runs::Main, {}, [](C c) { return get_config(*c.app); }));
  add(entry<>("reset_config", HS, Runs::Main, {}, [](C c) { return reset_config(*c.handle, *c.app); }));
  // Profile and control are both strings, so swapping them in the keys, the parameters or the call
  // would still compile and only send the edit to the wrong place.
  add(entry<Text, Text, OptionalSlot>(
      "set_binding", HS, Runs::Main, {"profile", "control", "slot"},
      [](C c, std::string profile, std::string control, std::optional<config::schema::SlotSpec> slot) {
        return set_binding(*c.handle, *c.app, profile, control, slot);
      }));
  add(entry<Text, OptionalRotate>("set_rotate", HS, Runs::Main, {"profile", "rotate"},
                                  [](C c, std::string profile, std::optional<config::schema::RotateSpec> rotate) {
                                    return set_rotate(*c.handle, *c.app, profile, rotate);
                                  }));
  add(entry<Text, OptionalRotate>("set_held_rotate", HS, Runs::Main, {"profile", "rotate"},
                                  [](C c, std::string profile, std::optional<config::schema::RotateSpec> rotate) {
                                    return set_held_rotate(*c.handle, *c.app, profile, rotate);
                                  }));
  add(entry<Text>("reset_profile", HS, Runs::Main, {"profile"},
                  [](C c, std::string profile) { return reset_profile(*c.handle, *c.app, profile); }));
  add(entry<Text, Text>("assign_app", HS, Runs::Main, {"profile", "appId"},
                        [](C c, std::string profile, std::string app_id) {
                          return assign_app(*c.handle, *c.app, profile, app_id);
                        }));
  // Here the app id comes first, while `assign_app` above takes the profile first and the app id
  // second. All are strings, so a mix-up would not be caught by the compiler.
  add(entry<Text, Text>("add_custom_profile", HS, Runs::Main, {"appId", "name"},
                        [](C c, std::string app_id, std::string name) {
                          return add_custom_profile(*c.handle, *c.app, app_id, name);
                        }));
  add(entry<Text, Text>("rename_profile", HS, Runs::Main, {"profile", "name"},
                        [](C c, std::string profile, std::string name) {
                          return rename_profile(*c.handle, *c.app, profile, name);
                        }));
  add(entry<Text>("delete_profile", HS, Runs::Main, {"profile"},
                  [](C c, std::string profile) { return delete_profile(*c.handle, *c.app, profile); }));
  add(entry<Text, Flag>("set_profile_pin_cycle", HS, Runs::Main, {"profile", "enabled"},
                        [](C c, std::string profile, bool enabled) {
                          return set_profile_pin_cycle(*c.handle, *c.app, profile, enabled);
                        }));
  add(entry<Macro>("save_macro", HS, Runs::Main, {"spec"},
                   [](C c, config::schema::MacroSpec spec) { return save_macro(*c.handle, *c.app, spec); }));
  add(entry<Text>("delete_macro", HS, Runs::Main, {"id"},
                  [](C c, std::string id) { return delete_macro(*c.handle, *c.app, id); }));
  add(entry<Text, Text>("set_display_settings", HS, Runs::Main, {"defaultView", "secondaryView"},
                        [](C c, std::string default_view, std::string secondary_view) {
                          return set_display_settings(*c.handle, *c.app, default_view, secondary_view);
                        }));
  add(entry<U8>("set_brightness", HS, Runs::Main, {"step"},
                [](C c, std::uint8_t step) { return set_brightness(*c.handle, *c.app, step); }));
  add(entry<Flag, Text>("set_buddy_settings", HS, Runs::Main, {"reactions", "intensity"},
                        [](C c, bool reactions, std::string intensity) {
                          return set_buddy_settings(*c.handle, *c.app, reactions, intensity);
                        }));
  // Runs as a pool task rather than inside dispatch, so the thread that delivered the call is free
  // while the test goes on; `test_rotate` does the same.
  add(entry<Action>("test_action", S, Runs::Task, {"action"},
                    [](C c, config::schema::ActionSpec spec) { return test_action(*c.app, spec); }));
  add(entry<Rotate>("test_rotate", S, Runs::Task, {"rotate"},
                    [](C c, config::schema::RotateSpec spec) { return test_rotate(*c.app, spec); }));
  // `Runs::TaskPool` also leaves the calling thread, but is submitted as a Lookup, where
  // `Runs::Task` is submitted as Waiting.
  add(entry<Text>("get_app_icon", NONE, Runs::TaskPool, {"appId"},
                  [](C, std::string app_id) { return get_app_icon(app_id); }));
  add(entry<>("list_running_apps", NONE, Runs::TaskPool, {}, [](C) { return list_running_apps(); }));
  add(entry<Text>("get_product_art", NONE, Runs::Main, {"product"},
                  [](C, std::string product) { return get_product_art(product); }));
  add(entry<>("get_firmware_status", S, Runs::Main, {}, [](C c) { return get_firmware_status(*c.app); }));
  add(entry<>("flash_firmware", S, Runs::Main, {}, [](C c) { return flash_firmware(*c.app); }));
  add(entry<OptionalText, OptionalText>(
      "restore_firmware", S, Runs::Main, {"product", "board"},
      [](C c, std::optional<std::string> product, std::optional<std::string> board) {
        return restore_firmware(*c.app, std::move(product), std::move(board));
      }));
  add(entry<>("get_firmware_offer", S, Runs::Main, {}, [](C c) { return get_firmware_offer(*c.app); }));
  add(entry<>("accept_firmware_offer", S, Runs::Main, {}, [](C c) { return accept_firmware_offer(*c.app); }));
  add(entry<>("dismiss_firmware_offer", HS, Runs::Main, {},
              [](C c) { return dismiss_firmware_offer(*c.handle, *c.app); }));
  add(entry<>("get_onboarding", S, Runs::Main, {}, [](C c) { return get_onboarding(*c.app); }));
  add(entry<>("complete_onboarding", HS, Runs::Main, {},
              [](C c) { return complete_onboarding(*c.handle, *c.app); }));
  add(entry<>("restart_onboarding", HS, Runs::Main, {}, [](C c) { return restart_onboarding(*c.handle, *c.app); }));
  add(entry<>("mark_accessibility_asked", HS, Runs::Main, {},
              [](C c) { return mark_accessibility_asked(*c.handle, *c.app); }));
  add(entry<>("get_accessibility", NONE, Runs::Main, {}, [](C) { return get_accessibility(); }));
  add(entry<>("request_accessibility", NONE, Runs::Main, {}, [](C) { return request_accessibility(); }));
  add(entry<>("reset_accessibility", NONE, Runs::Main, {}, [](C) { return reset_accessibility(); }));
  add(entry<>("open_accessibility_settings", NONE, Runs::Main, {}, [](C) { return open_accessibility_settings(); }));
  // Takes the handle alone, so it does not depend on the application state being managed.
  add(entry<>("get_startup_settings", H, Runs::Main, {}, [](C c) { return get_startup_settings(*c.handle); }));
  add(entry<Flag>("set_launch_at_login", H, Runs::Main, {"enabled"},
                  [](C c, bool enabled) { return set_launch_at_login(*c.handle, enabled); }));
  add(entry<>("get_update_status", H, Runs::Main, {}, [](C c) { return get_update_status(*c.handle); }));
  add(entry<>("check_for_updates", H, Runs::Main, {}, [](C c) { return check_for_updates(*c.handle); }));
  add(entry<>("install_update", H, Runs::Main, {}, [](C c) { return install_update(*c.handle); }));
  // Unlike the update commands just above, this one and the two after it also take the application
  // state, and are refused when it is not managed.
  add(entry<Flag>("set_auto_update_check", HS, Runs::Main, {"enabled"},
                  [](C c, bool enabled) { return set_auto_update_check(*c.handle, *c.app, enabled); }));
  add(entry<>("snooze_update", HS, Runs::Main, {}, [](C c) { return snooze_update(*c.handle, *c.app); }));
  add(entry<>("skip_update_version", HS, Runs::Main, {}, [](C c) { return skip_update_version(*c.handle, *c.app); }));
  return table;
}

// Built on first use, and thread-safe as a function-local static. The loop binds references to the
// table's own elements, so the stored addresses stay valid. Should two entries share a name,
// `emplace` keeps the earlier one and the later could not be reached.
const std::unordered_map<std::string_view, const Command*>& by_name() {
  static const auto index = [] {
    std::unordered_map<std::string_view, const Command*> built;
    for (const auto& command : command_table()) built.emplace(command.name, &command);
    return built;
  }();
  return index;
}

}  // namespace

// Returns the same vector on every call, and nothing alters it after the first, which the name
// index and the pointers given out by `find_command` rely on.
const std::vector<Command>& command_table() {
  static const std::vector<Command> table = build_table();
  return table;
}

// The match is exact, case included. An unknown name gives null, which the caller must test; any
// other result points into the static table and is not the caller's to free.
const Command* find_command(std::string_view name) {
  const auto& index = by_name();
  auto found = index.find(name);
  return found == index.end() ? nullptr : found->second;
}

// The message names the state before the command, the reverse of the parameters: "get_config" and
// "app" give "state `app` is not managed for command `get_config`".
std::string unmanaged_state(std::string_view command, std::string_view state) {
  return fmt::format("state `{}` is not managed for command `{}`", state, command);
}

// The observer may be empty, so each use tests it first.
Dispatcher::Dispatcher(shell::AppHandle& handle, TaskPool& tasks, RunObserver observer)
    : handle_(handle), tasks_(tasks), observer_(std::move(observer)) {}

// Every early exit rejects the reply before returning, so the page is not left waiting. The checks
// run in a fixed order: name, state, then arguments. A call with both a missing state and a bad
// argument therefore hears about the state.
void Dispatcher::dispatch(shell::PageCall call, shell::Reply reply) const {
  const Command* command = find_command(call.name);
  if (command == nullptr) {
    reply.reject(shell::command_not_found(call.name));
    return;
  }
  Context context;
  // Set for every command, whether or not its Uses ask for the handle; only the other two fields
  // depend on them.
  context.handle = &handle_;
  if (command->uses.app) {
    context.app = handle_.try_state<AppState>();
    // A command that takes no application state names the handle `app`.
    if (!context.app) return reply.reject(unmanaged_state(command->name, "app"));
  }
  if (command->uses.readiness) {
    context.readiness = handle_.try_state<runtime::Readiness>();
    if (!context.readiness) return reply.reject(unmanaged_state(command->name, "readiness"));
  }
  // The context is given away here and must not be used afterwards. A refusal at this point comes
  // before the observer is called, so the observer hears only of commands that go on to run.
  auto prepared = command->prepare(std::move(context), call.args);
  if (!prepared) return reply.reject(std::move(prepared.error()));

  // Runs inside this call, so the calling thread is held until the command has answered. The
  // observer is told first, and so also hears of commands that end in an error.
  if (command->runs == Runs::Main) {
    if (observer_) observer_(command->name);
    return reply.answer((*prepared)());
  }
  // The task may start after dispatch has returned, so it takes a copy of the observer and owns
  // both the prepared call and the reply. The lambda is mutable because running the call uses up
  // its values. As examples of the last argument, `test_action` goes in as Waiting and
  // `get_app_icon` as Lookup.
  tasks_.submit([observer = observer_, name = command->name, run = std::move(*prepared),
                 reply = std::move(reply)]() mutable {
    if (observer) observer(name);
    reply.answer(run());
  }, command->runs == Runs::TaskPool ? TaskPool::Kind::Lookup : TaskPool::Kind::Waiting);
}

shell::CommandHandler command_handler(shell::AppHandle& handle, TaskPool& tasks) {
  // Shared ownership keeps the dispatcher alive as long as the returned handler or any copy of it,
  // and all copies use the same one. No observer is passed here.
  auto dispatcher = std::make_shared<const Dispatcher>(handle, tasks);
  return [dispatcher](shell::PageCall call, shell::Reply reply) { dispatcher->dispatch(std::move(call), std::move(reply)); };
}

}  // namespace ipc::commands
