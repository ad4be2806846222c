#include "runtime/tray.hpp"

#include <memory>
#include <utility>
#include <variant>

#include "base/logging.hpp"
#include "base/overloaded.hpp"
#include "ipc/events.hpp"
#include "runtime/lifecycle.hpp"
#include "runtime/state.hpp"
#include "updater/semver.hpp"
#include "updater/updates.hpp"

namespace runtime::lifecycle {
namespace {

constexpr std::string_view LOG_TARGET = "lifecycle";

shell::TrayItem status_item(std::string text) { return {std::string(STATUS_ITEM), std::move(text), false, std::nullopt}; }

bool offers_firmware(const firmware_offer::Decision& decision) {
  return std::visit(base::Overloaded{
                        [](const firmware_offer::NoOffer&) { return false; },
                        [](const firmware_offer::OfferOptional&) { return true; },
                        [](const firmware_offer::Required&) { return true; },
                        [](const firmware_offer::UpdateApp&) { return false; },
                        [](const firmware_offer::DeferredForAppUpdate&) { return false; },
                    },
                    decision);
}

// The version of an application update the tray offers (never one while
// updates are unsupported).
std::optional<std::string> app_update_offer(shell::AppHandle& app) { return updater::tray_offer(app); }

// Whether launch at login is on; a state that cannot be read counts as off.
bool launch_at_login_on(shell::AppHandle& app) {
  auto settings = startup_settings(app);
  return settings && settings->launch_at_login;
}

// Applies the model to the menu and the tooltip. Main thread; failures are
// dropped, the tray shows what it can.
void apply(shell::AppHandle& app, const TrayModel& model) {
  auto handles = app.try_state<TrayHandles>();
  if (!handles) return;
  (void)app.update_tray_item(status_item(model.status_text));
  if (model.update_label) {
    handles->update.item.text = *model.update_label;
    (void)app.update_tray_item(handles->update.item);
  }
  show_item(app, handles->update, model.update_label.has_value());
  show_item(app, handles->firmware_update, model.firmware_label.has_value());
  (void)app.set_tray_tooltip(model.tooltip);
}

}  // namespace

TrayModel tray_model(const application_context::PackageInfo& package, const ipc::dto::ConnectionStatusDto& status,
                     firmware::UpdateAdvice advice, std::optional<std::string_view> app_update_version,
                     bool firmware_offer) {
  TrayModel model;
  if (status.host != ipc::dto::HostStateDto::Active) {
    model.status_text = "Paused while locked";
  } else if (status.connection == morvel_model::connection::ConnectionState::Connected) {
    model.status_text = "Connected";
  } else {
    model.status_text = "Not connected";
  }

  model.tooltip = package.product_name + " · Desktop " + updater::semver::text(package.version);
  if (status.device) {
    model.tooltip += " · Firmware " + status.device->firmware_version;
    if (advice == firmware::UpdateAdvice::UpdateAvailable) model.tooltip += " · Update available";
  }
  if (app_update_version) model.tooltip += " · Morvel " + std::string(*app_update_version) + " is ready";

  if (app_update_version) {
    // The firmware item waits while an application update does.
    model.update_label = "Update to v" + std::string(*app_update_version) + "…";
  } else if (firmware_offer) {
    model.firmware_label = "Update Morvel firmware…";
  }
  return model;
}

void refresh_tray(shell::AppHandle& app, const ipc::dto::ConnectionStatusDto& status) {
  auto handles = app.try_state<TrayHandles>();
  if (!handles) return;
  // Each lock is taken and let go before the next, and none is held while
  // the menu changes.
  auto advice = firmware::UpdateAdvice::Unknown;
  bool firmware_offer = false;
  if (auto state = app.try_state<state::AppState>()) {
    advice = state->firmware_status_snapshot().advice;
    firmware_offer = state->offers->with_locked(
        [](const firmware_offer::OfferTracker& tracker) { return offers_firmware(tracker.decision()); });
  }
  const auto update = app_update_offer(app);
  TrayModel model = tray_model(handles->package, status, advice, update, firmware_offer);
  // Posted, never waited for: the main thread may be joining the caller.
  (void)app.post_to_main([&app, model = std::move(model)] { apply(app, model); });
}

void show_item(shell::AppHandle& app, OptionalItem& item, bool show) {
  // The test and the change of the menu happen under the item's lock, so the
  // menu and the flag never disagree, whoever asked for the change.
  item.shown.with_locked([&](bool& shown) {
    if (show && !shown) {
      if (app.insert_tray_item(OPTIONAL_ITEM_POSITION, item.item)) shown = true;
    } else if (!show && shown) {
      if (app.remove_tray_item(item.item.id)) shown = false;
    }
  });
}

std::expected<void, std::string> build_tray(shell::AppHandle& app, const application_context::PackageInfo& package) {
  auto state = app.try_state<state::AppState>();
  const auto status = state ? state->status_snapshot() : ipc::dto::initial_connection_status();
  const TrayModel model = tray_model(package, status, firmware::UpdateAdvice::Unknown, std::nullopt, false);
  const bool launch_on = launch_at_login_on(app);

  shell::TraySpec spec;
  spec.id = std::string(TRAY_ID);
  spec.icon = application_context::bundle_icon(std::string(TRAY_ICON));
  spec.tooltip = model.tooltip;
  spec.items = {status_item(model.status_text),
                {std::string(OPEN_ITEM), "Open Morvel", true, std::nullopt},
                {std::string(LAUNCH_ITEM), std::string(LAUNCH_TEXT), true, launch_on},
                {std::string(QUIT_ITEM), "Quit", true, std::nullopt}};
  if (auto created = app.create_tray(spec, [&app](const std::string& id) { on_tray_menu_event(app, id); }); !created) {
    return created;
  }
  app.manage(std::make_shared<TrayHandles>(package));
  refresh_tray(app, state ? state->status_snapshot() : status);
  return {};
}

void on_tray_menu_event(shell::AppHandle& app, std::string_view id) {
  if (id == OPEN_ITEM) {
    show_main(app);
  } else if (id == QUIT_ITEM) {
    quit_app(app);
  } else if (id == UPDATE_ITEM) {
    show_main(app);
    ipc::events::emit_updater_show(app);
  } else if (id == FIRMWARE_UPDATE_ITEM) {
    show_main(app);
    ipc::events::emit_firmware_show_offer(app);
  } else if (id == LAUNCH_ITEM) {
    if (auto changed = set_launch_at_login(app, !launch_at_login_on(app)); !changed) {
      base::logging::warn(LOG_TARGET, "could not change launch at login", {{"error", changed.error()}});
    }
  }
}

}  // namespace runtime::lifecycle
