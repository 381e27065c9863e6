#include "src/shell/run.hpp"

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
#include "src/drivesync/sync_commands.hpp"
#include "src/shell/close_to_tray.hpp"
#include "src/shell/configuration_thread.hpp"
#include "src/shell/invoke_handler.hpp"
#include "src/shell/second_instance.hpp"
#include "src/shell/setup.hpp"
#include "src/state/shared_states.hpp"

namespace orvix::shell {

namespace {

[[noreturn]] void run_application(platform::SetupHook setup_hook) {
  // Neither joined nor destroyed: the process ends without waiting for its tasks.
  platform::AsyncRuntime runtime;
  platform::ApplicationBuilder builder;
  configure_builder(builder, runtime, platform::read_command_line());
  builder.setup(std::move(setup_hook));

  auto config = build_configuration(platform::embedded_asset_table());
  if (!config) platform::end_process(config.error());

  auto app = builder.build(std::move(*config));
  if (!app) {
    if (app.error().kind == platform::BuildError::Kind::Toolkit) {
      std::fprintf(stderr, "%s\n", app.error().message.c_str());
    } else {
      std::fprintf(stderr, "error while running Orvix Desktop: %s\n", app.error().message.c_str());
    }
    platform::end_process(EXIT_FAILURE);
  }
  const auto code = (*app)->run();
  // Stop syncing may have left its password removal queued: it gets a moment to finish, not
  // forever, since a locked keyring may prompt.
  if (!wait_for_pending_forgets(**app, std::chrono::seconds(2))) {
    std::fputs("Stop syncing: the password is still in the secret service\n", stderr);
  }
  if (!code) {
    std::fprintf(stderr, "Failed to setup app: %s\n", code.error().c_str());
    platform::end_process(EXIT_FAILURE);
  }
  platform::end_process(*code);
}

}  // namespace

void run() { run(setup); }

void run(platform::SetupHook setup_hook) {
  // First, while this is the only thread.
  base::drop_relative_user_folders();
  run_application(std::move(setup_hook));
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
  builder.on_command(invoke_handler).on_window_event(on_main_window_event);
  // A session that ends the program asks it with SIGTERM: it leaves as after "Quit".
  builder.exit_on_signal(SIGTERM);
}

bool window_state_filter(std::string_view label) { return !label.starts_with("popup-"); }

}  // namespace orvix::shell
