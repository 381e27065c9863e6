#include "src/shell/setup.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/services/key_value_store.hpp"
#include "platform/services/url_schemes.hpp"
#include "platform/webview/framework_manifests.hpp"
#include "src/commands/settings.hpp"
#include "src/commands/url_scheme_handler.hpp"
#include "src/deeplink/deep_links.hpp"
#include "src/deeplink/link_actions.hpp"
#include "src/drivesync/drive_sync.hpp"
#include "src/drivesync/sync_worker.hpp"
#include "src/desktop/main_window.hpp"
#include "src/state/shared_states.hpp"
#include "src/desktop/tray.hpp"
#include "sync/src/records/sync_config.hpp"

namespace orvix::shell {

namespace {

// What the server's pages in "main" may call: events, and the four commands of the shim and
// of the server's application.
std::string remote_grant(const std::string& server) {
  return nlohmann::json{{"identifier", "remote-server"},
                        {"windows", {"main"}},
                        {"remote", {{"urls", {server}}}},
                        {"permissions",
                         {platform::kListenPermission, platform::kUnlistenPermission,
                          "allow-desktop-ping", "allow-set-badge", "allow-notify",
                          "allow-desktop-ready"}}}
      .dump();
}

std::expected<void, std::string> add_remote_grant(platform::Application& app,
                                                  const std::string& server) {
  auto capability = platform::AccessTable::read_capability(remote_grant(server));
  if (!capability) return std::unexpected(capability.error());
  return app.access_table().add_capability(*capability);
}

// The stored server once its grant is in place; none, with the reason on standard error,
// when it is unusable.
std::optional<base::Url> granted_server(platform::Application& app, const Settings& settings) {
  if (!settings.serverUrl) return std::nullopt;
  const std::string& stored = *settings.serverUrl;
  auto server = base::parse_url(stored);
  if (!server) {
    std::fprintf(stderr, "ignoring unparseable server URL %s: %s — showing setup\n",
                 stored.c_str(), std::string(base::url_error_text(server.error())).c_str());
    return std::nullopt;
  }
  if (auto granted = add_remote_grant(app, stored); !granted) {
    std::fprintf(stderr, "remote capability grant failed: %s — showing setup\n",
                 granted.error().c_str());
    return std::nullopt;
  }
  return *server;
}

// Anywhere on the command line, the program path included, and only exactly this word.
bool asked_minimized(const std::vector<std::string>& command_line) {
  return std::ranges::find(command_line, "--minimized") != command_line.end();
}

std::expected<void, std::string> open_main_window(platform::Application& app,
                                                  const std::optional<base::Url>& server,
                                                  bool hidden) {
  auto main = create_main_window(app, server, hidden);
  if (main) return {};
  if (!server) return std::unexpected(main.error());
  std::fprintf(stderr, "main window build failed: %s — falling back to the setup page\n",
               main.error().c_str());
  // The grant stays: nothing of an earlier step is undone.
  main = create_main_window(app, std::nullopt, hidden);
  if (!main) return std::unexpected(main.error());
  return {};
}

void register_each(const std::string& product_name, const std::vector<std::string>& schemes) {
  for (const std::string& scheme : schemes) {
    if (auto registered = register_url_scheme(product_name, scheme); !registered) {
      std::fprintf(stderr, "deep link registration failed: %s\n", registered.error().c_str());
      return;
    }
  }
}

// The program becomes the handler of each of its schemes; the first failure ends the
// registration, not the start. On the runtime's blocking pool: the desktop's tools that it
// runs and waits for may take their time, or never end, and the start goes on meanwhile.
void register_schemes(platform::Application& app) {
  const platform::GeneratedConfig& config = app.config();
  if (config.url_scheme.schemes.empty()) return;
  app.state<CommandRuntime>()->runtime.post_blocking(
      [product_name = config.identity.product_name, schemes = config.url_scheme.schemes] {
        register_each(product_name, schemes);
      });
}

void listen_for_links(platform::Application& app) {
  if (auto* schemes = app.service<platform::UrlSchemes>()) {
    schemes->listen([&app](const std::vector<base::Url>& links) { on_open_url(app, links); });
  }
}

// The link of the program's own scheme that it was started with, then its mail links.
void hand_over_startup_links(platform::Application& app) {
  if (auto* schemes = app.service<platform::UrlSchemes>()) {
    if (auto links = schemes->current_links(); !links.empty()) handle_deep_links(app, links);
  }
  if (auto mail = find_mailto_arg_startup(app.command_line()); !mail.empty()) {
    handle_deep_links(app, mail);
  }
}

// No readable configuration means that the drive sync is not set up. The file alone: its
// password comes from the secret service when the worker's first pass needs it, since a
// locked keyring would hold the start at its prompt.
std::optional<sync::SyncConfig> held_sync_config() {
  auto config = sync::read_sync_config_file(sync::sync_config_path());
  if (!config) return std::nullopt;
  return std::move(*config);
}

}  // namespace

std::expected<void, std::string> setup(platform::Application& app) {
  auto* stores = app.service<platform::StoreService>();
  if (!stores) return std::unexpected("the settings store is not running");
  const Settings settings = load_settings(*stores);
  const std::optional<base::Url> server = granted_server(app, settings);
  register_schemes(app);
  listen_for_links(app);
  // Arguments that are not UTF-8 never equal the word, so they are passed over.
  const bool hidden = settings.startMinimized || asked_minimized(app.command_line());
  if (auto opened = open_main_window(app, server, hidden); !opened) return opened;
  hand_over_startup_links(app);
  app.manage<DriveSync>(held_sync_config());
  if (auto tray = create_tray(app); !tray) return tray;
  return spawn_ticker(app);
}

}  // namespace orvix::shell
