/*
 * Implements the shell's small commands against the settings store, the notifications, the tray
 * badge and the deep-link queue. notify and set_badge read the settings afresh on each call, so a
 * change saved by set_settings counts from the next call on. desktop_ready's reply is built from
 * take_pending, which empties the queue under its mutex, so each queued action is delivered once.
 */
#include "src/commands/shell_commands.hpp"

#include <mutex>
#include <utility>

#include "src/commands/settings.hpp"
#include "src/commands/url_scheme_handler.hpp"
#include "src/desktop/sanitize_text.hpp"
#include "src/desktop/tray.hpp"

namespace orvix::shell {
namespace {

// The limits handed to sanitize_text for the notification title and body.
constexpr std::size_t kTitleLimit = 120;
constexpr std::size_t kBodyLimit = 400;

// A path of the server's application: "/" and something that is not a second "/".
bool valid_notification_url(std::string_view url) {
  // Example: "/inbox" passes, "//host/x" fails because a protocol-relative URL would leave the
  // server, and "/" alone fails the size check.
  return url.size() >= 2 && url[0] == '/' && url[1] != '/';
}

}  // namespace

std::expected<void, std::string> notify(platform::StoreService& stores,
                                        platform::Notifications& notifications,
                                        std::string_view title,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::string>& url) {
  // Checked before the settings, so that a bad url fails also with notifications off. A good
  // one has no further effect: the notification carries no link.
  if (url && !valid_notification_url(*url)) return std::unexpected("invalid notification url");
  if (!load_settings(stores).notifications) return {};
  std::optional<std::string> text;
  if (body) {
    // A body that cleans to nothing is sent as no body at all rather than as an empty string.
    if (auto cleaned = sanitize_text(*body, kBodyLimit); !cleaned.empty()) text = std::move(cleaned);
  }
  notifications.notify(sanitize_text(title, kTitleLimit), std::move(text));
  return {};
}

std::expected<void, std::string> set_badge(platform::Application& app,
                                           platform::StoreService& stores, std::uint32_t count) {
  // The count is stored before the showBadge check, which is what keeps it while the badge is off.
  app.state<AppState>()->badge_count.exchange(count);
  if (!load_settings(stores).showBadge) return {};
  return update_badge(app, count);
}

nlohmann::ordered_json desktop_ping(const platform::AppIdentity& identity) {
  return {{"version", identity.version}, {"platform", "linux"}};
}

std::vector<PendingAction> take_pending(DeepLinkState& links) {
  std::lock_guard lock(links.mutex);
  // Swapping in an empty vector hands over the whole queue in one step under the lock. An action
  // that handle_deep_links pushes meanwhile lands in either this batch or the next.
  return std::exchange(links.pending, {});
}

void reply_desktop_ready(const platform::Responder& responder,
                         const std::vector<PendingAction>& actions) {
  nlohmann::ordered_json pending = nlohmann::ordered_json::array();
  // The actions keep their queue order, oldest first.
  for (const PendingAction& action : actions) pending.push_back(pending_action_json(action));
  responder.resolve_ordered({{"pending", std::move(pending)}});
}

nlohmann::ordered_json register_mailto(std::string_view product_name) {
  if (auto registered = register_url_scheme(product_name, "mailto"); !registered) {
    return {{"ok", false}, {"error", registered.error()}};
  }
  return {{"ok", true}};
}

}  // namespace orvix::shell
