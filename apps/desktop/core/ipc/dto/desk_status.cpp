/*
 * Makes the desk status record in two steps: one function copies what the record depends on out of
 * the desk, and another turns that copy into the record. Before a desk exists, a third builds the
 * record from the configuration alone. Both ways take bindings and labels through fill_profile, so
 * they treat the shown profile alike.
 */
#include "ipc/dto/desk_status.hpp"

#include <string>

#include "base/fatal.hpp"
#include "desk/context.hpp"
#include "platform/foreground.hpp"

namespace ipc::dto {

namespace {

using desk::actions::ActionCode;
using morvel_model::desk::MediaText;

std::optional<ActionCode> code_of(const desk::actions::Slot& slot) {
  // Keeps code() from being called on a slot that holds no action.
  if (!slot.action) return std::nullopt;
  return slot.action->code();
}

// What both records take from the shown profile: its bindings and labels.
void fill_profile(DeskStatusDto& record, const desk::profile::ShownProfile& shown) {
  const auto& profile = shown.profile();
  const auto& bindings = profile.bindings;
  record.press_action = code_of(bindings.press);
  record.hold_action = code_of(bindings.hold);
  // The record's arrays hold three entries and are indexed unchecked, so the bindings must not
  // have more buttons than that.
  for (std::size_t i = 0; i < bindings.buttons.size(); ++i) {
    record.button_actions[i] = code_of(bindings.buttons[i].press);
    record.button_hold_actions[i] = code_of(bindings.buttons[i].hold);
  }
  record.profile_id = profile.id.text();

  const auto labels = desk::profile::control_labels(shown);
  const std::string name = labels.profile.text();
  // An empty label becomes none and so null in the JSON, while empty button labels stay empty
  // strings.
  record.profile = name.empty() ? std::nullopt : std::optional<std::string>(name);
  record.pinned = labels.pinned;
  record.rotate_label = labels.knob_turn.text();
  record.button_labels = {labels.button1.text(), labels.button2.text(), labels.button3.text()};
}

}  // namespace

DeskStatusInputs desk_status_inputs(const desk::DeskRuntime& desk,
                                    const std::optional<platform::NowPlaying>& now_playing) {
  // The values are given by position, so they must follow the member order of DeskStatusInputs.
  return DeskStatusInputs{desk.publisher.next(), desk.context.shown(),  now_playing,
                          desk.last_action,      desk.mic_devices,      desk.mic_in_use,
                          desk.context.recent_app()};
}

DeskStatusDto desk_status_dto(const DeskStatusInputs& inputs) {
  DeskStatusDto record;
  const auto& status = inputs.status;
  record.mode = status.mode;
  record.volume_percent = status.volume;
  record.muted = status.muted;
  record.media = status.media;
  record.cpu_percent = status.cpu;
  record.ram_percent = status.ram;
  record.high_load = status.high_load;
  fill_profile(record, inputs.shown);
  // Title and artist are set together, which keeps them both present or both absent.
  if (inputs.now_playing) {
    record.media_title = inputs.now_playing->title;
    record.media_artist = inputs.now_playing->artist;
  }
  if (const auto& last = inputs.last_action) {
    // The result is still a raw feedback code here; action_result brings it into the enum's range.
    record.last_action = DeskActionDto{last->code, action_result(last->result), last->permission_required};
  }
  record.mic = mic_dto(inputs.mic_devices, inputs.mic_in_use);
  // Stays none in two cases: no recent application, or one whose id running_app_dto refuses.
  if (const auto& recent = inputs.recent_app) record.recent_app = running_app_dto(recent->id, recent->name);
  return record;
}

DeskStatusDto initial_desk_status(const config::ResolvedConfig& config) {
  // Has to come before the context below is built from the profiles.
  if (config.profiles.empty()) base::fatal("General is always there");
  DeskStatusDto record;
  // The cast relies on views and desk modes sharing their numbers.
  record.mode = static_cast<morvel_model::desk::DeskMode>(static_cast<std::uint8_t>(config.default_view));
  // The temporary context lives until this statement ends, by which time fill_profile has copied
  // what it needs into the record.
  fill_profile(record, desk::profile::Context(config.profiles, platform::foreground::is_own_app).shown());
  // No devices gives an unknown muted state, and unset use gives a live value of false.
  record.mic = mic_dto({}, std::nullopt);
  return record;
}

}  // namespace ipc::dto
