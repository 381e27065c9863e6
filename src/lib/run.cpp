#include "src/lib/run.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/user_folders.hpp"
#include "platform/services/autostart.hpp"
#include "platform/webview/generated_config.hpp"
#include "platform/services/key_value_store.hpp"
#include "platform/services/notifications.hpp"
#include "platform/services/opener.hpp"
#include "platform/webview/process.hpp"
#include "platform/services/single_instance.hpp"
#include "platform/services/url_schemes.hpp"
#include "platform/services/window_geometry.hpp"
#include "src/lib/close_to_tray.hpp"
#include "src/lib/configuration_thread.hpp"
#include "src/lib/invoke_handler.hpp"
#include "src/lib/second_instance.hpp"
#include "src/lib/setup.hpp"
#include "src/lib/shared_states.hpp"

namespace orvix::shell {

namespace {

int run_application() {
  // Declared first, so that it outlives the application; shut down before the application
  // goes, so that no task still running (a restart, a reply) uses what is gone.
  platform::AsyncRuntime runtime;
  platform::ApplicationBuilder builder;
  configure_builder(builder, runtime, platform::read_command_line());

  auto config = build_configuration(platform::embedded_asset_table());
  if (!config) return config.error();

  auto app = builder.build(std::move(*config));
  if (!app) {
    if (app.error().kind == platform::BuildError::Kind::Toolkit) {
      std::fprintf(stderr, "%s\n", app.error().message.c_str());
    } else {
      std::fprintf(stderr, "error while running Orvix Desktop: %s\n", app.error().message.c_str());
    }
    return EXIT_FAILURE;
  }
  const auto code = (*app)->run();
  // After the services' exit notices, which may still give it work.
  runtime.shutdown();
  // Kept until the process ends: the drive-sync worker, which is never joined, may still use
  // it while the process winds down.
  (void)app->release();
  if (!code) {
    std::fprintf(stderr, "Failed to setup app: %s\n", code.error().c_str());
    return EXIT_FAILURE;
  }
  return *code;
}

}  // namespace

void run() {
  // First, while this is the only thread.
  base::drop_relative_user_folders();
  end_process(run_application());
}

void end_process(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

void configure_builder(platform::ApplicationBuilder& builder, platform::AsyncRuntime& runtime,
                       const std::vector<std::string>& command_line) {
  const platform::AppIdentity identity = platform::embedded_identity();
  // A later start's hand-over arrives on the bus connection's thread; on_second_instance
  // posts its window changes to the GUI thread.
  builder
      .service(std::make_unique<platform::SingleInstance>(
          identity.identifier, command_line,
          platform::SingleInstance::AppCallback(on_second_instance)))
      .service(std::make_unique<platform::UrlSchemes>(platform::embedded_url_schemes().schemes,
                                                      command_line))
      .service(std::make_unique<platform::WindowGeometryService>(
          identity.identifier, ".window-state.json", window_state_filter))
      .service(std::make_unique<platform::StoreService>(runtime, identity.identifier))
      .service(std::make_unique<platform::Notifications>(
          runtime, platform::Notifications::executable_name()))
      .service(std::make_unique<platform::Autostart>(
          identity.product_name, platform::Autostart::program_path_at_startup(),
          std::vector<std::string>{"--minimized"}))
      .service(std::make_unique<platform::Opener>());
  builder.manage<AppState>().manage<DeepLinkState>().manage<CommandRuntime>(runtime);
  builder.on_command(invoke_handler).setup(setup).on_window_event(on_main_window_event);
  // A session that ends the program asks it with SIGTERM: it leaves as after "Quit".
  builder.exit_on_signal(SIGTERM);
}

bool window_state_filter(std::string_view label) { return !label.starts_with("popup-"); }

}  // namespace orvix::shell
