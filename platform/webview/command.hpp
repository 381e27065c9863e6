// One command call from a page, as the bridge hands it to the application's handler.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvix::platform {

// What the page's promise receives: the answer as JSON text, or the error as plain text.
struct Reply {
  bool ok = false;
  std::string body;
};

// Takes exactly one reply for one call. Copies share it: the first reply wins and later ones
// are dropped; a call left unanswered when the last copy goes is rejected, so the page never
// waits forever. Once the event loop has been asked to end, no reply reaches a page: the pages
// end with it. Usable from any thread.
class Responder {
 public:
  using Deliver = std::function<void(Reply)>;

  Responder(std::string command, Deliver deliver);

  void resolve(const nlohmann::json& answer) const;
  // For answers whose keys keep the order they were added in.
  void resolve_ordered(const nlohmann::ordered_json& answer) const;
  void reject(std::string_view message) const;
  const std::string& command() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string command;
  nlohmann::json args;  // the argument record; an empty object when the page gave none
  std::string window_label;
  Responder responder;
};

}  // namespace orvix::platform
