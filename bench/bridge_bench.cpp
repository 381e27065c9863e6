// The command bridge against a bare WebKitGTK window with a minimal message handler, in the
// same run: the time from process start to the first round trip of a window showing the
// local page, to the page interactive (its script run, the setup view shown) with the bridge
// answering, the page's own script time, and 1,000 sequential invokes; and the shell's own
// dispatch of desktop_ping as the server's page in the main window calls it, that page being
// the local page's files served over loopback HTTP. Run it under a display and a session bus
// of its own (scripts/rig/run-in-rig).
//
//   bridge_bench [runs]        runs each variant that many times (default 7), alternating
//   bridge_bench --variant X   one run of variant X ("framework", "shell" or "bare"), for the
//                              parent; "bare-idle" stays open after the loop, for startup_bench
//   bridge_bench --variant bare-page URL   the bare window showing that page, for startup_bench
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "bench/median.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/shell/invoke_handler.hpp"
#include "src/shell/run.hpp"

extern char** environ;

namespace {

using orvix::bench::median;
using Clock = std::chrono::steady_clock;

// The same page driver for both variants; `call(command, args)` is the variant's own.
// The page's deferred script has run, and the view is routed, when DOMContentLoaded fires;
// the script's own time lies between the end of parsing and that event.
constexpr const char* kDriver = R"(
const loaded = new Promise((resolve) => document.addEventListener('DOMContentLoaded', resolve, {once: true}));
(async () => {
  await call('desktop_ping', {});
  await call('notify', {mark: 'first'});
  await loaded;
  await call('desktop_ping', {});
  const nav = performance.getEntriesByType('navigation')[0];
  await call('notify', {mark: 'ready', ms: nav.domContentLoadedEventStart - nav.domInteractive});
  for (let i = 0; i < 1000; i++) await call('desktop_ping', {});
  await call('notify', {mark: 'loop'});
})();
)";

// Told by the page at each mark: one line each ("ready" with the script's milliseconds),
// which the parent process times as it reads them.
void mark(const nlohmann::json& args) {
  const std::string name = args.value("mark", "");
  if (args.contains("ms")) std::printf("%s %.3f\n", name.c_str(), args.value("ms", 0.0));
  else std::printf("%s\n", name.c_str());
  std::fflush(stdout);
}

const nlohmann::json kPing = {{"version", "0.1.0"}, {"platform", "linux"}};

// The driver's mark; the last one ends the run.
void take_mark(orvix::platform::Application& app, const nlohmann::json& args) {
  mark(args);
  if (args.value("mark", "") == "loop") app.exit(0);
}

std::expected<void, std::string> open_main(orvix::platform::Application& app,
                                           orvix::platform::WebViewUrl url, std::string script) {
  orvix::platform::WindowConfig config;
  config.label = "main";
  config.url = std::move(url);
  config.init_script = std::move(script);
  auto window = app.create_window(std::move(config));
  if (!window) return std::unexpected(window.error());
  return {};
}

int build_and_run(orvix::platform::ApplicationBuilder& builder) {
  using namespace orvix::platform;
  auto built = builder.build(build_generated_context(embedded_asset_table()));
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().message.c_str());
    return 1;
  }
  return (*built)->run().value_or(1);
}

int run_framework() {
  using namespace orvix::platform;
  ApplicationBuilder builder;
  builder
      .on_command([&](Application& a, CommandCall& call) {
        if (call.command == "notify") take_mark(a, call.args);
        call.responder.resolve(call.command == "desktop_ping" ? kPing : nlohmann::json());
        return true;
      })
      .setup([](Application& a) {
        return open_main(a, WebViewUrl::local("index.html"),
                         std::string("const call = window.__ORVIX_BRIDGE__.invoke;") + kDriver);
      });
  return build_and_run(builder);
}

