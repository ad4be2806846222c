#include "shell/gtk/tray.hpp"

#include <algorithm>

#include <libayatana-appindicator/app-indicator.h>

#include "shell/private_folder.hpp"

namespace shell::gtk {

struct Tray::Entry {
  Tray* tray;
  TrayItem item;
  GtkWidget* widget;
  gulong handler = 0;
};

Tray::Tray(AppIndicator* indicator, GtkWidget* menu, TrayMenuHandler on_menu)
    : indicator_(indicator), menu_(menu), on_menu_(std::move(on_menu)) {}

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(const TraySpec& spec, TrayMenuHandler on_menu,
                                                               const std::filesystem::path& icon_dir) {
  if (auto made = private_folder::ensure(icon_dir); !made) {
    return std::unexpected("the tray icon's folder " + made.error().message());
  }
  const std::string icon_name = spec.id + "-tray.png";
  if (auto written = private_folder::replace_file(icon_dir, icon_name, spec.icon); !written) {
    return std::unexpected("the tray icon " + written.error());
  }
  const std::filesystem::path icon_file = icon_dir / icon_name;
  // Workaround, ayatana-appindicator 0.5.90 (Debian 12): with an icon theme
  // path set, its fallback to a status icon (used when no tray host listens
  // on the session bus) reads past the end of GTK's search path list. An
  // absolute icon file needs no theme path. Drop when the library's loop
  // over the search path is fixed.
  AppIndicator* indicator =
      app_indicator_new(spec.id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return std::unexpected(std::string("the tray indicator cannot be created"));
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  std::unique_ptr<Tray> tray(new Tray(indicator, menu, std::move(on_menu)));
  for (const auto& item : spec.items) {
    auto entry = tray->make_entry(item);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry->widget);
    tray->entries_.push_back(std::move(entry));
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  tray->set_tooltip(spec.tooltip);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator's own connection: the session bus is one per process.
  tray->bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return tray;
}

Tray::~Tray() {
  // Handlers first, so tearing the menu down reports no clicks.
  for (auto& entry : entries_) g_signal_handler_disconnect(entry->widget, entry->handler);
  app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE);
  g_object_unref(indicator_);
  gtk_widget_destroy(menu_);
  g_object_unref(menu_);
  // The bus writes from a thread of its own, and the program may end right
  // after this.
  if (bus_ != nullptr) {
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
}

std::unique_ptr<Tray::Entry> Tray::make_entry(const TrayItem& item) {
  GtkWidget* widget = item.checked ? gtk_check_menu_item_new_with_label(item.text.c_str())
                                   : gtk_menu_item_new_with_label(item.text.c_str());
  auto entry = std::make_unique<Entry>(Entry{this, item, widget});
  if (item.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *item.checked);
  gtk_widget_set_sensitive(widget, item.enabled);
  gtk_widget_show(widget);
  entry->handler = g_signal_connect(widget, "activate", G_CALLBACK(&Tray::on_activate), entry.get());
  return entry;
}

void Tray::on_activate(GtkMenuItem* widget, gpointer data) {
  auto* entry = static_cast<Entry*>(data);
  Tray* tray = entry->tray;
  if (tray->updating_) return;
  if (entry->item.checked) {
    // The menu flipped the check already; the program decides what it shows,
    // so the mark goes back until the handler updates it.
    tray->updating_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), *entry->item.checked);
    tray->updating_ = false;
  }
  const std::string id = entry->item.id;
  if (tray->on_menu_) tray->on_menu_(id);
}

std::expected<void, std::string> Tray::update(const TrayItem& item) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->item.id == item.id; });
  if (found == entries_.end()) return std::unexpected("the tray menu holds no item " + item.id);
  Entry& entry = **found;
  if (item.checked.has_value() != entry.item.checked.has_value()) {
    return std::unexpected("the tray item " + item.id + " cannot change between plain and check item");
  }
  gtk_menu_item_set_label(GTK_MENU_ITEM(entry.widget), item.text.c_str());
  gtk_widget_set_sensitive(entry.widget, item.enabled);
  if (item.checked) {
    updating_ = true;
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), *item.checked);
    updating_ = false;
  }
  entry.item = item;
  return {};
}

std::expected<void, std::string> Tray::insert(std::size_t position, const TrayItem& item) {
  if (position > entries_.size()) return std::unexpected(std::string("the position is past the menu's end"));
  if (std::any_of(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->item.id == item.id; })) {
    return std::unexpected("the tray menu holds an item " + item.id + " already");
  }
  auto entry = make_entry(item);
  gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), entry->widget, static_cast<gint>(position));
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {};
}

std::expected<void, std::string> Tray::remove(std::string_view id) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->item.id == id; });
  if (found == entries_.end()) return std::unexpected("the tray menu holds no item " + std::string(id));
  g_signal_handler_disconnect((*found)->widget, (*found)->handler);
  gtk_widget_destroy((*found)->widget);
  entries_.erase(found);
  return {};
}

std::vector<TrayItem> Tray::shown() const {
  std::vector<TrayItem> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* child = children; child != nullptr; child = child->next) {
    auto* widget = GTK_WIDGET(child->data);
    auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const auto& held) { return held->widget == widget; });
    TrayItem item;
    item.id = entry != entries_.end() ? (*entry)->item.id : std::string();
    item.text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    item.enabled = gtk_widget_get_sensitive(widget);
    if (GTK_IS_CHECK_MENU_ITEM(widget)) item.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    items.push_back(std::move(item));
  }
  g_list_free(children);
  return items;
}

std::string Tray::tooltip() const {
  const char* title = app_indicator_get_title(indicator_);
  return title != nullptr ? title : "";
}

bool Tray::click(std::string_view id) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const auto& entry) { return entry->item.id == id; });
  if (found == entries_.end()) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM((*found)->widget));
  return true;
}

void Tray::set_tooltip(std::string_view tooltip) {
  // The indicator has no tooltip of its own; its title is what hosts show.
  app_indicator_set_title(indicator_, std::string(tooltip).c_str());
}

}  // namespace shell::gtk
