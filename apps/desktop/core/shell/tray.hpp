#pragma once

// The tray icon's description: its picture, tooltip and menu. Menu events
// carry the item's id.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace shell {

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
  // Set for a check item: whether it is checked.
  std::optional<bool> checked;
};

struct TraySpec {
  std::string id;
  // A PNG picture.
  std::span<const unsigned char> icon;
  std::string tooltip;
  std::vector<TrayItem> items;
};

using TrayMenuHandler = std::function<void(const std::string& item_id)>;

}  // namespace shell
