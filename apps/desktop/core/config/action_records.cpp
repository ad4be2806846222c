/*
 * Reads and writes the JSON records for host actions, knob rotations, macro steps and named
 * macros. Constant tables give the kind words and keys; from_json hands a table to the reader,
 * whose callback stores the values in locals, and builds the result once the read has succeeded. A
 * macro reads its steps through StepSpec, which reads a nested action through ActionSpec, and
 * to_json walks the same nesting back. The from_command functions do the same reading for the
 * arguments of a call. Table order, variant order and the case numbers must agree.
 */
#include "config/action_records.hpp"

#include <array>
#include <limits>
#include <utility>

#include "base/overloaded.hpp"

namespace config::schema {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using reader::Field;
using reader::Kind;
using reader::store;
using reader::TaggedShape;

// The flag says whether the key must be present; a record without a required key is refused before
// its variant is built.
constexpr Field APP[] = {{"app", true}};
constexpr Field KEYS[] = {{"keys", true}};
constexpr Field TARGET[] = {{"target", true}};
constexpr Field ID[] = {{"id", true}};

// In the order of the variants, so a variant's index finds its kind.
constexpr Kind ACTION_KINDS[] = {
    {"playPause", "ActionSpec::PlayPause", {}},
    {"previousTrack", "ActionSpec::PreviousTrack", {}},
    {"nextTrack", "ActionSpec::NextTrack", {}},
    {"systemMute", "ActionSpec::SystemMute", {}},
    {"micMute", "ActionSpec::MicMute", {}},
    {"appMute", "ActionSpec::AppMute", APP},
    {"shortcut", "ActionSpec::Shortcut", KEYS},
    {"launch", "ActionSpec::Launch", TARGET},
    {"macro", "ActionSpec::Macro", ID},
};
constexpr TaggedShape ACTION_SHAPE{"ActionSpec", ACTION_KINDS};
// This catches a kind added on one side only, not two rows swapped: nine rows against nine
// alternatives still pass in the wrong order, and kind() would then write the wrong word.
static_assert(std::size(ACTION_KINDS) == std::variant_size_v<ActionSpec::Value>);

constexpr Field SHORTCUTS_FIELDS[] = {{"cw", true}, {"ccw", true}, {"label", true}};
constexpr Field APP_VOLUME_FIELDS[] = {{"app", true}, {"label", false}};

constexpr Kind ROTATE_KINDS[] = {
    {"systemVolume", "RotateSpec::SystemVolume", {}},
    {"shortcuts", "RotateSpec::Shortcuts", SHORTCUTS_FIELDS},
    {"appVolume", "RotateSpec::AppVolume", APP_VOLUME_FIELDS},
};
constexpr TaggedShape ROTATE_SHAPE{"RotateSpec", ROTATE_KINDS};
static_assert(std::size(ROTATE_KINDS) == std::variant_size_v<RotateSpec::Value>);
// Positions in ROTATE_KINDS and APP_VOLUME_FIELDS, counted from zero. They must move with the
// tables, or the label of an appVolume would be read as a plain text and a null refused.
constexpr std::size_t APP_VOLUME_KIND = 2;
constexpr std::size_t APP_VOLUME_LABEL = 1;

constexpr Field ACTION_FIELDS[] = {{"action", true}};
constexpr Field DELAY_FIELDS[] = {{"ms", true}};

constexpr Kind STEP_KINDS[] = {
    {"action", "StepSpec::Action", ACTION_FIELDS},
    {"delay", "StepSpec::Delay", DELAY_FIELDS},
};
constexpr TaggedShape STEP_SHAPE{"StepSpec", STEP_KINDS};
static_assert(std::size(STEP_KINDS) == std::variant_size_v<StepSpec::Value>);

constexpr Field MACRO_FIELDS[] = {{"id", true}, {"name", true}, {"steps", true}};
constexpr reader::StructShape MACRO_SHAPE{"MacroSpec", MACRO_FIELDS};

}  // namespace

// The variant's index picks the row: a Launch is alternative 7, and row 7 holds "launch".
std::string_view ActionSpec::kind() const { return ACTION_KINDS[value.index()].word; }

