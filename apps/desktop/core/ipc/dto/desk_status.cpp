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
  if (!slot.action) return std::nullopt;
  return slot.action->code();
}

std::string profile_id(const config::schema::ProfileRef& ref) {
  if (const auto* custom = ref.custom_id()) return *custom;
  return std::string(config::schema::word(*ref.builtin_id()));
}

// What both records take from the profile context: the shown profile's
// bindings and labels.
void fill_profile(DeskStatusDto& record, const desk::profile::Context& context) {
  const auto& profile = context.current();
  const auto& bindings = profile.bindings;
  record.press_action = code_of(bindings.press);
  record.hold_action = code_of(bindings.hold);
  for (std::size_t i = 0; i < bindings.buttons.size(); ++i) {
    record.button_actions[i] = code_of(bindings.buttons[i].press);
    record.button_hold_actions[i] = code_of(bindings.buttons[i].hold);
  }
  record.profile_id = profile_id(profile.id);

  const auto labels = context.labels();
  const std::string shown = labels.profile.text();
  record.profile = shown.empty() ? std::nullopt : std::optional<std::string>(shown);
  record.pinned = labels.pinned;
  record.rotate_label = labels.knob_turn.text();
  record.button_labels = {labels.button1.text(), labels.button2.text(), labels.button3.text()};
}

}  // namespace

DeskStatusDto desk_status_dto(const desk::DeskRuntime& desk, const std::optional<platform::NowPlaying>& now_playing) {
  DeskStatusDto record;
  const auto& status = desk.publisher.next();
  record.mode = status.mode;
  record.volume_percent = status.volume;
  record.muted = status.muted;
  record.media = status.media;
  record.cpu_percent = status.cpu;
  record.ram_percent = status.ram;
  record.high_load = status.high_load;
  fill_profile(record, desk.context);
  if (now_playing) {
    record.media_title = now_playing->title;
    record.media_artist = now_playing->artist;
  }
  if (desk.last_action) {
    record.last_action = DeskActionDto{desk.last_action->code, action_result(desk.last_action->result),
                                       desk.last_action->permission_required};
  }
  record.mic = mic_dto(desk.mic_devices, desk.mic_in_use);
  if (const auto& recent = desk.context.recent_app()) record.recent_app = running_app_dto(recent->id, recent->name);
  return record;
}

DeskStatusInputs::DeskStatusInputs(const desk::DeskRuntime& desk,
                                   const std::optional<platform::NowPlaying>& now_playing)
    : status_(desk.publisher.next()),
      shown_(desk.context.shown()),
      recent_app_(desk.context.recent_app()),
      now_playing_(now_playing),
      last_action_(desk.last_action),
      mic_devices_(desk.mic_devices),
      mic_in_use_(desk.mic_in_use) {}

bool DeskStatusInputs::same(const desk::DeskRuntime& desk,
                            const std::optional<platform::NowPlaying>& now_playing) const {
  return status_ == desk.publisher.next() && shown_ == desk.context.shown() &&
         recent_app_ == desk.context.recent_app() && now_playing_ == now_playing &&
         last_action_ == desk.last_action && mic_devices_ == desk.mic_devices && mic_in_use_ == desk.mic_in_use;
}

DeskStatusDto initial_desk_status(const config::ResolvedConfig& config) {
  if (config.profiles.empty()) base::fatal("General is always there");
  DeskStatusDto record;
  record.mode = static_cast<morvel_model::desk::DeskMode>(static_cast<std::uint8_t>(config.default_view));
  fill_profile(record, desk::profile::Context(config.profiles, platform::foreground::is_own_app));
  record.mic = mic_dto({}, std::nullopt);
  return record;
}

}  // namespace ipc::dto
