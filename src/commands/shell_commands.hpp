// The bodies of the shell's own small commands, over arguments the dispatch has decoded:
// notify, set_badge, desktop_ping, desktop_ready and register_mailto.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/services/key_value_store.hpp"
#include "platform/services/notifications.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/command.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

// Checks the url ("/" and a route, when given), then sends the notification unless the
// settings turn notifications off. Fails only with "invalid notification url".
std::expected<void, std::string> notify(platform::StoreService& stores,
                                        platform::Notifications& notifications,
                                        std::string_view title,
                                        const std::optional<std::string>& body,
                                        const std::optional<std::string>& url);

// Keeps the count, whatever the settings say, so that switching the badge on later shows it;
// draws it only while the badge is on. Fails with the drawing's error.
std::expected<void, std::string> set_badge(platform::Application& app,
                                           platform::StoreService& stores, std::uint32_t count);

// {"version":…,"platform":"linux"}.
nlohmann::ordered_json desktop_ping(const platform::AppIdentity& identity);

// Every queued action, oldest first; the queue is left empty.
std::vector<PendingAction> take_pending(DeepLinkState& links);
// {"pending":[…]} with the actions in their order.
void reply_desktop_ready(const platform::Responder& responder,
                         const std::vector<PendingAction>& actions);

// {"ok":true}, or {"ok":false,"error":…} when the mailto handler cannot be registered.
nlohmann::ordered_json register_mailto(std::string_view product_name);

}  // namespace orvix::shell
