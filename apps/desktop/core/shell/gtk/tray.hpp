#pragma once

// The tray icon on an Ayatana application indicator, with its menu of plain
// and check items. Main thread only.

#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "shell/tray.hpp"

typedef struct _AppIndicator AppIndicator;

namespace shell::gtk {

class Tray {
 public:
  // Writes the icon into `icon_dir` (the indicator takes icons by file), a
  // folder private to the user (made so when missing, refused otherwise), and
  // shows the indicator.
  [[nodiscard]] static std::expected<std::unique_ptr<Tray>, std::string> create(const TraySpec& spec,
                                                                                TrayMenuHandler on_menu,
                                                                                const std::filesystem::path& icon_dir);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  [[nodiscard]] std::expected<void, std::string> update(const TrayItem& item);
  [[nodiscard]] std::expected<void, std::string> insert(std::size_t position, const TrayItem& item);
  [[nodiscard]] std::expected<void, std::string> remove(std::string_view id);
  void set_tooltip(std::string_view tooltip);

  // The menu as its widgets show it, first item first.
  std::vector<TrayItem> shown() const;
  std::string tooltip() const;
  // Activates the item's widget as a click does; false for an unknown id.
  bool click(std::string_view id);

 private:
  struct Entry;
  Tray(AppIndicator* indicator, GtkWidget* menu, TrayMenuHandler on_menu);
  std::unique_ptr<Entry> make_entry(const TrayItem& item);
  static void on_activate(GtkMenuItem* widget, gpointer data);

  AppIndicator* indicator_;
  GtkWidget* menu_;
  TrayMenuHandler on_menu_;
  // The session bus the indicator speaks on (none without one), held so
  // that what the indicator still has to say when it goes (the answer to a
  // panel's click on Quit, the icon leaving) is written out before the
  // connection closes with the indicator's last reference.
  GDBusConnection* bus_ = nullptr;
  // In menu order.
  std::vector<std::unique_ptr<Entry>> entries_;
  // Set while the program itself changes a check item, whose "activate" is
  // then no click.
  bool updating_ = false;
};

}  // namespace shell::gtk
