// Start-up of Orvix Desktop beside the bare WebKitGTK window of bridge_bench, in the same run
// and each start in a desktop session of its own (private bus, Xvfb, HOME): the time from
// exec to the main window mapped, to the first bridge call of the local page, and the memory
// 10 s after exec; and the real program with a loopback server's page as the server's web
// application, beside the bare window showing the same page: exec to that page loaded in the
// main window, and the memory 10 s after exec with the tray registered with a tray of the
// bench's own. Run it inside the rig (scripts/rig/run-in-rig), which gives it the tools.
//
//   startup_bench [runs]          each variant that many times (default 5), alternating
//   startup_bench --variant shell one start of the shell for the parent (below)
//
// The local page's setup view makes no bridge call of its own. So the first call is timed on
// the "shell" variant: this program runs the shell as the run routine wires it (the seven
// services, the states, the command handler) with setup's main window, whose page calls
// get_settings once. The window and the memory are timed on the real program.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/file_io.hpp"
#include "bench/median.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/generated_config.hpp"
#include "platform/services/async_runtime.hpp"
#include "platform/services/desktop_paths.hpp"
#include "platform/tests/process_table.hpp"
#include "platform/webview/process.hpp"
#include "src/shell/configuration_thread.hpp"
#include "src/shell/invoke_handler.hpp"
#include "src/shell/run.hpp"
#include "src/shell/setup.hpp"
#include "src/tests/desktop_session.hpp"
#include "src/tests/tray_watcher.hpp"
#include "sync/tests/http_responder.hpp"

namespace {

using orvix::bench::median;
using Clock = std::chrono::steady_clock;
using orvix::testing::Program;

constexpr auto kIdle = std::chrono::seconds(10);

int run_shell() {
  using namespace orvix;
  platform::AsyncRuntime runtime;
  platform::ApplicationBuilder builder;
  shell::configure_builder(builder, runtime, platform::read_command_line());
  builder
      .on_command([](platform::Application& app, platform::CommandCall& call) {
        if (call.command != "notify") return shell::invoke_handler(app, call);
        std::printf("first\n");
        std::fflush(stdout);
        call.responder.resolve(nullptr);
        return true;
      })
      .setup([](platform::Application& app) -> std::expected<void, std::string> {
        platform::WindowConfig main;
        main.label = "main";
        main.inner_size = {1280, 840};
        main.url = platform::WebViewUrl::local("index.html");
        main.init_script =
            "(async () => {\n"
            "  await window.__ORVIX_BRIDGE__.invoke('get_settings', {});\n"
            "  await window.__ORVIX_BRIDGE__.invoke('notify', {title: 'first'});\n"
            "})();\n";
        auto window = app.create_window(std::move(main));
        if (!window) return std::unexpected(window.error());
        return {};
      });
  auto config = shell::build_configuration(platform::embedded_asset_table());
  if (!config) return config.error();
  auto app = builder.build(std::move(*config));
  if (!app) return 1;
  return (*app)->run().value_or(1);
}

// Kilobytes from one "Name:   123 kB" line of a /proc file; 0 when the process has gone.
std::uint64_t kilobytes(const std::string& file, const std::string& name) {
  std::istringstream in(orvix::base::read_file(file).value_or(""));
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(name + ":")) {
      return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    }
  }
  return 0;
}

// The process and every process below it.
std::vector<pid_t> family(pid_t root) {
  const auto table = orvix::testing::process_table();
  std::vector<pid_t> members{root};
  for (std::size_t i = 0; i < members.size(); ++i) {
    for (const auto& process : table) {
      if (process.parent == members[i]) members.push_back(process.pid);
    }
  }
  return members;
}

// A loopback HTTP server of one page, whose script asks for "/loaded" once it runs.
class LoopbackPage {
 public:
  std::string origin() const { return responder_.url(); }
  std::optional<Clock::time_point> loaded() {
    std::lock_guard lock(mutex_);
    return loaded_;
  }

 private:
  std::string answer(const std::string& head) {
    const bool is_loaded = head.starts_with("GET /loaded ");
    if (is_loaded) {
      std::lock_guard lock(mutex_);
      if (!loaded_) loaded_ = Clock::now();
    }
    const std::string body =
        is_loaded ? "" : "<!doctype html><title>server</title><script>fetch('/loaded')</script>";
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  }

  std::mutex mutex_;
  std::optional<Clock::time_point> loaded_;
  // Last, so that its thread has ended before the members it answers with go.
  orvix::testing::HttpResponder responder_{[this](const std::string& head) { return answer(head); }};
};

struct Figures {
  double mapped_ms = 0;
  std::optional<double> first_call_ms;  // or, with a server, the server's page loaded
  double rss_mib = 0;        // the process itself
  double family_pss_mib = 0; // with its web and network processes, shared pages shared out
};

double since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What one start shows: the local page, or the loopback server's page, stored as the
// program's server or, for the bare window, given as its address.
enum class Shows { LocalPage, StoredServer, ServerAddress };

