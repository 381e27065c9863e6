// Links from outside turned into queued actions for the server's web application.
#pragma once

#include <vector>

#include "base/url.hpp"
#include "platform/webview/application.hpp"

namespace orvix::shell {

// Queues the action of every accepted link in order; for each, "desktop:pending" goes to the
// main window and the main window comes forward. From any thread.
void handle_deep_links(platform::Application& app, const std::vector<base::Url>& urls);
// The listener of links of the program's own schemes that arrive while it runs.
void on_open_url(platform::Application& app, const std::vector<base::Url>& links);

}  // namespace orvix::shell
