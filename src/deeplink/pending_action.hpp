// A request for the server's web application, queued until the application collects it.
#pragma once

#include <optional>
#include <string>

namespace orvix::shell {

// A mail to start writing; every text may be empty.
struct MailCompose {
  std::string to;
  std::string subject;
  std::string body;
  std::string cc;
  std::string bcc;
};

struct PendingState {
  std::optional<MailCompose> compose;
};

struct PendingAction {
  std::string path;  // "/mail", or "/" and a route name
  std::optional<PendingState> state;  // mail links only
};

}  // namespace orvix::shell