std::expected<ActionSpec, ReadError> ActionSpec::from_json(const json& value) {
  // Every kind of action has at most one key, a text.
  std::string text;
  // One slot is enough here, so the callback ignores both indices; a kind with a second key would
  // need a slot for each field, as RotateSpec has.
  auto kind = reader::read_tagged(value, ACTION_SHAPE,
                                  [&](std::size_t, std::size_t, const json& item) {
                                    return store(reader::read_text(item), text);
                                  });
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case 0: return ActionSpec{PlayPause{}};
    case 1: return ActionSpec{PreviousTrack{}};
    case 2: return ActionSpec{NextTrack{}};
    case 3: return ActionSpec{SystemMute{}};
    case 4: return ActionSpec{MicMute{}};
    case 5: return ActionSpec{AppMute{std::move(text)}};
    case 6: return ActionSpec{Shortcut{std::move(text)}};
    case 7: return ActionSpec{Launch{std::move(text)}};
    // Index 8, the last row, lands here. A new row needs its own case, or it would be built as a
    // Macro.
    default: return ActionSpec{Macro{std::move(text)}};
  }
}

std::expected<ActionSpec, std::string> ActionSpec::from_command(std::string_view command,
                                                                std::string_view key,
                                                                const json& args) {
  return required_argument<ActionSpec>(command, key, args, &ActionSpec::from_json);
}

// A bytes payload has no named arguments to look in, so this overload can only answer with an
// error that names the key and the command.
std::expected<ActionSpec, std::string> ActionSpec::from_command(std::string_view command,
                                                                std::string_view key, BytesPayload) {
  return std::unexpected(bytes_argument(command, key));
}

ordered_json ActionSpec::to_json() const {
  ordered_json out = ordered_json::object();
  // ordered_json keeps insertion order, so setting the kind first puts it at the front of the
  // written text.
  out["kind"] = kind();
  // The generic handler at the end takes the alternatives without keys, whose record is the kind
  // alone. It would also take a new alternative that has keys, and leave them out without a
  // compile error.
  std::visit(base::Overloaded{
                 [&](const AppMute& a) { out["app"] = a.app; },
                 [&](const Shortcut& a) { out["keys"] = a.keys; },
                 [&](const Launch& a) { out["target"] = a.target; },
                 [&](const Macro& a) { out["id"] = a.id; },
                 [](const auto&) {},
             },
             value);
  return out;
}

std::string_view RotateSpec::kind() const { return ROTATE_KINDS[value.index()].word; }

std::expected<RotateSpec, ReadError> RotateSpec::from_json(const json& value) {
  // The slots follow the field index: cw, ccw and label for shortcuts, app and label for
  // appVolume, which leaves slot 2 unused.
  std::array<std::optional<std::string>, 3> texts;
  auto kind = reader::read_tagged(
      value, ROTATE_SHAPE, [&](std::size_t kind, std::size_t field, const json& item) {
        // Both indices are needed, because field 1 of shortcuts is ccw, which may not be null.
        if (kind == APP_VOLUME_KIND && field == APP_VOLUME_LABEL) {
          return store(reader::read_optional_text(item), texts[field]);
        }
        return store(reader::read_text(item), texts[field]);
      });
  if (!kind) return std::unexpected(std::move(kind.error()));
  switch (*kind) {
    case 0: return RotateSpec{SystemVolume{}};
    case 1:
      // Dereferencing is valid because all three keys are marked required, so a successful read
      // has filled every slot.
      return RotateSpec{Shortcuts{std::move(*texts[0]), std::move(*texts[1]), std::move(*texts[2])}};
    // The label moves as an optional, without a dereference, so a missing or null one stays none.
    default: return RotateSpec{AppVolume{std::move(*texts[0]), std::move(texts[1])}};
  }
}

std::expected<RotateSpec, std::string> RotateSpec::from_command(std::string_view command,
                                                                std::string_view key,
                                                                const json& args) {
  return required_argument<RotateSpec>(command, key, args, &RotateSpec::from_json);
}

std::expected<RotateSpec, std::string> RotateSpec::from_command(std::string_view command,
                                                                std::string_view key, BytesPayload) {
  return std::unexpected(bytes_argument(command, key));
}

