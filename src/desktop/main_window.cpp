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

// How the main window finds its way back to a page of its own, on the GUI thread. A refused
// main-frame commit brings the first page back; a load of one of the server's pages that
// failed on the network is tried again, at once when the network comes back. The reloads in a
// row since a page came other than by them make the waits grow: a page that leaves on every
// load, or a server that is down, is not asked at network speed.
struct WayBack {
  enum class Reload { None, FirstPage, FailedPage };
  int in_a_row = 0;
  Reload reloading = Reload::None;    // what the next commit comes by
  std::optional<std::string> failed;  // the page that failed, while its next try waits
  std::uint64_t generation = 0;       // a reload scheduled before a later event is void
};

// `first`, doubled for each reload before, up to a minute.
std::chrono::milliseconds growing_wait(std::chrono::seconds first, int before) {
  return std::min<std::chrono::milliseconds>(first * (std::int64_t{1} << std::min(before, 6)),
                                             std::chrono::minutes(1));
}

void reload_now(WayBack& way, const platform::Window& window, const platform::WebViewUrl& url,
                WayBack::Reload reload) {
  ++way.generation;
  way.failed.reset();
  way.reloading = reload;
  (void)window.load(url);
}

void reload_later(const std::shared_ptr<WayBack>& way, const platform::Window& window,
                  platform::WebViewUrl url, WayBack::Reload reload, std::chrono::milliseconds delay) {
  window.application().post_after(
      delay, [window, url = std::move(url), way, reload, generation = ++way->generation] {
        if (way->generation == generation) reload_now(*way, window, url, reload);
      });
}

// The navigation rule lets a frame's own addresses through, and the web view cannot tell the
// main frame from a frame there: once the main frame has gone to one, the window shows its
// first page again, after the web view's signal. At once the first time, then after 1 s, 2 s,
// 4 s and so on.
void on_main_commit(const std::shared_ptr<WayBack>& way, const platform::WebViewUrl& start,
                    const platform::Window& window, const std::string& url) {
  const auto reloaded = std::exchange(way->reloading, WayBack::Reload::None);
  way->failed.reset();
  if (is_page_address(url)) {
    // Whatever else the page is, the server answered again.
    if (reloaded != WayBack::Reload::FirstPage) {
      way->in_a_row = 0;
      ++way->generation;
    }
    return;
  }
  const int before = way->in_a_row++;
  const auto delay = before == 0 ? std::chrono::milliseconds{}
                                 : growing_wait(std::chrono::seconds(1), before - 1);
  reload_later(way, window, start, WayBack::Reload::FirstPage, delay);
}

// A server that cannot be reached now (a start before the network is up, a server that
// restarts) is tried again after 2 s, 4 s and so on. A refused TLS certificate is not, nor a
// page of another origin: such a load ends the trying.
void on_main_load_failed(const std::shared_ptr<WayBack>& way, const std::optional<base::Origin>& server,
                         const platform::Window& window, const platform::LoadFailure& failure) {
  using Reason = platform::LoadFailure::Reason;
  if (failure.reason == Reason::Other) return;  // cancelled or taken over: another load goes on
  way->reloading = WayBack::Reload::None;
  const auto url = base::parse_url(failure.url);
  if (failure.reason != Reason::Network || !server || !url || !url->origin().same_origin(*server)) {
    way->failed.reset();
    ++way->generation;
    return;
  }
  reload_later(way, window, platform::WebViewUrl::remote(failure.url), WayBack::Reload::FailedPage,
               growing_wait(std::chrono::seconds(2), way->in_a_row++));
  way->failed = failure.url;
}

void on_main_network_back(WayBack& way, const platform::Window& window) {
  if (way.failed) {
    reload_now(way, window, platform::WebViewUrl::remote(*way.failed), WayBack::Reload::FailedPage);
  }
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
  auto way = std::make_shared<WayBack>();
  main.on_commit = [way, start = main.url](const platform::Window& window, const std::string& url) {
    on_main_commit(way, start, window, url);
  };
  main.on_load_failed = [way, captured](const platform::Window& window,
                                        const platform::LoadFailure& failure) {
    on_main_load_failed(way, captured, window, failure);
  };
  main.on_network_back = [way](const platform::Window& window) { on_main_network_back(*way, window); };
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
