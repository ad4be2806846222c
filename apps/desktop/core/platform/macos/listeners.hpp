#pragma once

// The registry that lets a CoreAudio listener find the service it belongs to.
// The system calls a listener on a notification thread of its own, possibly
// after the service that registered it has gone; so the listener's client
// data is a number, never a pointer, and the number is looked up here. A
// notification for a token no longer registered does nothing.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/channel.hpp"
#include "base/locked.hpp"

namespace platform::macos {

// A token as CoreAudio carries it: the client data of a listener.
inline void* client_data_of(std::uintptr_t token) { return reinterpret_cast<void*>(token); }
inline std::uintptr_t token_of(void* client_data) { return reinterpret_cast<std::uintptr_t>(client_data); }

// Tokens mapped to the command sender of the service that owns them.
template <class Command>
class ListenerRegistry {
 public:
  explicit ListenerRegistry(std::string lock_name) : senders_(std::move(lock_name)) {}
  ListenerRegistry(const ListenerRegistry&) = delete;
  ListenerRegistry& operator=(const ListenerRegistry&) = delete;

  // An entry already under the token is replaced.
  void insert(std::uintptr_t token, base::channel::Sender<Command> sender) {
    std::optional<base::channel::Sender<Command>> replaced;
    senders_.with_locked([&](auto& senders) {
      auto [it, inserted] = senders.try_emplace(token, sender);
      if (!inserted) {
        replaced.emplace(std::move(it->second));
        it->second = std::move(sender);
      }
    });
  }

  // The sender is dropped outside the lock.
  void remove(std::uintptr_t token) {
    typename Map::node_type removed;
    senders_.with_locked([&](auto& senders) { removed = senders.extract(token); });
  }

  // Delivers a listener's command to the service under `token`. An unknown
  // token or a service thread that has ended drops the command.
  void post(std::uintptr_t token, Command command) {
    std::optional<base::channel::Sender<Command>> sender;
    senders_.with_locked([&](auto& senders) {
      if (auto it = senders.find(token); it != senders.end()) sender.emplace(it->second);
    });
    if (sender) (void)sender->send(std::move(command));
  }

  bool contains(std::uintptr_t token) const {
    return senders_.with_locked([&](const auto& senders) { return senders.contains(token); });
  }

 private:
  using Map = std::map<std::uintptr_t, base::channel::Sender<Command>>;
  base::Locked<Map> senders_;
};

}  // namespace platform::macos
