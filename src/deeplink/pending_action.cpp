/*
 * Writes a PendingAction as JSON with its keys in a fixed order for the web application. A state
 * that has no compose is still written, as "state":{}.
 */
#include "src/deeplink/pending_action.hpp"

namespace orvix::shell {

nlohmann::ordered_json pending_action_json(const PendingAction& action) {
  nlohmann::ordered_json written = {{"path", action.path}};
  if (!action.state) return written;
  nlohmann::ordered_json state = nlohmann::ordered_json::object();
  if (const auto& compose = action.state->compose) {
    state["compose"] = {{"to", compose->to},
                        {"subject", compose->subject},
                        {"body", compose->body},
                        {"cc", compose->cc},
                        {"bcc", compose->bcc}};
  }
  written["state"] = std::move(state);
  return written;
}

}  // namespace orvix::shell