// The files of the local page as a loopback server serves them: the page with the driver first
// in its head, so that the server's page parses and runs the same deferred script as the local
// page of the other variants.
void serve_page_files(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                      gpointer) {
  static const orvix::platform::AssetTable assets = orvix::platform::embedded_asset_table();
  auto asset = assets.serve(std::string("bench://localhost") + path, "bench://localhost");
  if (!asset) {
    soup_server_message_set_status(message, 404, nullptr);
    return;
  }
  if (asset->path == "/index.html") {
    const std::string driver =
        std::string("<script>const call = window.__ORVIX_BRIDGE__.invoke;") + kDriver + "</script>";
    asset->bytes.insert(asset->bytes.find("<head>") + 6, driver);
  }
  soup_server_message_set_status(message, 200, nullptr);
  soup_server_message_set_response(message, asset->content_type.c_str(), SOUP_MEMORY_COPY,
                                   asset->bytes.data(), asset->bytes.size());
}

// The shell as the run routine wires it, with the server's page in the main window: a page of a
// loopback server, granted as setup grants a stored server. Only the marks bypass the dispatch.
int run_shell() {
  using namespace orvix::platform;
  SoupServer* server = soup_server_new(nullptr, nullptr);
  if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return 1;
  GSList* uris = soup_server_get_uris(server);
  const std::string origin =
      "http://127.0.0.1:" + std::to_string(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  soup_server_add_handler(server, nullptr, serve_page_files, nullptr, nullptr);

  AsyncRuntime runtime;
  ApplicationBuilder builder;
  orvix::shell::configure_builder(builder, runtime, {"bridge_bench"});
  builder
      .on_command([](Application& a, CommandCall& call) {
        if (call.command != "notify" || !call.args.contains("mark")) {
          return orvix::shell::invoke_handler(a, call);
        }
        take_mark(a, call.args);
        call.responder.resolve(nullptr);
        return true;
      })
      .setup([&origin](Application& a) -> std::expected<void, std::string> {
        const auto grant = AccessTable::read_capability(
            nlohmann::json{{"identifier", "remote-server"},
                           {"windows", {"main"}},
                           {"remote", {{"urls", {origin}}}},
                           {"permissions", {"allow-desktop-ping", "allow-notify"}}}
                .dump());
        if (!grant) return std::unexpected(grant.error());
        if (auto added = a.access_table().add_capability(*grant); !added) return added;
        return open_main(a, WebViewUrl::remote(origin + "/"), "");
      });
  const int code = build_and_run(builder);
  g_object_unref(server);
  return code;
}

// The baseline: one web view, one custom scheme serving the decoded page and its files, one
// message handler that parses the call and answers it. Given an address, the view shows that
// instead, without the driver, and stays open.
int run_bare(bool stay_open, const char* address = nullptr) {
  static bool keep_open = stay_open;
  gtk_init(nullptr, nullptr);
  static const orvix::platform::AssetTable assets = orvix::platform::embedded_asset_table();
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(
      context, "bench",
      [](WebKitURISchemeRequest* request, gpointer) {
        auto asset = assets.serve(webkit_uri_scheme_request_get_uri(request), "bench://localhost");
        auto* text = new std::string(asset ? std::move(asset->bytes) : std::string());
        const auto size = static_cast<gint64>(text->size());
        GBytes* bytes = g_bytes_new_with_free_func(
            text->data(), text->size(), [](gpointer t) { delete static_cast<std::string*>(t); }, text);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
        webkit_uri_scheme_request_finish(request, stream, size,
                                         asset ? asset->content_type.c_str() : "text/plain");
        g_object_unref(stream);
      },
      nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bench", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bench",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                     char* text = jsc_value_to_string(value);
                     const auto call = nlohmann::json::parse(text, nullptr, false);
                     g_free(text);
                     const std::string command = call.value("cmd", "");
                     if (command == "notify") {
                       mark(call["args"]);
                       if (call["args"].value("mark", "") == "loop" && !keep_open) gtk_main_quit();
                     }
                     const std::string answer = (command == "desktop_ping" ? kPing : nlohmann::json()).dump();
                     JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
                     webkit_script_message_reply_return_value(reply, result);
                     g_object_unref(result);
                     return TRUE;
                   }),
                   nullptr);
  const std::string script = std::string(
      "const call = (cmd, args) => window.webkit.messageHandlers.bench"
      ".postMessage(JSON.stringify({cmd, args})).then(JSON.parse);") + kDriver;
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  if (!address) webkit_user_content_manager_add_script(content, user_script);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, address ? address : "bench://localhost/index.html");
  gtk_main();
  return 0;
}

