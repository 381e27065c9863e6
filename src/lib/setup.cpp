/*
 * Reads the stored settings, then creates the main window on index.html, hidden when
 * startMinimized is set or --minimized is on the command line.
 */
#include "src/lib/setup.hpp"

#include <algorithm>

#include "platform/services/key_value_store.hpp"
#include "src/commands/settings.hpp"

namespace orvix::shell {

namespace {

// Anywhere on the command line, the program path included, and only exactly this word.
bool asked_minimized(const std::vector<std::string>& command_line) {
  return std::ranges::find(command_line, "--minimized") != command_line.end();
}

}  // namespace

std::expected<void, std::string> setup(platform::Application& app) {
  auto* stores = app.service<platform::StoreService>();
  // Without the store no window is created and setup fails with this message.
  if (!stores) return std::unexpected("the settings store is not running");
  const Settings settings = load_settings(*stores);
  // For example, startMinimized off but --minimized given, as the autostart entry passes it, still
  // starts the window hidden.
  const bool hidden = settings.startMinimized || asked_minimized(app.command_line());
  auto window = app.create_window(main_window_config(!hidden));
  if (!window) return std::unexpected(window.error());
  return {};
}

platform::WindowConfig main_window_config(bool visible) {
  platform::WindowConfig main;
  main.label = "main";
  main.title = "Orvix Desktop";
  main.inner_size = {1280, 840};
  main.min_inner_size = platform::Size{980, 640};
  main.visible = visible;
  main.url = platform::WebViewUrl::local("index.html");
  return main;
}

}  // namespace orvix::shell
