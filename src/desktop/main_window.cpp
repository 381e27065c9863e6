#include "src/desktop/main_window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>

#include "platform/services/key_value_store.hpp"
#include "platform/webview/local_origin.hpp"
#include "src/commands/settings.hpp"
#include "src/desktop/embedded_files.hpp"
#include "src/desktop/web_view_rules.hpp"

namespace orvix::shell {

namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
}

// The stored server when it parses, else none.
std::optional<base::Url> stored_server(platform::Application& app) {
  auto* stores = app.service<platform::StoreService>();
  if (!stores) return std::nullopt;
  const Settings settings = load_settings(*stores);
  if (!settings.serverUrl) return std::nullopt;
  auto server = base::parse_url(*settings.serverUrl);
  if (!server) return std::nullopt;
  return *server;
}

// The main frame's refused commits since a page of its own last came other than by the
// reload, on the GUI thread: a page that leaves on every load would otherwise be reloaded
// at network speed.
struct RefusedCommits {
  int in_a_row = 0;
  bool reloading = false;        // the next commit is the reload's
  std::uint64_t generation = 0;  // a reload scheduled before a later commit is void
};

// At once the first time, then 1 s, 2 s, 4 s and so on up to a minute.
std::chrono::milliseconds reload_delay(int refused_before) {
  if (refused_before == 0) return {};
  const std::chrono::seconds doubled(std::int64_t{1} << std::min(refused_before - 1, 6));
  return std::min<std::chrono::milliseconds>(doubled, std::chrono::minutes(1));
}

}  // namespace

std::string notification_shim(std::string_view version) {
  std::string shim(embedded::text(embedded::notification_shim()));
  replace_all(shim, "__ORVIX_DESKTOP_VERSION__", version);
  replace_all(shim, "__ORVIX_LOCAL_SCHEME__", platform::kLocalScheme);
  return shim;
}

std::expected<platform::Window, std::string> create_main_window(
    platform::Application& app, const std::optional<base::Url>& server, bool hidden) {
  platform::WindowConfig main;
  main.label = "main";
  main.title = "Orvix Desktop";
  main.inner_size = {1280, 840};
  main.min_inner_size = platform::Size{980, 640};
  main.visible = !hidden;
  main.init_script = notification_shim(app.config().identity.version);
  std::optional<base::Origin> captured;
  if (server) {
    main.url = platform::WebViewUrl::remote(server->serialize());
    captured = server->origin();
  } else {
    main.url = platform::WebViewUrl::local("index.html");
  }
  main.on_navigation = [&app, captured](const std::string& url) {
    return handle_navigation(app, captured, url);
  };
  main.on_new_window = [&app, captured](const platform::NewWindowRequest& request) {
    return handle_new_window(app, captured, request);
  };
  main.on_download = [&app](platform::DownloadEvent& event) { return handle_download(app, event); };
  // The navigation rule lets a frame's own addresses through, and the web view cannot tell
  // the main frame from a frame there: once the main frame has gone to one, the window shows
  // its first page again, after the web view's signal.
  main.on_commit = [start = main.url, refused = std::make_shared<RefusedCommits>()](
                       const platform::Window& window, const std::string& url) {
    const bool reloaded = std::exchange(refused->reloading, false);
    if (is_page_address(url)) {
      if (!reloaded) *refused = {.generation = refused->generation + 1};
      return;
    }
    const auto delay = reload_delay(refused->in_a_row++);
    window.application().post_after(
        delay, [window, start, refused, generation = ++refused->generation] {
          if (refused->generation != generation) return;
          refused->reloading = true;
          (void)window.load(start);
        });
  };
  return app.create_window(std::move(main));
}

void show_main_window(platform::Application& app) {
  // On the GUI thread as one step, so that two callers never both build it.
  app.run_on_gui_thread([&app] {
    if (const auto main = app.window("main")) {
      // Each step is tried even when another fails.
      (void)main->show();
      (void)main->unminimize();
      (void)main->set_focus();
      return;
    }
    if (auto built = create_main_window(app, stored_server(app), false); !built) {
      std::fprintf(stderr, "failed to recreate main window: %s\n", built.error().c_str());
    }
  });
}

}  // namespace orvix::shell
