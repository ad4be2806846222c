#pragma once

// What the core needs of the desktop framework, reached through one handle:
// events with JSON payloads to the page in every window or in one, jobs for
// the main thread's event loop, state objects shared by type, and the
// application-data directory. The GTK implementation lives in shell/gtk/ (the
// only place that includes GTK); tests use the recording shell.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace shell {

class AppHandle {
 public:
  AppHandle() = default;
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;
  virtual ~AppHandle() = default;

  // Sends the event to every window. Safe from any thread; never waits for the
  // page. The error text says why it could not be sent.
  virtual std::expected<void, std::string> emit(std::string_view event,
                                                const nlohmann::ordered_json& payload) = 0;

  // Sends the event to the window with this label only.
  virtual std::expected<void, std::string> emit_to(std::string_view window, std::string_view event,
                                                   const nlohmann::ordered_json& payload) = 0;

  // Queues a job for the main thread's event loop. A job that cannot be
  // queued (the loop has ended) is dropped unrun and the error says so.
  virtual std::expected<void, std::string> post_to_main(std::move_only_function<void()> job) = 0;

  // Where the application keeps its files; none when the system gives no
  // place for them.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  // Registers a shared state object under its type. The first registration
  // of a type stays: a second one is refused (false).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::lock_guard lock(states_mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(state)).second;
  }

  // The state object registered under T; null when there is none.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 private:
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace shell
