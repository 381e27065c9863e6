/*
 * Serves test pages from a loopback libsoup server, points HOME and the XDG variables at a fresh
 * folder, and builds and runs the application with its generated context and embedded assets.
 * Everything runs on the default GLib main context: the server's handler, the `once` timers and
 * the script evaluations all turn with the application's loop. Pages POST JSON to "/report", which
 * `serve` stores and passes to `on_report`. `run_until_reports` uses that hook to end the loop
 * once enough reports have arrived. Lookups by title (`toplevel`, `web_view`,
 * `allow_scripted_windows`, `on_download_finished`) only find windows that already exist, so setup
 * hooks call them after `open`.
 */
#include "platform/tests/web_view_rig.hpp"

#include <cstdlib>

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include "platform/webview/access_table.hpp"
#include "platform/webview/generated_config.hpp"

namespace orvix::testing {

PageServer::PageServer() : server_(soup_server_new(nullptr, nullptr)) {
  GError* error = nullptr;
  // Port 0 lets the system pick a free port, and IPv4 only keeps the origin on 127.0.0.1. On
  // failure the test is failed, `origin_` stays empty and no handler is added, so no request is
  // ever answered.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    ADD_FAILURE() << "page server: " << error->message;
    g_error_free(error);
    return;
  }
  GSList* uris = soup_server_get_uris(server_);
  origin_ = "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  // The list and its GUri items belong to the caller, so both are released here.
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  // A null path registers one handler for every request path. It keeps `this`, which is why
  // copying is deleted.
  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer self) {
        static_cast<PageServer*>(self)->serve(message, path);
      },
      this, nullptr);
}

PageServer::~PageServer() {
  // Stops listening before the last reference is dropped.
  soup_server_disconnect(server_);
  g_object_unref(server_);
}

void PageServer::page(const std::string& path, std::string body, std::string content_type,
                      std::map<std::string, std::string> headers) {
  // A path that is registered again replaces its earlier page.
  pages_[path] = {std::move(body), std::move(content_type), std::move(headers)};
}

void PageServer::serve(SoupServerMessage* message, const char* path) {
  // Only a POST to exactly "/report" counts as a report; any other method on that path falls
  // through to the page lookup and gets a 404.
  if (std::string(soup_server_message_get_method(message)) == "POST" &&
      std::string(path) == "/report") {
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    GBytes* bytes = soup_message_body_flatten(body);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // Parsing without exceptions means a body that is not JSON is stored as a discarded value
    // rather than aborting the handler.
    reports_.push_back(nlohmann::json::parse(std::string(data, size), nullptr, false));
    g_bytes_unref(bytes);
    soup_server_message_set_status(message, 204, nullptr);
    // The report is already in `reports_` when the hook runs, so a hook that counts `reports()`
    // includes this one.
    if (on_report) on_report(reports_.back());
    return;
  }
  // libsoup gives the path without its query, so "/own.html?sized" is served by the page
  // registered as "/own.html".
  const auto page = pages_.find(path);
  if (page == pages_.end()) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : page->second.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  soup_server_message_set_status(message, 200, nullptr);
  // SOUP_MEMORY_COPY gives the response its own copy of the body, independent of later changes to
  // `pages_`.
  soup_server_message_set_response(message, page->second.content_type.c_str(), SOUP_MEMORY_COPY,
                                   page->second.body.data(), page->second.body.size());
}

// HOME is the temporary root itself, so "~/.config" and XDG_CONFIG_HOME name the same folder. Each
// XDG folder is created before its variable points at it.
UserFolders::UserFolders() {
  const auto set = [&](const char* name, const char* sub) {
    const auto folder = temp_ / sub;
    std::filesystem::create_directories(folder);
    setenv(name, folder.c_str(), 1);
  };
  setenv("HOME", temp_.path().c_str(), 1);
  set("XDG_CONFIG_HOME", ".config");
  set("XDG_DATA_HOME", ".local/share");
  set("XDG_CACHE_HOME", ".cache");
  set("XDG_STATE_HOME", ".local/state");
}