struct Figures {
  double first_ms = 0;
  double ready_ms = 0;
  double script_ms = 0;
  double loop_ms = 0;
};

// Starts one run of the variant in a fresh process with fresh user folders.
std::optional<Figures> measure(const char* self, const std::string& variant) {
  char pattern[] = "/tmp/orvix-bench-XXXXXX";
  if (!mkdtemp(pattern)) return std::nullopt;
  const std::filesystem::path home = pattern;
  for (const char* name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    std::filesystem::create_directories(home / name);
    setenv(name, (home / name).c_str(), 1);
  }
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<char*> argv = {const_cast<char*>(self), const_cast<char*>("--variant"),
                             const_cast<char*>(variant.c_str()), nullptr};
  const auto started = Clock::now();
  pid_t child = 0;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) return std::nullopt;

  Figures figures;
  const auto since = [](Clock::time_point from) {
    return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
  };
  Clock::time_point ready = started;
  FILE* lines = fdopen(out[0], "r");
  char line[64];
  while (std::fgets(line, sizeof line, lines)) {
    const std::string text(line);
    if (text == "first\n") {
      figures.first_ms = since(started);
    } else if (text.starts_with("ready ")) {
      figures.ready_ms = since(started);
      figures.script_ms = std::atof(line + 6);
      ready = Clock::now();
    } else if (text == "loop\n") {
      figures.loop_ms = since(ready);
    }
  }
  std::fclose(lines);
  int status = 0;
  waitpid(child, &status, 0);
  std::filesystem::remove_all(home);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || figures.loop_ms == 0) return std::nullopt;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--variant" && std::string(argv[2]) == "bare-page") {
    return run_bare(true, argv[3]);
  }
  if (argc == 3 && std::string(argv[1]) == "--variant") {
    const std::string variant = argv[2];
    if (variant == "framework") return run_framework();
    if (variant == "shell") return run_shell();
    return run_bare(variant == "bare-idle");
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  std::vector<double> first[3], ready[3], script[3], loop[3];
  const std::string variants[3] = {"bare", "framework", "shell"};
  for (int i = 0; i < runs; ++i) {
    for (int v = 0; v < 3; ++v) {
      const auto figures = measure(argv[0], variants[v]);
      if (!figures) {
        std::fprintf(stderr, "the %s run failed\n", variants[v].c_str());
        return 1;
      }
      first[v].push_back(figures->first_ms);
      ready[v].push_back(figures->ready_ms);
      script[v].push_back(figures->script_ms);
      loop[v].push_back(figures->loop_ms);
    }
  }
  std::printf("medians of %d runs each           bare WebKitGTK    framework    ratio"
              "    shell, server page    ratio\n", runs);
  const auto row = [](const char* what, const std::vector<double>* figures) {
    const double bare = median(figures[0]);
    std::printf("%-33s%13.1f %12.1f %8.2f %21.1f %8.2f\n", what, bare, median(figures[1]),
                median(figures[1]) / bare, median(figures[2]), median(figures[2]) / bare);
  };
  row("start to first round trip (ms)", first);
  row("start to page interactive (ms)", ready);
  row("page script, parsed to ready (ms)", script);
  row("1000 sequential desktop_ping (ms)", loop);
  return 0;
}
