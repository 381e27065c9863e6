// The shell as the run routine wires it, in this test process: its own user folders and
// session bus, and a runtime whose clock never moves.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/services/async_runtime.hpp"
#include "platform/tests/web_view_rig.hpp"
#include "platform/webview/generated_config.hpp"
#include "src/shell/run.hpp"
#include "src/tests/desktop_session.hpp"

namespace orvix::shell {

inline const std::string kAppId = platform::embedded_identity().identifier;

struct Shell {
  testing::UserFolders folders;
  testing::PrivateBus bus;
  platform::AsyncRuntime runtime;
  platform::ApplicationBuilder builder;

  // A clock that never moves: the store's delayed save never runs, so what is on disk at the
  // end was written by the exit.
  Shell() : runtime({.workers = 1, .blocking = 1, .manual_clock = true}) {
    setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    configure_builder(builder, runtime, {"orvix-desktop"});
  }
  std::filesystem::path data(const std::string& name) const {
    return folders.home() / ".local/share" / kAppId / name;
  }
  std::filesystem::path config(const std::string& name) const {
    return folders.home() / ".config" / kAppId / name;
  }
};

inline platform::WindowConfig local_window(const std::string& label) {
  platform::WindowConfig config;
  config.label = label;
  config.title = label;
  config.url = platform::WebViewUrl::local("index.html");
  return config;
}

// Calls the commands in order and reports each answer as the page's JSON text, or the error.
inline std::string call_in_order(const std::vector<std::pair<std::string, nlohmann::json>>& calls,
                                 const testing::PageServer& server) {
  return testing::report_function(server) + "(async () => {\n"
         "  const results = [];\n"
         "  for (const [command, args] of " + nlohmann::json(calls).dump() + ") {\n"
         "    results.push(await window.__ORVIX_BRIDGE__.invoke(command, args)\n"
         "        .then((answer) => JSON.stringify(answer), (error) => 'error: ' + error));\n"
         "  }\n"
         "  report(results);\n"
         "})().catch((error) => report(['the page failed: ' + error]));\n";
}

}  // namespace orvix::shell
