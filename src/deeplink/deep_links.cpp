/*
 * Turns opened URLs into deep-link actions queued for the main page. Each URL that
 * deep_link_action maps is pushed under the queue's mutex, and then the page is signalled and the
 * main window is shown.
 */
#include "src/deeplink/deep_links.hpp"

#include <mutex>

#include "src/deeplink/link_actions.hpp"
#include "src/desktop/main_window.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

void handle_deep_links(platform::Application& app, const std::vector<base::Url>& urls) {
  auto& links = *app.state<DeepLinkState>();
  for (const base::Url& url : urls) {
    auto action = deep_link_action(url);
    // A URL with no action is skipped, with no signal and no window shown.
    if (!action) continue;
    {
      // The lock covers only the push, so it is not held across emit_to or show_main_window.
      std::lock_guard lock(links.mutex);
      links.pending.push_back(std::move(*action));
    }
    // The page collects the queue with desktop_ready; the event only tells it to.
    app.emit_to("main", "desktop:pending", nullptr);
    show_main_window(app);
  }
}

void on_open_url(platform::Application& app, const std::vector<base::Url>& links) {
  handle_deep_links(app, links);
}

}  // namespace orvix::shell