std::expected<std::optional<RotateSpec>, std::string> RotateSpec::optional_from_command(
    std::string_view command, std::string_view key, const json& args) {
  return optional_argument<RotateSpec>(command, key, args, &RotateSpec::from_json);
}

ordered_json RotateSpec::to_json() const {
  ordered_json out = ordered_json::object();
  out["kind"] = kind();
  // There is no generic handler here, so a new kind of rotation fails to compile until it is given
  // its own.
  std::visit(base::Overloaded{
                 [&](const Shortcuts& r) {
                   out["cw"] = r.cw;
                   out["ccw"] = r.ccw;
                   out["label"] = r.label;
                 },
                 [&](const AppVolume& r) {
                   out["app"] = r.app;
                   // None leaves the key out instead of writing null, while an empty text is
                   // written, so the two stay apart when read back.
                   if (r.label) out["label"] = *r.label;
                 },
                 [](const SystemVolume&) {},
             },
             value);
  return out;
}

std::string_view StepSpec::kind() const { return STEP_KINDS[value.index()].word; }

std::expected<StepSpec, ReadError> StepSpec::from_json(const json& value) {
  std::optional<ActionSpec> action;
  std::uint64_t ms = 0;
  auto kind = reader::read_tagged(
      value, STEP_SHAPE, [&](std::size_t kind, std::size_t, const json& item) {
        if (kind == 0) return store(ActionSpec::from_json(item), action);
        // The range is checked during the read: 65535 passes, 65536 is refused with u16 named as
        // the expected type.
        return store(reader::read_unsigned(item, std::numeric_limits<std::uint16_t>::max(), "u16"),
                     ms);
      });
  if (!kind) return std::unexpected(std::move(kind.error()));
  if (*kind == 0) return StepSpec{Action{std::move(*action)}};
  // The cast cannot cut the number, since anything above 65535 was refused above.
  return StepSpec{Delay{static_cast<std::uint16_t>(ms)}};
}

ordered_json StepSpec::to_json() const {
  ordered_json out = ordered_json::object();
  out["kind"] = kind();
  std::visit(base::Overloaded{
                 [&](const Action& s) { out["action"] = s.action.to_json(); },
                 [&](const Delay& s) { out["ms"] = s.ms; },
             },
             value);
  return out;
}

std::expected<MacroSpec, ReadError> MacroSpec::from_json(const json& value) {
  MacroSpec out;
  auto read = reader::read_struct(value, MACRO_SHAPE, [&](std::size_t field, const json& item) {
    // The index is the place in MACRO_FIELDS, not the place in the text, so the cases must follow
    // that table.
    switch (field) {
      case 0: return store(reader::read_text(item), out.id);
      case 1: return store(reader::read_text(item), out.name);
      default: return store(reader::read_list<StepSpec>(item, &StepSpec::from_json), out.steps);
    }
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

std::expected<MacroSpec, std::string> MacroSpec::from_command(std::string_view command,
                                                              std::string_view key,
                                                              const json& args) {
  return required_argument<MacroSpec>(command, key, args, &MacroSpec::from_json);
}

std::expected<MacroSpec, std::string> MacroSpec::from_command(std::string_view command,
                                                              std::string_view key, BytesPayload) {
  return std::unexpected(bytes_argument(command, key));
}

ordered_json MacroSpec::to_json() const {
  ordered_json out = ordered_json::object();
  out["id"] = id;
  out["name"] = name;
  // An explicit array makes a macro without steps write [], where a default json value would write
  // null.
  ordered_json list = ordered_json::array();
  for (const auto& step : steps) list.push_back(step.to_json());
  out["steps"] = std::move(list);
  return out;
}

std::expected<std::vector<MacroSpec>, ReadError> read_macros(const json& value) {
  return reader::read_list<MacroSpec>(value, &MacroSpec::from_json);
}

ordered_json macros_json(const std::vector<MacroSpec>& macros) {
  ordered_json list = ordered_json::array();
  for (const auto& macro : macros) list.push_back(macro.to_json());
  return list;
}

}  // namespace config::schema
