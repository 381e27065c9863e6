// Runs the shell's application around a drive-sync bench: the setup gives the application its
// drive-sync state, and the scenario, on a thread of its own, measures and then ends the loop.
#pragma once

#include <cstdio>
#include <expected>
#include <functional>
#include <string>
#include <thread>

#include "platform/webview/application.hpp"
#include "platform/webview/asset_table.hpp"
#include "src/shell/configuration_thread.hpp"

namespace orvix::bench {

// 0 once the scenario has run, 1 when the application cannot be built.
inline int run_service_scenario(const std::function<std::expected<void, std::string>(platform::Application&)>& manage,
                                const std::function<void(platform::Application&)>& scenario) {
  platform::ApplicationBuilder builder;
  std::thread running;
  builder.setup([&](platform::Application& app) -> std::expected<void, std::string> {
    if (auto managed = manage(app); !managed) return managed;
    running = std::thread([&app, &scenario] {
      scenario(app);
      app.exit(0);
    });
    return {};
  });
  auto generated = shell::build_configuration(platform::embedded_asset_table());
  if (!generated) return generated.error();
  auto app = builder.build(std::move(*generated));
  if (!app) {
    std::fprintf(stderr, "%s\n", app.error().message.c_str());
    return 1;
  }
  (void)(*app)->run();
  running.join();
  return 0;
}

}  // namespace orvix::bench