std::string report_function(const PageServer& server) {
  // The URL goes through JSON so it becomes a quoted script string. The response is never read, so
  // a 'no-cors' request is enough.
  return "const report = (value) => fetch(" + nlohmann::json(server.url("/report")).dump() +
         ", {method: 'POST', mode: 'no-cors', body: JSON.stringify(value)});\n";
}

std::string call_each(const std::string& who, const std::vector<std::string>& commands,
                      const PageServer& server) {
  // The commands are awaited one after another, so `results` follows their order. A rejected call
  // is recorded as {refused: error}, and the listen entry is 'ok' or refused.
  return report_function(server) + "(async () => {\n"
         "  const bridge = window.__ORVIX_BRIDGE__;\n"
         "  const results = {};\n"
         "  const refused = (error) => ({refused: error});\n"
         "  for (const command of " + nlohmann::json(commands).dump() + ") {\n"
         "    results[command] = await bridge.invoke(command, {}).catch(refused);\n"
         "  }\n"
         "  results.listen = await bridge.listen('test:event', () => {}).then(() => 'ok', refused);\n"
         "  report({who: " + nlohmann::json(who).dump() + ", results});\n"
         "})();\n";
}

std::string page_with_script(const std::string& script) {
  return "<!doctype html><html><head><meta charset='utf-8'><title>test page</title></head>"
         "<body><script>" + script + "</script></body></html>";
}

std::expected<void, std::string> grant_server(platform::Application& app, const std::string& origin,
                                              const std::vector<std::string>& permissions) {
  // The grant is written as capability JSON and read by the same reader as configured
  // capabilities: window "main", the origin as its only remote URL.
  const auto capability = platform::AccessTable::read_capability(
      nlohmann::json{{"identifier", "remote-server"},
                     {"windows", {"main"}},
                     {"remote", {{"urls", {origin}}}},
                     {"permissions", permissions}}
          .dump());
  if (!capability) return std::unexpected(capability.error());
  return app.access_table().add_capability(*capability);
}

std::expected<void, std::string> open(platform::Application& app, platform::WindowConfig config) {
  // The window handle is dropped; only a creation error is passed on.
  auto window = app.create_window(std::move(config));
  if (!window) return std::unexpected(window.error());
  return {};
}

namespace {

// Returns the first toplevel whose title matches exactly, or null. Only the list is freed, because
// its windows are not referenced by it.
GtkWindow* toplevel(const std::string& title) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item && !found; item = item->next) {
    const char* its = gtk_window_get_title(GTK_WINDOW(item->data));
    if (its && title == its) found = GTK_WINDOW(item->data);
  }
  g_list_free(toplevels);
  return found;
}

}  // namespace

std::optional<ShownWindow> find_window(const std::string& title) {
  GtkWindow* window = toplevel(title);
  if (!window) return std::nullopt;
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  // Size and position are read as GTK reports them at the moment of the call.
  return ShownWindow{gtk_widget_get_visible(GTK_WIDGET(window)) == TRUE,
                     {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)},
                     {x, y}};
}

// The pending pair lives on the heap and belongs to the timeout source. Its destroy notify deletes
// it once the callback returns G_SOURCE_REMOVE. The check runs every 50 ms, and only while the
// default main context is turning.
void once(std::function<bool()> condition, std::function<void()> action) {
  struct Pending {
    std::function<bool()> condition;
    std::function<void()> action;
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<Pending*>(data);
        if (!pending->condition()) return G_SOURCE_CONTINUE;
        pending->action();
        return G_SOURCE_REMOVE;
      },
      new Pending{std::move(condition), std::move(action)},
      [](gpointer data) { delete static_cast<Pending*>(data); });
}

// Takes the window's single child to be its web view.
WebKitWebView* web_view(const std::string& title) {
  GtkWindow* window = toplevel(title);
  return window ? WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window))) : nullptr;
}

