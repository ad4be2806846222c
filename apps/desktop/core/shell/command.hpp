#pragma once

// A call from a page: the window it came from, the command's name and its
// argument object; and the one answer that goes back to the page.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace shell {

struct PageCall {
  std::string window;
  std::string name;
  nlohmann::json args;
};

// The page's side of the call, answered exactly once: with a JSON value, or
// with an error text that the page receives unchanged. A reply may be moved
// to any thread and answered there. One that is let go unanswered answers
// the error "<command> ended without an answer", so a page never waits
// forever.
class Reply {
 public:
  using Answer = std::expected<nlohmann::ordered_json, std::string>;
  using Deliver = std::move_only_function<void(Answer)>;

  Reply(std::string command, Deliver deliver) : command_(std::move(command)), deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept = default;
  Reply& operator=(Reply&& other) noexcept {
    if (this != &other) {
      drop();
      command_ = std::move(other.command_);
      deliver_ = std::move(other.deliver_);
    }
    return *this;
  }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() { drop(); }

  void resolve(nlohmann::ordered_json value) { answer(std::move(value)); }
  void reject(std::string error) { answer(std::unexpected(std::move(error))); }
  void answer(Answer answer) {
    if (!deliver_) return;
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(std::move(answer));
  }
  bool answered() const { return !deliver_; }
  const std::string& command() const { return command_; }

 private:
  void drop() {
    if (deliver_) reject(command_ + " ended without an answer");
  }

  std::string command_;
  Deliver deliver_;
};

// The answer to a call of a command that nothing serves.
inline std::string command_not_found(std::string_view name) { return "command " + std::string(name) + " not found"; }

// Serves the program's own commands; installed once before the windows open.
// Runs on the main thread; a command that works elsewhere moves the reply
// there.
using CommandHandler = std::function<void(PageCall, Reply)>;

}  // namespace shell
