// What a link asks of the server's web application: the mail of a "mailto:" link, the route
// of an "orvix://open/<route>" link, and the mail links on a command line. Pure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/url.hpp"
#include "src/deeplink/pending_action.hpp"

namespace orvix::shell {

// The action a link asks for, or nothing when the link is ignored.
std::optional<PendingAction> deep_link_action(const base::Url& url);
// The mail that a "mailto:" link describes.
MailCompose decode_mailto(const base::Url& url);

// The arguments that parse as "mailto:" URLs, in order: of the whole command line of a later
// start, and of this start's arguments after the program. Text that is not UTF-8 is skipped.
std::vector<base::Url> find_mailto_arg(const std::vector<std::string>& argv);
std::vector<base::Url> find_mailto_arg_startup(const std::vector<std::string>& argv);

}  // namespace orvix::shell