namespace {

// The JSON text the script gives, once it has run in the view's page.
nlohmann::json evaluate(WebKitWebView* view, const std::string& script) {
  // `result` lives in this frame. The loop below does not return until the callback has written
  // it, so the pointer handed to WebKit stays valid.
  struct Result {
    bool done = false;
    nlohmann::json value;
  } result;
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* answer, gpointer data) {
        auto& result = *static_cast<Result*>(data);
        // A failed evaluation leaves `value` null, and its error is not collected.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         answer, nullptr)) {
          char* text = jsc_value_to_string(value);
          // Text that is not JSON becomes a discarded value, returned as null. For example, an
          // expression that gives undefined is turned into the text "undefined", which fails to
          // parse and comes back as null.
          result.value = nlohmann::json::parse(text ? text : "", nullptr, false);
          g_free(text);
          g_object_unref(value);
        }
        result.done = true;
      },
      &result);
  while (!result.done) g_main_context_iteration(nullptr, TRUE);
  return result.value.is_discarded() ? nlohmann::json() : result.value;
}

}  // namespace

nlohmann::json page_value(WebKitWebView* view, const std::string& expression) {
  // The page's promise reactions to what reached it before run at the end of a first script.
  evaluate(view, "0");
  // Wrapping the expression in JSON.stringify makes its value cross as text that `evaluate` parses
  // back.
  return evaluate(view, "JSON.stringify(" + expression + ")");
}

void allow_scripted_windows(const std::string& title) {
  GtkWindow* window = toplevel(title);
  // Without such a window the test fails and nothing is changed.
  if (!window) return ADD_FAILURE() << "no window titled " << title;
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  webkit_settings_set_javascript_can_open_windows_automatically(webkit_web_view_get_settings(view),
                                                                TRUE);
}

void on_download_finished(const std::string& title, std::function<void()> action) {
  GtkWindow* window = toplevel(title);
  if (!window) return ADD_FAILURE() << "no window titled " << title;
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(window)));
  // The action lives on the heap until the signal handler is destroyed, and the closure's destroy
  // notify then deletes it.
  auto* kept = new std::function<void()>(std::move(action));
  g_signal_connect_data(
      webkit_web_view_get_context(view), "download-started",
      G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect_swapped(download, "finished", G_CALLBACK(+[](gpointer action) {
                                   (*static_cast<std::function<void()>*>(action))();
                                 }),
                                 data);
      }),
      kept, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags{});
}

std::unique_ptr<platform::Application> build(platform::ApplicationBuilder& builder) {
  // This is the same generated context and embedded asset table the program itself uses.
  auto app = builder.build(platform::build_generated_context(platform::embedded_asset_table()));
  if (!app) {
    ADD_FAILURE() << "build: " << app.error().message;
    return nullptr;
  }
  return std::move(*app);
}

namespace {

// `run` blocks until the application's loop ends. An error or any exit code other than 0 fails the
// test and gives null.
std::unique_ptr<platform::Application> ran(std::unique_ptr<platform::Application> app) {
  if (!app) return nullptr;
  const auto code = app->run();
  if (!code || *code != 0) {
    ADD_FAILURE() << "run: " << (code ? std::to_string(*code) : code.error());
    return nullptr;
  }
  return app;
}

}  // namespace

std::unique_ptr<platform::Application> run(platform::ApplicationBuilder& builder) {
  return ran(build(builder));
}

std::unique_ptr<platform::Application> run_until_reports(platform::ApplicationBuilder& builder,
                                                         PageServer& server, std::size_t count) {
  auto app = build(builder);
  if (!app) return nullptr;
  // The hook is installed before the loop starts and keeps a raw pointer to the application. It
  // exits only when the count is reached exactly; with count 1, the first report makes the size 1
  // and calls exit(0), which makes `run` return 0.
  server.on_report = [&server, count, running = app.get()](const nlohmann::json&) {
    if (server.reports().size() == count) running->exit(0);
  };
  return ran(std::move(app));
}

platform::NewWindowAnswer open_related(platform::Application& app,
                                       const platform::NewWindowRequest& request,
                                       const std::string& label, platform::Size size) {
  platform::WindowConfig popup;
  popup.label = label;
  // Titling the window with its label lets `find_window` look it up by that label.
  popup.title = label;
  popup.inner_size = size;
  // Relating the popup to the opener lets the page's window.open get this window. A failed
  // creation answers with a denial.
  popup.related = request.opener;
  auto window = app.create_window(std::move(popup));
  return window ? platform::NewWindowAnswer::create(*window) : platform::NewWindowAnswer::deny();
}

}  // namespace orvix::testing
