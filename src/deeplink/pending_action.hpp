// A request for the server's web application, queued until the application collects it.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace orvix::shell {

// A mail to start writing; every text may be empty.
struct MailCompose {
  std::string to;
  std::string subject;
  std::string body;
  std::string cc;
  std::string bcc;

  bool operator==(const MailCompose&) const = default;
};

struct PendingState {
  std::optional<MailCompose> compose;

  bool operator==(const PendingState&) const = default;
};

struct PendingAction {
  std::string path;  // "/mail", or "/" and a route name
  std::optional<PendingState> state;  // mail links only

  bool operator==(const PendingAction&) const = default;
};

// {"path":…,"state":{"compose":{"to":…,"subject":…,"body":…,"cc":…,"bcc":…}}}, keys in this
// order; "state" and "compose" are left out when absent.
nlohmann::ordered_json pending_action_json(const PendingAction& action);

}  // namespace orvix::shell
