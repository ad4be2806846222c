#pragma once

// Shared state objects looked up by their type, as commands find the
// application state, the readiness flag or the tray handles.

#include <memory>
#include <typeindex>
#include <unordered_map>

#include "base/locked.hpp"

namespace shell {

class StateRegistry {
 public:
  // Registers `state` under its type. The first registration of a type
  // stays: a second one is refused (false) and the offered object is let go
  // outside the lock.
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::shared_ptr<void> held = std::move(state);
    const bool added = states_.with_locked([&](Map& states) {
      if (!states.try_emplace(std::type_index(typeid(T)), held).second) return false;
      held.reset();
      return true;
    });
    return added;
  }

  // The object registered under T; null when there is none.
  template <class T>
  std::shared_ptr<T> try_state() const {
    auto found = states_.with_locked([](const Map& states) -> std::shared_ptr<void> {
      auto entry = states.find(std::type_index(typeid(T)));
      return entry == states.end() ? nullptr : entry->second;
    });
    return std::static_pointer_cast<T>(std::move(found));
  }

 private:
  using Map = std::unordered_map<std::type_index, std::shared_ptr<void>>;
  base::Locked<Map> states_{"managed state lock"};
};

}  // namespace shell
