/*
 * Every copy of a Responder shares one State, which hands out its deliver function at most once
 * under the mutex; the State's destructor rejects a call that nobody answered.
 */
#include "platform/webview/command.hpp"

#include <mutex>

namespace orvix::platform {

namespace {

// Text the page cannot read as UTF-8 is replaced rather than failing the reply.
template <class Json>
std::string compact(const Json& answer) {
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

struct Responder::State {
  std::string command;
  std::mutex mutex;
  Deliver deliver;  // empty once a reply went out

  void send(Reply reply) {
    Deliver once;
    {
      std::lock_guard lock(mutex);
      // The first sender takes the function by swapping under the lock, then calls it outside the
      // lock, so a slow deliver holds up no other sender.
      once.swap(deliver);
    }
    if (once) once(std::move(reply));
  }

  ~State() { send({false, "command " + command + " sent no reply"}); }
};

Responder::Responder(std::string command, Deliver deliver)
    : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void Responder::resolve(const nlohmann::json& answer) const {
  state_->send({true, compact(answer)});
}

void Responder::resolve_ordered(const nlohmann::ordered_json& answer) const {
  state_->send({true, compact(answer)});
}

void Responder::reject(std::string_view message) const {
  state_->send({false, std::string(message)});
}

const std::string& Responder::command() const { return state_->command; }

}  // namespace orvix::platform