std::optional<Figures> measure(const std::string& executable, std::vector<std::string> args,
                               bool has_first_call, Shows shows = Shows::LocalPage) {
  const bool with_server = shows != Shows::LocalPage;
  orvix::testing::PrivateBus bus;
  orvix::testing::PrivateDisplay display;
  orvix::testing::ProgramHome home;
  std::optional<LoopbackPage> server;
  std::optional<orvix::testing::TrayWatcher> tray;
  if (with_server) server.emplace();
  if (shows == Shows::ServerAddress) args.push_back(server->origin() + "/");
  if (shows == Shows::StoredServer) {
    const auto folder = home.data() / orvix::platform::embedded_identity().identifier;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "settings.json") << "{\"serverUrl\": \"" << server->origin() << "\"}";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    tray.emplace();
  }
  Program::Options options;
  options.executable = executable;
  options.args = std::move(args);
  options.read_output = has_first_call;

  Figures figures;
  const auto started = Clock::now();
  Program program(home, bus, &display, options);
  std::thread first_call;
  if (has_first_call) {
    first_call = std::thread([&] {
      while (auto line = program.line()) {
        if (*line == "first") {
          figures.first_call_ms = since(started);
          return;
        }
      }
    });
  }
  const bool mapped = display.wait_for_map().has_value();
  figures.mapped_ms = since(started);
  if (first_call.joinable()) first_call.join();
  if (server) {
    orvix::testing::eventually([&] { return server->loaded().has_value(); });
    if (auto loaded = server->loaded()) {
      figures.first_call_ms = std::chrono::duration<double, std::milli>(*loaded - started).count();
    }
    if (tray && !tray->wait_for_item()) std::fprintf(stderr, "the tray did not register\n");
  }
  std::this_thread::sleep_until(started + kIdle);
  const std::string self = "/proc/" + std::to_string(program.pid());
  figures.rss_mib = kilobytes(self + "/status", "VmRSS") / 1024.0;
  for (pid_t member : family(program.pid())) {
    figures.family_pss_mib +=
        kilobytes("/proc/" + std::to_string(member) + "/smaps_rollup", "Pss") / 1024.0;
  }
  program.terminate();
  program.wait();
  if (!mapped || ((has_first_call || with_server) && !figures.first_call_ms)) {
    std::fprintf(stderr, "%s did not come up: %s\n", executable.c_str(), program.errors().c_str());
    return std::nullopt;
  }
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--variant" && std::string(argv[2]) == "shell") {
    return run_shell();
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  enum { Bare, Shell, Desktop, BareServer, Server, Variants };
  const std::string self = orvix::platform::current_executable().value_or("").string();
  std::vector<Figures> figures[Variants];
  for (int i = 0; i < runs; ++i) {
    const std::optional<Figures> run[Variants] = {
        measure(ORVIX_BENCH_BRIDGE_BENCH, {"--variant", "bare-idle"}, true),
        measure(self, {"--variant", "shell"}, true),
        measure(orvix::testing::program_path(), {}, false),
        measure(ORVIX_BENCH_BRIDGE_BENCH, {"--variant", "bare-page"}, false, Shows::ServerAddress),
        measure(orvix::testing::program_path(), {}, false, Shows::StoredServer),
    };
    for (int v = 0; v < Variants; ++v) {
      if (!run[v]) return 1;
      figures[v].push_back(*run[v]);
    }
  }
  const auto med = [&](int variant, auto field) {
    std::vector<double> values;
    for (const auto& f : figures[variant]) values.push_back(field(f));
    return median(values);
  };
  // Each variant beside the bare window that shows the same page.
  const auto row = [&](const char* what, int variant, auto field) {
    const double bare = med(variant == Server ? BareServer : Bare, field), ours = med(variant, field);
    std::printf("%-44s %16.1f %14.1f %8.2f\n", what, bare, ours, ours / bare);
  };
  const std::string title = "medians of " + std::to_string(runs) + " runs each";
  std::printf("%-44s %16s %14s %8s\n", title.c_str(), "bare WebKitGTK", "Orvix Desktop", "ratio");
  row("exec to main window mapped (ms)", Desktop, [](const Figures& f) { return f.mapped_ms; });
  row("exec to first bridge call (ms, shell)", Shell,
      [](const Figures& f) { return *f.first_call_ms; });
  row("RSS 10 s after exec, UI process (MiB)", Desktop, [](const Figures& f) { return f.rss_mib; });
  row("PSS 10 s after exec, all processes (MiB)", Desktop,
      [](const Figures& f) { return f.family_pss_mib; });
  std::printf("with a loopback server's page (and, for Orvix Desktop, the tray registered):\n");
  row("exec to the server's page loaded (ms)", Server,
      [](const Figures& f) { return *f.first_call_ms; });
  row("RSS 10 s after exec, UI process (MiB)", Server, [](const Figures& f) { return f.rss_mib; });
  row("PSS 10 s after exec, all processes (MiB)", Server,
      [](const Figures& f) { return f.family_pss_mib; });
  return 0;
}
