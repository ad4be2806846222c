#pragma once

// What a connected device is, as far as the catalog knows it.

#include <string>

namespace identity {

// One product and board a firmware restore could target, with the catalog's
// ids and display names.
struct RestoreOption {
  std::string product_id;
  std::string product_name;
  std::string board_id;
  std::string board_name;

  friend bool operator==(const RestoreOption&, const RestoreOption&) = default;
};

}  // namespace identity
